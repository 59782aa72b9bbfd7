// The text console of a program that has a window of its own: on Windows such a program starts
// without one, so its command-line modes take the console of whoever started them.
#pragma once

namespace quarn::platform {

// Joins the console of the process that started this one, where it has one, so a Ctrl+C typed
// there reaches us, and gives it standard output and error where they lead nowhere. Handles that
// already lead somewhere (a pipe, a file, a device, a console) stay as they are. Nothing to do
// where every program keeps the terminal it was started from.
void attach_parent_console();

// The console entry point beside a windowed program: runs `file_name` from this executable's own
// folder with this process's command line, standard handles and console, waits for it and returns
// its exit status, so a command prompt or a script waits for it as for any console program.
// Windows only.
int run_windowed_twin(const wchar_t* file_name);

}  // namespace quarn::platform
