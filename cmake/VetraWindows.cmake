# Windows-only settings of the build (MinGW-w64 cross build, see
# toolchain-mingw64.cmake). Included from the root CMakeLists.txt when WIN32.

# The tools are single static programs: no MinGW runtime DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

# CLI11 is header-only; Debian installs it under /usr/include, which must not
# go on the cross compiler's include path (its C headers are the host's).
# Stage the CLI folder alone and define the CLI11::CLI11 target from it, so the
# package's own config file (which returns early when the target exists) only
# has to be found.
find_path(VETRA_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(CLI11_DIR CLI11Config.cmake PATHS /usr/share/cmake/CLI11 /usr/lib/cmake/CLI11
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(VETRA_CLI11_INCLUDE AND CLI11_DIR AND NOT TARGET CLI11::CLI11)
  set(_staged ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_staged})
  file(CREATE_LINK ${VETRA_CLI11_INCLUDE}/CLI ${_staged}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_staged})
endif()

include(VetraWindowsResources)
