# The version of a deliverable as an ELF note in its own file: the file and product
# versions (four 16-bit numbers each) and a flags word, taken from the project version.
# The program and the tools read it by parsing the ELF file (platform/UVersionInfo).
#
#   zolt_version_note(<target> [FLAGS <n>])
#
# The note lives in the section ".note.zolt.version" (owner "ZOLT", type 1); its
# descriptor is file[4], product[4] as little-endian 16-bit words, then flags as a 32-bit word.
set(ZOLT_VERSION_NOTE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionNote.c.in)

function(zolt_version_note target)
  cmake_parse_arguments(ARG "" "FLAGS" "" ${ARGN})
  if(NOT ARG_FLAGS)
    set(ARG_FLAGS 0)
  endif()
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(value "${PROJECT_VERSION_${part}}")
    if(value STREQUAL "")
      set(value 0)
    endif()
    set(ZOLT_VERSION_${part} ${value})
  endforeach()
  set(ZOLT_VERSION_FLAGS ${ARG_FLAGS})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  configure_file(${ZOLT_VERSION_NOTE_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
endfunction()
