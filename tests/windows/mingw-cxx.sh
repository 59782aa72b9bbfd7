#!/usr/bin/env bash
# The stand-in builder's compiler for a Windows runtime: MinGW-w64, linked static so the runtime
# needs no DLL of the compiler's beside it.
exec x86_64-w64-mingw32-g++-posix "$@" -static
