# Drives the shading half's internals, with the renderer's import table as the tests fill it.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE} ${BROMAK_ROOT}/tests/renderer/renderer_imports.cpp
               ${BROMAK_ROOT}/tests/support/temp_dir.cpp)
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_RENDERER)
