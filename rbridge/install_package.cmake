# Installs the package's source archive into a library folder, keeping R's
# compiler output in a log that is shown only when the install fails.
# Variables: R_EXECUTABLE, ARCHIVE, RLIB, LOG.
file(MAKE_DIRECTORY ${RLIB})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LANGUAGE=en LC_ALL=C.UTF-8 MAKEFLAGS=-j8 R_LIBS=${RLIB}
          ${R_EXECUTABLE} CMD INSTALL -l ${RLIB} ${ARCHIVE}
  RESULT_VARIABLE result
  OUTPUT_FILE ${LOG}
  ERROR_FILE ${LOG})
if(NOT result EQUAL 0)
  file(READ ${LOG} text)
  message(FATAL_ERROR "R CMD INSTALL failed:\n${text}")
endif()
