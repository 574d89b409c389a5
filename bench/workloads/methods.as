// Method calls on a script object.
class Counter {
    int n;
    Counter(int start) { n = start; }
    int add(int k) {
        n = (n + k) % 100003;
        return n;
    }
}

void main() {
    Counter c(0);
    int s = 0;
    for (int i = 0; i < @N@; i++) {
        s = c.add(i % 5);
    }
    printInt(s);
    newLine();
}
