# Cross-compiles Ovra for 64-bit Windows with Debian's MinGW-w64 (posix
# thread model: the win32 model has no std::mutex or std::thread).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# Test programs run through wine (CMAKE_CROSSCOMPILING_EMULATOR), so ctest
# drives the .exe files as it drives native ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OVRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OVRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OVRA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${OVRA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Debian installs the MinGW-w64 headers and libraries under /usr/<triple>.
set(CMAKE_FIND_ROOT_PATH /usr/${OVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The 64-bit loader itself: Debian's `wine` wrapper looks for a 32-bit wine
# first and prints an install hint on every run when there is none.
find_program(OVRA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CACHE)
if(OVRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OVRA_WINE})
endif()

# Every Windows binary is linked statically against the compiler runtime so it
# needs nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# zlib from Debian's libz-mingw-w64-dev, linked statically (libz.a, not the
# import library of zlib1.dll).
set(ZLIB_USE_STATIC_LIBS ON)
