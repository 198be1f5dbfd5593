# The macOS deliverable: Notchcraft.plugin, a loadable bundle with the module under
# Contents/MacOS, its Info.plist and a PkgInfo naming the effect type and the host.
set_target_properties(Notchcraft PROPERTIES
  BUNDLE TRUE
  BUNDLE_EXTENSION plugin
  OSX_ARCHITECTURES x86_64
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_LIST_DIR}/Info.plist
  MACOSX_BUNDLE_BUNDLE_NAME Notchcraft
  MACOSX_BUNDLE_GUI_IDENTIFIER com.oxlumen.Notchcraft
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
  # Hidden by default, as in the root build; the export list below has the last word.
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_BINARY_DIR}/Notchcraft.exp)
# The linker exports the entry points of the root build's list and nothing else; C names
# carry a leading underscore in Mach-O.
list(TRANSFORM NOTCHCRAFT_EXPORTS PREPEND _ OUTPUT_VARIABLE exported)
list(JOIN exported "\n" exported)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/Notchcraft.exp CONTENT "${exported}\n")
target_link_options(Notchcraft PRIVATE
  -Wl,-exported_symbols_list,${CMAKE_BINARY_DIR}/Notchcraft.exp)
target_sources(Notchcraft PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PkgInfo)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PkgInfo PROPERTIES
  MACOSX_PACKAGE_LOCATION .)
