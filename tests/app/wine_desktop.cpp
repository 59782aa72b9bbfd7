// Brings up the desktop of the Wine prefix the tests run in, and ends. Wine starts its desktop
// process with the first window any program makes (a served launcher makes a hidden one for
// controllers), and that process keeps the standard error it was started with for as long as the
// prefix's server runs: started from a test, it holds the test's output open and CTest waits for
// that output to end until the time-out. Started from here, with nothing attached, it holds nothing.
#include <windows.h>

int main() { return ::GetDesktopWindow() ? 0 : 1; }
