# The include rule, run as a test (cmake -P):
#
#   cmake -DSOURCE_ROOT=<tree> -DMAP=<subsystems.cmake> -P check_includes.cmake
#
# Every #include "a/b.h" in a subsystem's folder must name a header of that folder, or a
# public header of a subsystem it lists in DEPENDS. MAP is the file that
# bromak_write_subsystem_map writes: each subsystem's folder, DEPENDS, private headers and
# public headers kept outside its folder. Fails listing every include that breaks the rule.

cmake_minimum_required(VERSION 3.25)

# The subsystem that owns a header path, or "" for a path no subsystem owns: the one whose
# folder holds it, in its own subfolders too, unless another subsystem's folder lies deeper.
function(_owner_of header out)
  set(best "")
  set(bestLength -1)
  get_filename_component(folder ${header} DIRECTORY)
  foreach(n ${BROMAK_SUBSYSTEMS})
    if(header IN_LIST BROMAK_${n}_PUBLIC)
      set(${out} ${n} PARENT_SCOPE)
      return()
    endif()
    # a subsystem's folder and its subfolders (renderer/kgl); the deepest owner wins
    string(FIND "${folder}/" "${BROMAK_${n}_DIR}/" at)
    if(at EQUAL 0)
      string(LENGTH "${BROMAK_${n}_DIR}" length)
      if(length GREATER bestLength)
        set(best ${n})
        set(bestLength ${length})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Appends to the variable named by out one line per include of subsystem n that breaks
# the rule.
function(bromak_check_subsystem_includes root n out)
  set(found "${${out}}")
  set(dir ${BROMAK_${n}_DIR})
  # the folder's files and its subfolders', but not those of a subsystem inside it (core/shared)
  file(GLOB_RECURSE all ${root}/${dir}/*.cpp ${root}/${dir}/*.c ${root}/${dir}/*.h)
  set(files "")
  foreach(f ${all})
    file(RELATIVE_PATH relative ${root} ${f})
    _owner_of(${relative} fileOwner)
    if(fileOwner STREQUAL n)
      list(APPEND files ${f})
    endif()
  endforeach()
  foreach(h ${BROMAK_${n}_PUBLIC})
    if(EXISTS ${root}/${h})
      list(APPEND files ${root}/${h})
    endif()
  endforeach()
  foreach(f ${files})
    file(RELATIVE_PATH rel ${root} ${f})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      _owner_of(${header} owner)
      if(owner STREQUAL "")
        list(APPEND found "${rel}: \"${header}\" belongs to no subsystem")
      elseif(owner STREQUAL n)
        continue()
      elseif(NOT owner IN_LIST BROMAK_${n}_DEPENDS)
        list(APPEND found "${rel}: \"${header}\" is ${owner}'s, which ${n} does not list in DEPENDS")
      elseif(header IN_LIST BROMAK_${owner}_PRIVATE)
        list(APPEND found "${rel}: \"${header}\" is private to ${owner}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED MAP)
  include(${MAP})
  set(violations "")
  foreach(n ${BROMAK_SUBSYSTEMS})
    bromak_check_subsystem_includes(${SOURCE_ROOT} ${n} violations)
  endforeach()
  if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Includes that break the dependency rules:\n  ${text}")
  endif()
  list(LENGTH BROMAK_SUBSYSTEMS count)
  message(STATUS "include rules hold in ${count} folders")
endif()
