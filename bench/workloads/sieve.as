// Sieve of Eratosthenes over an array of 4000 flags, repeated.
void main() {
    array<int> flags(4000);
    int count = 0;
    for (int r = 0; r < @N@; r++) {
        count = 0;
        for (int i = 0; i < 4000; i++) {
            flags[i] = 1;
        }
        for (int i = 2; i < 4000; i++) {
            if (flags[i] > 0) {
                count++;
                for (int j = i + i; j < 4000; j += i) {
                    flags[j] = 0;
                }
            }
        }
    }
    printInt(count);
    newLine();
}
