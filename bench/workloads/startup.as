// Start-up baseline: print one number.
void main() {
    printInt(@N@);
    newLine();
}
