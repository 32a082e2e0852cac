# What Windows users get: a ZIP to unpack and an NSIS installer (makensis from
# Debian's nsis package), both made by cpack in the build folder:
#
#   cpack              (or: cmake --build . --target package)
#
# Both hold the two programs, stripped, with the README, an example image and
# the licence notices of the libraries linked into them; the installer adds a
# Start-menu entry for the dialog and an uninstaller. Included from the root
# CMakeLists for the Windows build.

foreach(program vetra-config vetra-flash)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
install(FILES
  ${PROJECT_SOURCE_DIR}/testdata/knightrider.bit
  ${PROJECT_SOURCE_DIR}/testdata/LICENSE-knightrider.txt
  DESTINATION examples)

# The programs are static: wxWidgets, CLI11 (headers), the MinGW-w64 runtime
# and winpthreads, and GCC's runtime libraries are inside them. Their notices
# are the Debian packages' copyright files, which hold the licence texts.
install(FILES ${PROJECT_SOURCE_DIR}/resources/windows/licenses-README.txt
  DESTINATION licenses RENAME README.txt)
foreach(notice
    "wxWidgets|wx3.2-headers"
    "CLI11|libcli11-dev"
    "MinGW-w64|mingw-w64-x86-64-dev"
    "GCC runtime libraries|gcc-mingw-w64-base")
  string(REPLACE "|" ";" notice "${notice}")
  list(GET notice 0 name)
  list(GET notice 1 package)
  set(file /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: the package ${package} holds the licence of ${name}")
  endif()
  install(FILES ${file} DESTINATION licenses RENAME "${name}.txt")
endforeach()

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME vetra)
set(CPACK_PACKAGE_VENDOR "Vetra")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FPGA configuration tools for Vetra boards (Spartan-6 LX)")
set(CPACK_PACKAGE_FILE_NAME vetra-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vetra")
# Its entry among the installed programs (...\CurrentVersion\Uninstall\Vetra).
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Vetra")
set(CPACK_PACKAGE_EXECUTABLES vetra-config "Vetra FPGA Configuration Tool")
set(CPACK_STRIP_FILES ON)

# A 64-bit installer (Debian's makensis has the amd64 stubs), installing into
# the 64-bit Program Files, the programs in the top folder.
set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_PACKAGE_NAME "Vetra FPGA configuration tools")
set(CPACK_NSIS_DISPLAY_NAME "Vetra FPGA configuration tools")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/vetra.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/vetra.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME vetra-config.exe)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
include(CPack)
