# Stages the R package VorlentRBridge from the project's sources, so that its
# source archive builds with R CMD INSTALL on its own:
#   <stage>/DESCRIPTION, NAMESPACE, R/, man/, tests/   from rbridge/package
#   <stage>/src/recordlib, src/vqdb                    their C++ sources
#   <stage>/src/*.cpp, src/rbridge/*.h                 the bridge's sources
#   <stage>/src/Makevars                               objects and libraries
# The sources include each other as "recordlib/x.h", so src/ is on the include
# path and every folder of headers keeps its name; the bridge's own .cpp files
# lie in src/ itself, where R looks for a package's sources.
#
# Variables: SOURCE_ROOT, STAGE_DIR, PKG_LIBS.
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR}/src)
file(COPY ${SOURCE_ROOT}/rbridge/package/ DESTINATION ${STAGE_DIR})

set(objects "")
foreach(folder recordlib vqdb rbridge)
  file(GLOB headers ${SOURCE_ROOT}/${folder}/*.h)
  file(GLOB sources ${SOURCE_ROOT}/${folder}/*.cpp)
  file(MAKE_DIRECTORY ${STAGE_DIR}/src/${folder})
  if(folder STREQUAL "rbridge")
    set(objdir "")
    set(srcdir ${STAGE_DIR}/src)
  else()
    set(objdir "${folder}/")
    set(srcdir ${STAGE_DIR}/src/${folder})
  endif()
  foreach(f ${headers})
    file(COPY ${f} DESTINATION ${STAGE_DIR}/src/${folder})
  endforeach()
  foreach(f ${sources})
    file(COPY ${f} DESTINATION ${srcdir})
    get_filename_component(stem ${f} NAME_WE)
    string(APPEND objects " ${objdir}${stem}.o")
  endforeach()
endforeach()

file(WRITE ${STAGE_DIR}/src/Makevars
"# Written when the package is staged from the project's sources.
CXX_STD = CXX17
PKG_CPPFLAGS = -I.
PKG_LIBS = ${PKG_LIBS}
OBJECTS =${objects}
")
