// The public header compiles as C++17 with every warning enabled, and its
// declarations have C linkage (their addresses convert to plain C function
// pointer types).
#include "torvik.h"

extern "C" {
typedef int (*QuatOp)(double*, const double*, const double*);
}
QuatOp torvikHeaderProduct() { return &QMultQ; }
