# The include-rule check on a small tree written here, with one include of each kind the
# rule refuses and the kinds it allows:
#   cmake -DWORK=<dir> -DCHECK=<check_includes.cmake> -P include_rules_selftest.cmake
include(${CHECK})

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/low/low.h "#pragma once\n")
file(WRITE ${WORK}/low/low_local.h "#pragma once\n")
file(WRITE ${WORK}/low/low.cpp "#include \"low/low_local.h\"\n#include \"low/low.h\"\n#include <stdio.h>\n")
# A subfolder belongs to its subsystem: its own private header is allowed, a higher one is not.
file(WRITE ${WORK}/low/deep/deep.cpp "#include \"low/low_local.h\"\n#include \"mid/mid.h\"\n")
file(WRITE ${WORK}/mid/mid.h "#pragma once\n#include \"low/low.h\"\n")
file(WRITE ${WORK}/mid/mid.cpp
     "#include \"mid/mid.h\"\n"
     "#include \"low/low_local.h\"\n"     # private to low
     "#include \"top/top.h\"\n"           # top is not in mid's DEPENDS
     "  #  include \"tools/gen.h\"\n")    # no subsystem's header
file(WRITE ${WORK}/top/top.h "#pragma once\n#include \"mid/mid.h\"\n#include \"low/low.h\"\n")

set(BROMAK_SUBSYSTEMS low mid top)
set(BROMAK_low_DIR low)
set(BROMAK_low_DEPENDS "")
set(BROMAK_low_PRIVATE low/low_local.h)
set(BROMAK_mid_DIR mid)
set(BROMAK_mid_DEPENDS low)
set(BROMAK_top_DIR top)
set(BROMAK_top_DEPENDS "mid")

foreach(n low mid top)
  set(found "")
  bromak_check_subsystem_includes(${WORK} ${n} found)
  set(found_${n} "${found}")
endforeach()

set(expected_mid
    "mid/mid.cpp: \"low/low_local.h\" is private to low"
    "mid/mid.cpp: \"top/top.h\" is top's, which mid does not list in DEPENDS"
    "mid/mid.cpp: \"tools/gen.h\" belongs to no subsystem")
set(expected_low "low/deep/deep.cpp: \"mid/mid.h\" is mid's, which low does not list in DEPENDS")
set(expected_top "top/top.h: \"low/low.h\" is low's, which top does not list in DEPENDS")
foreach(n low mid top)
  if(NOT "${found_${n}}" STREQUAL "${expected_${n}}")
    message(FATAL_ERROR "${n}: found\n  ${found_${n}}\nexpected\n  ${expected_${n}}")
  endif()
endforeach()
message(STATUS "the include rule refuses the three kinds of include and allows the rest")
