// Scene stepping: the two per-step drivers over the host's body arrays.
//
// Element strides of the body arrays, in doubles.
#ifndef TORVIK_SRC_SCENE_SCENE_H
#define TORVIK_SRC_SCENE_SCENE_H

#include "math/math.h"
#include "torvik.h"

namespace torvik {

constexpr int kVec3Stride = 3;
constexpr int kQuatStride = 4;
constexpr int kMatrixStride = 9;
constexpr int kBoxStride = 24;

}  // namespace torvik

#endif  // TORVIK_SRC_SCENE_SCENE_H
