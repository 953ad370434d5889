# Cross-compiles for 64-bit Windows with MinGW-w64 (POSIX threads):
#   cmake -S <project> -B <build> -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# libgcc, libstdc++ and winpthread are linked statically, so the .exe files need no MinGW DLL
# beside them and run on a bare Windows (or Wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKARIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKARIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKARIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKARIN_MINGW_PREFIX}-windres)

# Headers and libraries come from the MinGW sysroot only, never from the build machine's
# /usr/include or /usr/lib; programs (the compilers, code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELKARIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
