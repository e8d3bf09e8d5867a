# Cross build of the whole program for 64-bit Windows on Debian, against the
# prefix that scripts/windows-toolchain.sh makes (Qt, QCoro, SQLite, qrcodegen
# and nlohmann-json for x86_64-w64-mingw32). The prefix is
# build/windows-toolchain unless TARVO_WINDOWS_PREFIX names another.
if(DEFINED ENV{TARVO_WINDOWS_PREFIX})
  set(_tarvo_windows_prefix "$ENV{TARVO_WINDOWS_PREFIX}")
else()
  get_filename_component(_tarvo_windows_prefix "${CMAKE_CURRENT_LIST_DIR}/../build/windows-toolchain" ABSOLUTE)
endif()
set(_tarvo_prefix_toolchain "${_tarvo_windows_prefix}/share/qtmingw/mingw-w64-x86_64-posix.cmake")
if(NOT EXISTS "${_tarvo_prefix_toolchain}")
  message(FATAL_ERROR "No Windows toolchain prefix at ${_tarvo_windows_prefix}: run scripts/windows-toolchain.sh")
endif()
include("${_tarvo_prefix_toolchain}")

# pkg-config must see the prefix's libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${_tarvo_windows_prefix}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
