# The libraries of the Windows build: static MinGW builds from scripts/windows-deps.sh (the prefix
# in QUARN_WINDOWS_DEPS) and Debian's MinGW zlib. Cryptography and TLS are Windows' own (libcurl
# speaks TLS through Schannel), so there is no OpenSSL; the window is Microsoft Edge's, so there is
# no WebKitGTK.
if(NOT QUARN_WINDOWS_DEPS)
  message(FATAL_ERROR "Set QUARN_WINDOWS_DEPS to the prefix scripts/windows-deps.sh prints "
                      "(scripts/build-windows.sh does it all).")
endif()

add_compile_definitions(NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(PNG REQUIRED)
find_package(zstd CONFIG REQUIRED)

# liblzma's header declares its functions as DLL imports unless told the library is static.
set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
# The Linux build links zstd's shared library; here only the static one exists.
if(NOT TARGET zstd::libzstd_shared)
  add_library(zstd::libzstd_shared INTERFACE IMPORTED)
  set_property(TARGET zstd::libzstd_shared PROPERTY INTERFACE_LINK_LIBRARIES zstd::libzstd_static)
endif()

# SDL, libcurl and libzip are static builds; their package files carry the system libraries they
# need (SDL: setupapi, winmm, imm32, version, ole32, oleaut32, dinput8 ...; libcurl: ws2_32,
# crypt32, bcrypt, and CURL_STATICLIB for its header; Schannel's secur32 it loads at run time).
# SDL's package makes SDL2::SDL2 stand for the static library when there is no shared one.
find_package(SDL2 2.26 CONFIG REQUIRED)
find_package(CURL 7.88 CONFIG REQUIRED)
# libzip's package file leaves finding its compression libraries to us (found above); the rest of
# the build names it as Linux's pkg-config does.
find_package(libzip 1.7 CONFIG REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
set_property(TARGET PkgConfig::LIBZIP PROPERTY INTERFACE_LINK_LIBRARIES libzip::zip)

# Boost's headers (Beast and Asio for the bridge) with Debian's package files; Asio needs Winsock.
set(Boost_DIR "${QUARN_WINDOWS_DEPS}/lib/x86_64-linux-gnu/cmake/Boost-1.81.0" CACHE PATH "")
find_package(Boost 1.81 CONFIG REQUIRED GLOBAL)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

# cpp-httplib is one header; on Windows it needs Winsock.
find_path(QUARN_HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${QUARN_HTTPLIB_INCLUDE}")
set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)

# The tests' disc builders make encrypted fixtures with OpenSSL's libcrypto, independently of the
# launcher's own cryptography; only the testing build has it.
if(QUARN_TESTING)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 advapi32 user32)
endif()
