// Recursive Fibonacci.
int fib(int n) {
    if (n < 2)
        return n;
    return fib(n - 1) + fib(n - 2);
}

void main() {
    printInt(fib(@N@));
    newLine();
}
