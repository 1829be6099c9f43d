# A private header compiles inside its own subsystem and refuses to compile anywhere else:
#   cmake -DCXX=<compiler> -DFLAGS=<flags> -DINCLUDES=<dirs> -DHEADER=<a/b_local.h>
#         -DOWN=<BROMAK_INSIDE_A> -DOTHER=<BROMAK_INSIDE_X> -DWORK=<dir> -P private_header.cmake
file(MAKE_DIRECTORY ${WORK})
set(probe ${WORK}/probe.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(includes "")
foreach(d ${INCLUDES})
  list(APPEND includes -I${d})
endforeach()

function(compile definition result output)
  execute_process(COMMAND ${CXX} ${flags} -std=gnu++20 -fsyntax-only ${includes} -D${definition} ${probe}
                  RESULT_VARIABLE r OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(${result} ${r} PARENT_SCOPE)
  set(${output} "${o}${e}" PARENT_SCOPE)
endfunction()

get_filename_component(folder ${HEADER} DIRECTORY)
compile(${OTHER} r out)
if(r EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled with ${OTHER}")
endif()
string(FIND "${out}" "${HEADER} is private to ${folder}/" at)
if(at LESS 0)
  message(FATAL_ERROR "${HEADER} failed with ${OTHER}, but not for being private:\n${out}")
endif()
compile(${OWN} r out)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "${HEADER} does not compile with ${OWN}:\n${out}")
endif()
message(STATUS "${HEADER}: refused with ${OTHER}, compiles with ${OWN}")
