// The start-up floor: a program that does nothing, linked with the libraries the launcher needs
// outside a window (the benchmark's reference for --version and call).
int main() { return 0; }
