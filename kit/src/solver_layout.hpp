// What the solver's passes read and write, laid out for them (solver.cpp
// builds it once per step): one record per body, and the contacts two by
// two in colour order, each pair a lane group (lanes.hpp) with a block of
// rows per point slot. Plain structs of doubles, so that the workspace can
// hold them.
#ifndef TORVIK_KIT_SOLVER_LAYOUT_HPP
#define TORVIK_KIT_SOLVER_LAYOUT_HPP

#include <cstdint>

namespace torvik::kit::detail {

// One body as the passes see it. Record 0 is static geometry (all zero, never
// written); then the awake bodies in the order of the awake list; then the
// other bodies the contacts name (a resting or kinematic box), each once.
struct alignas(64) SolverBody {
    double v[3], w[3];  // velocity and angular velocity
    double push[6];     // push-out velocity and spin of the sub-step
    double moved[3];    // displacement since the step began
    double turned[3];   // rotation vector since the step began
    double invMass;
    std::int32_t body;    // index in the scene's arrays; -1 for record 0
    std::uint32_t moves;  // 1: the body responds to impulses (invMass != 0)
};

// Two contacts of one colour (the second absent in the last lane group of a
// colour of odd count, and in every group of the last colour group, whose
// contacts are solved one at a time in list order).
struct ContactLanes {
    double normal[3][2];
    double tangent[2][3][2];
    double friction[2];
    double imA[2], imB[2];  // inverse masses
    // The softness of each contact: body-body or against static geometry.
    double biasRate[2], massScale[2], impulseScale[2];
    // Records of the two bodies. In the passes B is record 0 unless it moves
    // (responds, or is a kinematic box moving in this step): nothing of it
    // is read or written then. realB is B's own record (0: static geometry).
    std::uint32_t bodyA[2], bodyB[2], realB[2];
    std::uint64_t two[2];  // all ones where B moves
    // All ones where the contact lands (landingPasses in solver.cpp) on
    // what does not give way.
    std::uint64_t landing[2];
    // 1 where one body does not respond: the normals before the friction.
    std::uint8_t split[2];
    std::uint32_t contact[2];  // index in the contact list (kSolvedNone: absent)
    std::uint32_t firstPoint;  // first point block of the group
    std::uint8_t points[2];    // points of each contact
    std::uint8_t slots;        // point blocks: the larger of the two
    std::uint8_t lanes;        // contacts present: 1 or 2
};

// Point slot q of a lane group: per lane, the rows of that contact's point q
// (see PointRows in workspace.hpp: axes and their images under the inverse
// inertia, for d = n, t1, t2, and the soft scales), its fixed data and its accumulated impulses
// during the solve. active: all ones where the lane has a point q.
struct PointLanes {
    double axA[3][3][2], axB[3][3][2];
    double wA[3][3][2], wB[3][3][2];
    double coupling[2][2];
    double separation[2], slop[2], restDepth[2];
    double massScale[2], impulseScale[2], biasScale[2];  // the point's softness
    double normalMass[2], tangentMass[2][2];
    double normalImpulse[2], tangentImpulse[2][2], maxNormalImpulse[2];
    std::uint64_t active[2];
};

constexpr std::uint32_t kSolvedNone = 0xffffffffu;

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_SOLVER_LAYOUT_HPP
