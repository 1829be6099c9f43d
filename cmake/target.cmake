# 32-bit x86 with SSE arithmetic: record layouts, module pointers and the bytecode
# compiler's output depend on it, and SSE keeps float results identical everywhere.
# Included before project() by the engine and by the fuzz targets' own project.
set(BROMAK_ARCH_FLAGS "-m32 -msse2 -mfpmath=sse -fno-strict-aliasing -fwrapv")
set(CMAKE_C_FLAGS "${BROMAK_ARCH_FLAGS} ${CMAKE_C_FLAGS}")
set(CMAKE_CXX_FLAGS "${BROMAK_ARCH_FLAGS} ${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "-m32 ${CMAKE_EXE_LINKER_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS "-m32 ${CMAKE_SHARED_LINKER_FLAGS}")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
