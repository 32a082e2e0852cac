# wxWidgets as two interface targets:
#   vetra::wxbase  the base library only (wxString and friends; no GUI toolkit)
#   vetra::wxgui   core + base, for the dialog
# The configurator core and the command-line tool link vetra::wxbase only.

function(_vetra_wx_target name)
  # remaining args: components
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  # wx-config marks a base-only build with wxUSE_GUI=0; wxString does not depend on it, and the
  # dialog includes the configurator's headers too, so the mark is dropped to keep one setting.
  set(_defs ${wxWidgets_DEFINITIONS})
  list(REMOVE_ITEM _defs "wxUSE_GUI=0")
  target_compile_definitions(${name} INTERFACE ${_defs})
  if(wxWidgets_CXX_FLAGS)
    separate_arguments(_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
    target_compile_options(${name} INTERFACE ${_flags})
  endif()
  target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()

_vetra_wx_target(vetra_wxbase base)
add_library(vetra::wxbase ALIAS vetra_wxbase)
if(VETRA_BUILD_GUI)
  _vetra_wx_target(vetra_wxgui core base)
  add_library(vetra::wxgui ALIAS vetra_wxgui)
endif()
