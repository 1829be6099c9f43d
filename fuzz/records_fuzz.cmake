# The companion's records file: its own library (the shared library's objects inside), and
# nothing of the engine.
set(FUZZ_BUILDS_ITSELF ON)
add_library(companion STATIC IMPORTED)
set_target_properties(companion PROPERTIES IMPORTED_LOCATION ${BROMAK_ENGINE_BUILD}/companion/libcompanion.a)
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE})
target_link_libraries(${FUZZ_TARGET} PRIVATE companion m)
target_link_options(${FUZZ_TARGET} PRIVATE -fsanitize=fuzzer,address)
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_COMPANION)
