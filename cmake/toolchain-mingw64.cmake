# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# the one with std::thread). Executables are linked statically so they need
# no DLL beside them, and run under Wine when CTest starts them.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Stop before CMake looks at the compilers: a configure that fails in that
# search leaves empty flag entries (no -O3 for Release) in the cache, and they
# would stay when the folder is configured again after the install.
foreach(tool ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER})
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    message(FATAL_ERROR "${tool} not found: install the MinGW-w64 cross tools with "
      "`bash scripts/setup.sh --windows` (Debian packages g++-mingw-w64-x86-64-posix, "
      "binutils-mingw-w64-x86-64)")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread all linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs, with a prefix of the build's own so nothing
# outside the build folder is touched. scripts/test-windows.sh creates the
# prefix before CTest starts, so no test pays for its first start-up.
find_program(WINE_PROGRAM NAMES wine wine64)
if(WINE_PROGRAM)
  set(WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test runs")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${WINE_PROGRAM})
endif()
