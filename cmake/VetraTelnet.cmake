# libtelnet, the telnet layer of the network serial ports, as vetra::telnet.
# Linux: Debian's libtelnet-dev. Windows: the static MinGW build that
# scripts/build-telnet-mingw caches, its prefix given as VETRA_TELNET_PREFIX;
# without it the target is missing and the build has socket:// ports only.
if(WIN32)
  set(VETRA_TELNET_PREFIX "" CACHE PATH "Prefix of the MinGW build of libtelnet")
  find_path(VETRA_TELNET_INCLUDE libtelnet.h PATHS ${VETRA_TELNET_PREFIX}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(VETRA_TELNET_LIBRARY NAMES libtelnet.a telnet PATHS ${VETRA_TELNET_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
  find_path(VETRA_TELNET_INCLUDE libtelnet.h)
  find_library(VETRA_TELNET_LIBRARY telnet)
endif()
if(NOT VETRA_TELNET_INCLUDE OR NOT VETRA_TELNET_LIBRARY)
  if(NOT WIN32)
    message(FATAL_ERROR "libtelnet not found (Debian: libtelnet-dev)")
  endif()
  # Windows without the cross-built library: socket:// ports only.
  message(WARNING "libtelnet for MinGW not found (VETRA_TELNET_PREFIX, see scripts/build-telnet-mingw): "
                  "rfc2217:// ports are refused in this build")
  return()
endif()
add_library(vetra::telnet UNKNOWN IMPORTED)
set_target_properties(vetra::telnet PROPERTIES
  IMPORTED_LOCATION ${VETRA_TELNET_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${VETRA_TELNET_INCLUDE})
