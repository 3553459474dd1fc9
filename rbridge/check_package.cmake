# Runs R CMD check --no-manual on the package's source archive and fails on
# any ERROR or WARNING in its result (NOTEs are allowed).
# Variables: R_EXECUTABLE, ARCHIVE, CHECK_DIR.
file(REMOVE_RECURSE ${CHECK_DIR})
file(MAKE_DIRECTORY ${CHECK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env _R_CHECK_FORCE_SUGGESTS_=false LANGUAGE=en LC_ALL=C.UTF-8 MAKEFLAGS=-j8
          ${R_EXECUTABLE} CMD check --no-manual ${ARCHIVE}
  WORKING_DIRECTORY ${CHECK_DIR}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message("${out}${err}")
string(REGEX MATCH "Status: [^\n]*" status "${out}")
if(NOT result EQUAL 0 OR status MATCHES "ERROR|WARNING" OR status STREQUAL "")
  message(FATAL_ERROR "R CMD check: ${status} (exit ${result})")
endif()
