# Drives the client's cinematic player; the target steps the platform's clock itself.
add_executable(${FUZZ_TARGET} ${FUZZ_SOURCE})
target_compile_definitions(${FUZZ_TARGET} PRIVATE BROMAK_INSIDE_CLIENT)
target_link_options(${FUZZ_TARGET} PRIVATE -Wl,--wrap=_Z15Sys_ElapsedMsecv)
