# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads: Qt needs them).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUENTO_WINDOWS_PREFIX=<deps> ...
# QUENTO_WINDOWS_PREFIX is the folder scripts/windows.sh builds Qt, SQLite and libsodium into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENTO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENTO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENTO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENTO_MINGW_TRIPLET}-windres)

set(QUENTO_WINDOWS_PREFIX "" CACHE PATH "Windows libraries built by scripts/windows.sh")
# try_compile projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENTO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENTO_MINGW_TRIPLET})
if(QUENTO_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUENTO_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${QUENTO_WINDOWS_PREFIX})
  # pkg-config must see only the Windows libraries, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${QUENTO_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
