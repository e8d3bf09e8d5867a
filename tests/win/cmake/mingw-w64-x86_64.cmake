# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, posix thread
# model (the win32 model lacks std::thread and std::mutex in GCC 12).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: libstdc++, libgcc and libwinpthread are not on a Windows
# (or Wine) system, and without them the program ends with code 53 unseen.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Run what was built under Wine (scripts/windows-tests.sh names it; Debian
# puts no wine64 on the PATH).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(EXISTS /usr/lib/wine/wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
  else()
    find_program(TARVO_WINE NAMES wine64 wine)
    if(TARVO_WINE)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVO_WINE})
    endif()
  endif()
endif()
