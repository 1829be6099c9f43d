// The native kernels again, compiled without vectorisation (see CMakeLists.txt): a
// second reference, since the bytecode compiler never vectorises.
#define KERNEL(name) Scalar_##name
#include "native_kernels.cpp"
