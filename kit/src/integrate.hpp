// The sub-step integration the solver calls; see integrate.cpp.
#ifndef TORVIK_KIT_INTEGRATE_HPP
#define TORVIK_KIT_INTEGRATE_HPP

#include <cstddef>

#include "stages.hpp"

namespace torvik::kit::detail {

// Gravity and drag over h for the moving bodies among [from, to) (each
// body's values depend on that body alone: the solver's threads each take a
// fixed share).
void integrateVelocities(StageContext& c, double h, std::size_t from, std::size_t to);
// Positions and orientations over h for the moving bodies among [from, to).
void integratePositions(StageContext& c, double h, std::size_t from, std::size_t to);
// Inverse mass, world inverse inertia and the saved pose of body i.
void readyBody(StageContext& c, int i);
// M = R L R^T for the rotation R of the unit quaternion q.
void worldInverseInertia(double* m, const double* l, const double* q);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_INTEGRATE_HPP
