# Drives the bot library's internals over a generated world.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE})
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_BOTLIB)
target_link_libraries(${FUZZ_TARGET} PRIVATE aasgen mapwriter)
