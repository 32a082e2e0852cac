# Windows resources of the programs (windres): the application manifest
# (resources/windows/vetra.manifest: common controls 6, per-monitor DPI
# awareness v2, UTF-8 process code page), the icon (resources/vetra.ico, made
# from resources/vetra.svg by scripts/make-icons) and VERSIONINFO from the
# project version.
enable_language(RC)

# vetra_windows_resources(<target> <description> [WX])
# WX: the program is a wxWidgets program; wxWidgets' resources are added too.
function(vetra_windows_resources target description)
  cmake_parse_arguments(ARG "WX" "" "" ${ARGN})
  set(VETRA_RC_NAME ${target})
  set(VETRA_RC_DESCRIPTION "${description}")
  set(VETRA_RC_MANIFEST ${PROJECT_SOURCE_DIR}/resources/windows/vetra.manifest)
  set(VETRA_RC_ICON ${PROJECT_SOURCE_DIR}/resources/vetra.ico)
  set(VETRA_RC_WX 0)
  if(ARG_WX)
    set(VETRA_RC_WX 1)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres does not report the files the script names as dependencies.
  get_target_property(dir ${target} SOURCE_DIR)
  set_source_files_properties(${rc} DIRECTORY ${dir} PROPERTIES
    OBJECT_DEPENDS "${VETRA_RC_MANIFEST};${VETRA_RC_ICON}")
endfunction()
