// A loop of calls to the host function add2(a, b).
void main() {
    int s = 0;
    for (int i = 0; i < @N@; i++) {
        s = add2(s, i % 7);
    }
    printInt(s);
    newLine();
}
