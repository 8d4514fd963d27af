# Writes the desktop entry of the installed program. It runs at install time, so the entry
# names the program under the prefix the install is made with (`cmake --install --prefix P`
# as well as the configured one) and a double-clicked K7 file starts it wherever it lies.
# Set by the install code: ZOLT_DESKTOP_TEMPLATE, ZOLT_DESKTOP_SCRATCH (a file in the build
# tree), ZOLT_PROGRAM_FOLDER (the program's folder under the prefix) and
# ZOLT_DESKTOP_DESTINATION (the entry's folder, under the prefix unless absolute).

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(ZOLT_INSTALLED_DIR "${prefix}/${ZOLT_PROGRAM_FOLDER}")
set(program "${ZOLT_INSTALLED_DIR}/zolt")
if(ZOLT_INSTALLED_DIR MATCHES "[\n\r]")
  message(FATAL_ERROR "A desktop entry cannot name a folder with a line break: ${ZOLT_INSTALLED_DIR}")
endif()

# Exec: the program as one quoted argument. Inside the quotes '"', '`', '$' and '\' take a
# backslash, and the value's own escaping doubles every backslash; '%' is written '%%' so
# that it is no field code.
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(ZOLT_INSTALLED_EXEC "\"${quoted}\"")
# Path: a plain string value, where only the backslash is escaped.
string(REPLACE "\\" "\\\\" ZOLT_INSTALLED_DIR "${ZOLT_INSTALLED_DIR}")

configure_file("${ZOLT_DESKTOP_TEMPLATE}" "${ZOLT_DESKTOP_SCRATCH}" @ONLY)
if(IS_ABSOLUTE "${ZOLT_DESKTOP_DESTINATION}")
  set(destination "${ZOLT_DESKTOP_DESTINATION}")
else()
  set(destination "${prefix}/${ZOLT_DESKTOP_DESTINATION}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${ZOLT_DESKTOP_SCRATCH}")
