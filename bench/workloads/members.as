// Member reads and writes on a script object in a loop.
class Point {
    int x = 0;
    int y = 0;
    int z = 0;
}

void main() {
    Point p;
    for (int i = 0; i < @N@; i++) {
        p.x = (p.x + i) % 10007;
        p.y = (p.y + p.x) % 10009;
        p.z = p.z + 1;
    }
    printInt(p.x);
    print(" ");
    printInt(p.y);
    print(" ");
    printInt(p.z);
    newLine();
}
