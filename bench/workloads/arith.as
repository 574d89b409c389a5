// Arithmetic loop: integer multiply, add, subtract and remainder.
void main() {
    int s = 0;
    for (int i = 0; i < @N@; i++) {
        s = ((s + (i * 7)) - (i % 13)) % 1000003;
    }
    printInt(s);
    newLine();
}
