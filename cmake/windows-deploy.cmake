# What Tarvo.exe needs beside it on Windows, put there by
#   cmake --install BUILD_DIR --prefix DEPLOY_DIR
# Qt's DLLs and the plug-ins the program loads, the compiler's runtime DLLs
# (MinGW builds), and the core folder "xray-core/bin" when
# TARVO_WINDOWS_CORE_DIR names a folder holding the core's executables.
set(TARVO_WINDOWS_CORE_DIR "" CACHE PATH "Folder with xray.exe (and what it runs) for xray-core/bin")

install(TARGETS Tarvo RUNTIME DESTINATION .)

foreach(module Core Gui Widgets Network Sql)
  install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()

# Plug-ins go into the folder of their kind beside the executable, where Qt
# looks by default: no qt.conf needed.
foreach(plugin QWindowsIntegrationPlugin QWindowsVistaStylePlugin QSQLiteDriverPlugin QSchannelBackendPlugin
               QICOPlugin)
  if(TARGET Qt6::${plugin})
    get_target_property(kind Qt6::${plugin} QT_PLUGIN_TYPE)
    install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${kind})
  endif()
endforeach()

if(MINGW)
  # The runtime DLLs of the posix-thread MinGW-w64 compiler; the toolchain
  # prefix keeps copies beside Qt's DLLs.
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(qt_bin "${qt_core_dll}" DIRECTORY)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    install(FILES "${qt_bin}/${dll}" DESTINATION .)
  endforeach()
endif()

if(TARVO_WINDOWS_CORE_DIR)
  install(DIRECTORY "${TARVO_WINDOWS_CORE_DIR}/" DESTINATION xray-core/bin FILES_MATCHING PATTERN "*.exe")
  # Only the private ranges that the configuration's routing rule names.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/dev-core/geoip.dat DESTINATION xray-core/bin)
endif()
