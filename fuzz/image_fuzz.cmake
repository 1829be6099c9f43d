# Drives the renderer's image readers, with its import table filled as the tests fill it.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE} ${BROMAK_ROOT}/tests/renderer/renderer_imports.cpp)
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_RENDERER)
