# Drives the client's internals, with the test user-interface module that a drop error's
# restart of the modules loads again.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE})
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_CLIENT
                           FUZZ_UI_MODULE="${CMAKE_CURRENT_BINARY_DIR}/modules/uix86.so")

# The client tests' user-interface module, built plain (no sanitizer or coverage hooks)
# since the engine loads it with the platform's loader.
if(NOT TARGET fuzz_ui_module)
  add_library(fuzz_ui_module MODULE ${BROMAK_ROOT}/tests/fixtures/ui/ui_module.cpp)
  set_property(TARGET fuzz_ui_module PROPERTY COMPILE_OPTIONS "")
  target_compile_options(fuzz_ui_module PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(fuzz_ui_module PROPERTIES PREFIX "" OUTPUT_NAME uix86 SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(fuzz_ui_module PRIVATE -Wl,--version-script=${BROMAK_ROOT}/tests/fixtures/ui/exports.map)
endif()
add_dependencies(${FUZZ_TARGET} fuzz_ui_module)
