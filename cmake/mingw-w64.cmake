# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex work). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_ASM_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Only the mingw sysroot is searched for headers and libraries; host programs stay usable.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static executables: no libstdc++, libgcc or winpthread DLLs to find at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under Wine through windows/wine.sh, which fixes the address layout of Debian's
# Wine loader (see there).
find_program(BRENMOOR_WINE NAMES wine wine64 wine-stable)
if(BRENMOOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/wine.sh)
endif()

# Libraries cross-built by scripts/windows-deps.sh: their install folders, searched like the
# mingw sysroot. Passed on to the compile checks that CMake runs while configuring.
set(BRENMOOR_WINDOWS_DEPS "" CACHE STRING "Install folders of the Windows libraries (;-separated)")
list(APPEND CMAKE_FIND_ROOT_PATH ${BRENMOOR_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRENMOOR_WINDOWS_DEPS)
