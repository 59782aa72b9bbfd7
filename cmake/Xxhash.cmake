# XXH3, the file digest of the game-file record, used header-only (XXH_INLINE_ALL) on every system:
# the header is plain portable C, so the Windows build compiles the same one Debian's libxxhash-dev
# installs. Only that header is copied into the build tree, so no other host header can leak into
# a cross build.
find_file(QUARN_XXHASH_HEADER xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
configure_file(${QUARN_XXHASH_HEADER} ${CMAKE_BINARY_DIR}/xxhash/xxhash.h COPYONLY)
add_library(xxhash_header INTERFACE)
target_include_directories(xxhash_header SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/xxhash)
target_compile_definitions(xxhash_header INTERFACE XXH_INLINE_ALL)
