# Plug-in modules of ZOLT: shared objects loaded with dlopen that export only their entry
# points and read the host's objects through the one shared libzolt_core.so.

# A module library `name` built from the sources, written to `output_dir`, not installed.
# Hidden visibility: only what the plug-in header marks for export leaves the module.
function(zolt_plugin_module name output_dir)
  add_library(${name} MODULE ${ARGN})
  # Never the model's sources: one copy of its code and globals lives in the process.
  target_link_libraries(${name} PRIVATE zolt_core)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugins/common)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    # Installed plug-ins sit in PlugIns/ beside the program and libzolt_core.so.
    INSTALL_RPATH "$ORIGIN/..")
  zolt_warnings(${name})
endfunction()

# A plug-in of the suite: PlugIns/<name>.so beside the program in the build tree and in
# the installed tree.
function(zolt_plugin name)
  zolt_plugin_module(${name} ${ZOLT_BIN_DIR}/PlugIns ${ARGN})
  install(TARGETS ${name} LIBRARY DESTINATION ${ZOLT_INSTALL_PREFIX_DIR}/PlugIns)
endfunction()
