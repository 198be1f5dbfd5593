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
  # Only the two entry points are exported; the root build sets the same default.
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_sources(Notchcraft PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PkgInfo)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PkgInfo PROPERTIES
  MACOSX_PACKAGE_LOCATION .)
