# Drives the server's internals over a running level with native test modules.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE})
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_SERVER FUZZ_MODULE_DIR="${CMAKE_CURRENT_BINARY_DIR}/modules")
target_link_libraries(${FUZZ_TARGET} PRIVATE mapwriter)

# The target's game modules: the server tests' small native fixture, built plain (no
# sanitizer or coverage hooks) since the engine loads it with the platform's loader.
foreach(module svgame psvgame)
  add_library(fuzz_${module}_module MODULE ${BROMAK_ROOT}/tests/server/fixtures/game_fixture.c)
  set_property(TARGET fuzz_${module}_module PROPERTY COMPILE_OPTIONS "")
  set_target_properties(fuzz_${module}_module PROPERTIES PREFIX "" OUTPUT_NAME ${module}x86 SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules)
  target_compile_definitions(fuzz_${module}_module PRIVATE MODULE_NAME="${module}")
  add_dependencies(${FUZZ_TARGET} fuzz_${module}_module)
endforeach()
