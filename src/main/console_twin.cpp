// Entry point of quarn-launcher.com, the console twin of the windowed quarn-launcher.exe beside it.
// A command prompt looks for .com before .exe, so `quarn-launcher call ...` typed there runs this
// one: the prompt waits for the answer and gets the exit status, as it does for console programs.
#include "platform/console.h"

int main() { return quarn::platform::run_windowed_twin(L"quarn-launcher.exe"); }
