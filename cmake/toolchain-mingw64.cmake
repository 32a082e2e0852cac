# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DwxWidgets_CONFIG_EXECUTABLE=<wx prefix>/bin/wx-config
#
# The posix thread-model compilers are used: the win32 model has no std::mutex
# or std::thread. Programs are linked fully static (no MinGW runtime DLLs next
# to them) and run here under Wine, which is also what ctest uses to run the
# Windows tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vetra_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vetra_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vetra_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vetra_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_vetra_triple})
# wxWidgets built for MinGW lives in a prefix of its own (scripts/build-wx-mingw):
# its headers and libraries are searched there as well.
if(wxWidgets_CONFIG_EXECUTABLE)
  get_filename_component(_vetra_wx_prefix "${wxWidgets_CONFIG_EXECUTABLE}" DIRECTORY)
  get_filename_component(_vetra_wx_prefix "${_vetra_wx_prefix}" DIRECTORY)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_vetra_wx_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VETRA_WINE NAMES wine wine64)
if(VETRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VETRA_WINE})
endif()
