# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so std::thread and
# std::mutex work). Libraries come from /usr/x86_64-w64-mingw32 (Debian's MinGW zlib) and from the
# prefix scripts/windows-deps.sh builds, passed as QUARN_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(quarn_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quarn_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quarn_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${quarn_mingw_triplet}-windres)

# try_compile projects re-read this file without the cache; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_WINDOWS_DEPS)
if(NOT QUARN_WINDOWS_DEPS AND DEFINED ENV{QUARN_WINDOWS_DEPS})
  set(QUARN_WINDOWS_DEPS "$ENV{QUARN_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${quarn_mingw_triplet} ${QUARN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, the compiler's own runtime and winpthread included: the executable then needs
# no DLL beside the ones every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
