// Entry point of quarn-launcher.
#include <cstdio>
int main() { std::puts("0.1.8"); }
