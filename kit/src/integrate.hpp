// The sub-step integration the solver calls; see integrate.cpp.
#ifndef TORVIK_KIT_INTEGRATE_HPP
#define TORVIK_KIT_INTEGRATE_HPP

#include "stages.hpp"

namespace torvik::kit::detail {

// Gravity and drag over h for every moving body.
void integrateVelocities(StageContext& c, double h);
// Positions and orientations over h for every moving body.
void integratePositions(StageContext& c, double h);
// Inverse mass, world inverse inertia and the saved pose of body i.
void readyBody(StageContext& c, int i);
// M = R L R^T for the rotation R of the unit quaternion q.
void worldInverseInertia(double* m, const double* l, const double* q);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_INTEGRATE_HPP
