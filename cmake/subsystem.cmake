# Targets of the engine's subsystems, the program and their tests; ARCHITECTURE.md says
# how they depend on each other and what the checks in tests/architecture enforce.
#
# bromak_subsystem(<name> [OBJECT] [SOURCES <files>...] [DEPENDS <subsystems>...]
#                  [LIBS <libraries>...] [PRIVATE_HEADERS <files>...] [PUBLIC_HEADERS <paths>...])
#
#   One library named after the subsystem, from the folder the call is made in.
#   SOURCES          defaults to every .cpp and .c file of the folder (not of subfolders).
#   DEPENDS          the subsystems this one calls or includes directly; linked and allowed.
#   LIBS             outside libraries (SDL2, z, ...), linked publicly.
#   PRIVATE_HEADERS  headers of the folder that only the folder may include, besides every
#                    *_local.h; each must refuse to compile without BROMAK_INSIDE_<NAME>.
#   PUBLIC_HEADERS   public headers outside the folder, as paths from the source root.
#   OBJECT           an object library (compiled with position-independent code).
#   The sources compile with BROMAK_INSIDE_<NAME> (the name in capitals). A folder without
#   sources gives an interface library, which keeps the dependency rules until code lands.
#
# bromak_program(<name> SOURCES <files>... DEPENDS <subsystems>...)
#
#   An executable that sits above every subsystem (checked by the same include rules).
#
# bromak_add_test(<name> SUBSYSTEM <sub> SOURCES <files>... [DEPENDS <subsystems>...]
#                 [LIBS <libraries>...] [LABELS <labels>...] [NO_HARNESS])
#
#   A GoogleTest program of one subsystem: links that subsystem (and so its own
#   dependencies), the extra DEPENDS a test of a seam needs, the core's test harness
#   (test_support; not with NO_HARNESS) and LIBS, and compiles with the subsystem's
#   BROMAK_INSIDE_ definition. Every test case runs in its own process.

set_property(GLOBAL PROPERTY BROMAK_SUBSYSTEMS "")

function(_bromak_register name dir depends private public)
  set_property(GLOBAL APPEND PROPERTY BROMAK_SUBSYSTEMS ${name})
  set_property(GLOBAL PROPERTY BROMAK_${name}_DIR "${dir}")
  set_property(GLOBAL PROPERTY BROMAK_${name}_DEPENDS "${depends}")
  set_property(GLOBAL PROPERTY BROMAK_${name}_PRIVATE "${private}")
  set_property(GLOBAL PROPERTY BROMAK_${name}_PUBLIC "${public}")
endfunction()

function(bromak_inside_definition name out)
  string(TOUPPER ${name} upper)
  set(${out} BROMAK_INSIDE_${upper} PARENT_SCOPE)
endfunction()

function(bromak_subsystem name)
  cmake_parse_arguments(S "OBJECT" "" "SOURCES;DEPENDS;LIBS;PRIVATE_HEADERS;PUBLIC_HEADERS" ${ARGN})
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT S_SOURCES)
    file(GLOB S_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  file(GLOB locals CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*_local.h)
  set(private ${locals})
  foreach(h ${S_PRIVATE_HEADERS})
    list(APPEND private ${dir}/${h})
  endforeach()
  _bromak_register(${name} "${dir}" "${S_DEPENDS}" "${private}" "${S_PUBLIC_HEADERS}")

  bromak_inside_definition(${name} inside)
  if(NOT S_SOURCES)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${S_DEPENDS} ${S_LIBS})
    return()
  endif()
  if(S_OBJECT)
    add_library(${name} OBJECT ${S_SOURCES})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(${name} STATIC ${S_SOURCES})
  endif()
  target_compile_definitions(${name} PRIVATE ${inside})
  target_link_libraries(${name} PUBLIC ${S_DEPENDS} ${S_LIBS})
endfunction()

function(bromak_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPENDS" ${ARGN})
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  _bromak_register(${name} "${dir}" "${P_DEPENDS}" "" "")
  add_executable(${name} ${P_SOURCES})
  bromak_inside_definition(${name} inside)
  target_compile_definitions(${name} PRIVATE ${inside})
  target_link_libraries(${name} PRIVATE ${P_DEPENDS})
endfunction()

function(bromak_add_test name)
  cmake_parse_arguments(T "NO_HARNESS" "SUBSYSTEM" "SOURCES;DEPENDS;LIBS;LABELS" ${ARGN})
  if(NOT T_SUBSYSTEM OR NOT T_SOURCES)
    message(FATAL_ERROR "bromak_add_test(${name}): SUBSYSTEM and SOURCES are required")
  endif()
  add_executable(${name} ${T_SOURCES})
  set(support test_support)
  if(T_NO_HARNESS)
    set(support "")
  endif()
  target_link_libraries(${name} PRIVATE ${T_SUBSYSTEM} ${T_DEPENDS} ${support} ${T_LIBS} gtest gmock gtest_main)
  bromak_inside_definition(${T_SUBSYSTEM} inside)
  target_compile_definitions(${name} PRIVATE ${inside} BROMAK_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                             BROMAK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Writes what the include-rule check reads: every subsystem's folder, direct dependencies,
# private headers and public headers outside its folder. Called once all are declared.
function(bromak_write_subsystem_map path)
  get_property(names GLOBAL PROPERTY BROMAK_SUBSYSTEMS)
  set(text "set(BROMAK_SUBSYSTEMS \"${names}\")\n")
  foreach(n ${names})
    foreach(field DIR DEPENDS PRIVATE PUBLIC)
      get_property(value GLOBAL PROPERTY BROMAK_${n}_${field})
      string(APPEND text "set(BROMAK_${n}_${field} \"${value}\")\n")
    endforeach()
  endforeach()
  file(WRITE ${path} "${text}")
endfunction()
