# Cross-compiling for 64-bit Windows with Debian's mingw-w64 GCC, posix
# threads flavour (so std::thread and the winpthread runtime are there).
# TAVROLE_WINDOWS_PREFIX names the folder of the dependencies built for the
# target (scripts/windows-deps.sh); find_* look only there and in the mingw
# sysroot, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVROLE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVROLE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVROLE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVROLE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TAVROLE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVROLE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to try_compile projects, which re-read this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVROLE_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVROLE_MINGW_TRIPLE})
if(TAVROLE_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAVROLE_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${TAVROLE_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindZLIB takes libz.a, not the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# One self-contained .exe: the C++, GCC and winpthread runtimes are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built for the target run under Wine on the build machine.
find_program(TAVROLE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAVROLE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVROLE_WINE64})
endif()
