# The bot library through the server's glue over a running level: the server's internals,
# the area generator and the bytecode assembler for the target's world and caller module.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE})
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_SERVER FUZZ_MODULE_DIR="${CMAKE_CURRENT_BINARY_DIR}/botcalls_modules")
target_link_libraries(${FUZZ_TARGET} PRIVATE aasgen kvmasm mapwriter)

# The server tests' native fixture module (it drives the bot library with fixture_bots
# set), built plain since the engine loads it with the platform's loader.
foreach(module svgame psvgame)
  add_library(fuzz_botcalls_${module}_module MODULE ${BROMAK_ROOT}/tests/server/fixtures/game_fixture.c)
  set_property(TARGET fuzz_botcalls_${module}_module PROPERTY COMPILE_OPTIONS "")
  set_target_properties(fuzz_botcalls_${module}_module PROPERTIES PREFIX "" OUTPUT_NAME ${module}x86 SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/botcalls_modules)
  target_compile_definitions(fuzz_botcalls_${module}_module PRIVATE MODULE_NAME="${module}")
  add_dependencies(${FUZZ_TARGET} fuzz_botcalls_${module}_module)
endforeach()
