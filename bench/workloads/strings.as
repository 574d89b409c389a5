// String building by concatenation, then character reads.
void main() {
    int n = 0;
    int len = 0;
    for (int r = 0; r < @N@; r++) {
        string s = "";
        for (int i = 0; i < 40; i++) {
            s = s + "ab";
        }
        for (uint i = 0; i < 80; i++) {
            uint8 c = s[i];
            if (c == 97) // 'a'
                n++;
        }
        len = len + int(s.length());
    }
    printInt(n);
    print(" ");
    printInt(len);
    newLine();
}
