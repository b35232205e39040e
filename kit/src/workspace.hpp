// The solver step's scratch and the per-body state it keeps between steps,
// held by the scene (through detail::Workspace in kit.hpp, so that it stays
// out of the public headers) so that a step allocates nothing once the scene
// stops growing.
#ifndef TORVIK_KIT_WORKSPACE_HPP
#define TORVIK_KIT_WORKSPACE_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "narrow_phase.hpp"
#include "solver_layout.hpp"
#include "torvik/contact.hpp"

namespace torvik::kit::detail {

// Solver scratch of one contact point: for the normal and the two tangents
// (d = n, t1, t2), the lever arms crossed with d and their images under the
// inverse inertia, so that a point's velocity along d and the effect of an
// impulse along d are a few products each.
struct PointRows {
    double axA[3][3], axB[3][3];  // rA x d, rB x d
    double wA[3][3], wB[3][3];    // invInertiaA (rA x d), invInertiaB (rB x d)
    // Change of the sliding speed along each tangent per unit of normal
    // impulse (the normal impulse turns the bodies).
    double coupling[2];
    // Overlap left in resting contact, and the overlap beyond it pushed out
    // through the velocity: the settings' values, smaller for small boxes.
    double slop, restDepth;
    // The soft contact's mass and impulse scales: the step's softness, or
    // against static geometry one stiff enough that the body's own weight
    // sinks the point no deeper than its slop (small boxes). biasScale: the
    // part of the spring's push taken, 1 but where the contact is solved as
    // stiff (in an island whose normals are solved at once): there the soft
    // mass scale, so that the overlap comes out as fast as from the soft
    // contact while the load is carried stiffly.
    double massScale, impulseScale, biasScale;
};

// A normal row of an island solved at once (exact_normals.hpp): one contact
// point, its normal row's terms, where it stands and its body slots in the
// island (-1: what does not respond). impulse and maxImpulse point to where
// the solver's path keeps the point's accumulated and largest normal impulse.
struct ExactRow {
    double normal[3];
    double axA[3], axB[3];  // rA x n, rB x n
    double wA[3], wB[3];    // their images under the inverse inertia
    double separation, slop, restDepth, biasRate, biasScale;
    std::int32_t slotA, slotB;
    double* impulse;
    double* maxImpulse;
};

// A body of such an island: its inverse mass, and where the solver's path
// keeps its velocity, angular velocity, displacement and rotation vector.
struct ExactBody {
    std::int32_t body;
    std::uint32_t firstRow;  // the island's first row on it
    double invMass;
    double* v;
    double* w;
    const double* moved;
    const double* turned;
};

// A contact that can be a row of an island solved at once: its index and
// bodies (-1: what does not respond), its points, whether it touches a
// moving kinematic box.
struct ExactLink {
    std::uint32_t contact;
    std::int32_t a, b;
    std::uint32_t points;
    bool kinematic;
};

// An island solved at once: its rows and bodies, and where its matrix (rows x
// rows) and scratch begin.
struct ExactIsland {
    std::uint32_t firstRow, rows, firstBody, bodies;
    std::uint32_t band;  // K_ij is zero where i and j are more than band rows apart
    std::size_t matrix;
    bool factored;  // its factor is that of the rows exactFactored marks
};

// Grouped by what lasts: state kept from step to step, what prepareBodies
// sets for the rest of the step, then the scratch of each stage, which no
// other stage reads.
struct SolverWorkspace {
    // Kept between steps, per body: time spent slower than the sleep speed,
    // and the next body of the island it fell asleep with (itself: none).
    std::vector<double> slowTime;
    std::vector<int> sleepRing;

    // The bodies awake in this step, in ascending order once the contacts
    // are found (prepareBodies lists them, wakeIsland appends the bodies it
    // wakes, findContacts sorts them): every per-body loop of the step goes
    // over these alone. Last step's list is what prepareBodies readies again:
    // a resting body's entries below are body-independent (no inverse mass,
    // no motion) once readied, and only the awake bodies' change.
    std::vector<int> awake;
    std::vector<int> wasAwake;
    // Bodies below this index were readied before, and the scene's version
    // the last solver step left: a host change between steps (bodies added,
    // removed, moved) readies every body again, since a removal moves the
    // last body, with its pose, into another's index.
    std::size_t readied = 0;
    std::uint64_t readiedVersion = ~std::uint64_t{0};
    // The next solver step looks at every body: a host call since the last
    // one may have changed body states or set resting bodies moving
    // (setVelocity, setResting, a wake, new settings), or its solve moved a
    // resting body. Otherwise only last step's awake bodies can have
    // changed, and the next step looks at those alone.
    bool scanAll = true;
    // The dynamic bodies resting, kept up to date from the step's first
    // look at every body on: each wake and each body falling asleep counts.
    int resting = 0;
    // Whether this step's prepareBodies looked at every body.
    bool lookedAtAll = true;
    // Per body, how many of the scene's touching pairs it is in, kept with
    // the pairs' beginnings and ends while touchesValid (renaming the pairs,
    // a drivers' step or a new body count makes it count them again).
    std::vector<int> touches;
    bool touchesValid = false;
    // Contacts: the bodies with manifolds to find (pairs, or static shapes
    // to meet), ascending.
    std::vector<int> active;
    // Contacts, broad phase: the bodies near enough to an awake one to meet
    // it, the only ones the sweep sorts.
    std::vector<int> nearAwake;

    // Set by prepareBodies for the step, per body.
    std::vector<double> invMass;  // 0 for a body that does not move this step
    std::vector<double> moved;    // 3 per body: displacement since the step began
    std::vector<double> turned;   // 3 per body: rotation vector since the step began
    // Solver: per sub-step, per part of its first phase after integration,
    // whether that part found a body that has turned far (solver.cpp
    // turnRows).
    std::vector<std::uint8_t> farTurnParts;
    // 6 per body: the push-out velocity and spin of the current sub-step,
    // which move the body but are not kept (zero between sub-steps).
    std::vector<double> pushVel;
    // Per body: kinetic energy when the solve began; per island root: its
    // energy gain, kinetic energy, momentum and mass (scratch of the solve).
    std::vector<double> startEnergy;
    std::vector<double> islandEnergy;
    // Per body: a contact pushed it this step (scratch of the sleep update).
    std::vector<int> held;

    // Contacts, broad phase (broad_phase.hpp), kept between steps: a scene
    // that moved little is nearly sorted at the next step.
    BroadPhaseWorkspace broad;
    // Contacts, narrow phase: whether each candidate pair touches (for
    // waking), and the manifolds of one block of bodies, one slot per pair
    // and per (body, static shape), before they join the contact list in key
    // order.
    std::vector<unsigned char> touching;
    std::vector<Contact> slots;
    std::vector<std::uint32_t> firstSlot;
    std::vector<std::uint32_t> found;  // per body: manifolds found, then where they go
    // Narrow phase against static geometry: each shape's surface, and the
    // shapes it was worked out for (prepareStatics).
    std::vector<StaticShape> staticsSeen;
    std::vector<StaticSurface> staticSurfaces;

    // Solve: one row per contact point, and per contact its first row (rows
    // go in colour order); the colours (colour.hpp): each contact's colour,
    // the contacts colour by colour and where each colour begins; per body,
    // the colours its contacts took.
    std::vector<PointRows> rows;
    std::vector<std::uint32_t> firstRow;
    std::vector<std::uint8_t> colourOf;
    std::vector<std::uint32_t> colourOrder, colourStart, colourFill;
    std::vector<std::uint64_t> colourMask;
    // Solve, the passes' own layout (solver_layout.hpp): the body records,
    // each body's record (set for the awake bodies and those the contacts
    // name), the lane groups in colour order and where each colour's begin,
    // and the point blocks of the groups.
    std::vector<SolverBody> records;
    std::vector<std::uint32_t> recordOf;
    std::vector<ContactLanes> groups;
    std::vector<std::uint32_t> groupStart;
    std::vector<PointLanes> pointLanes;

    // Solve, the islands solved at once (exact_normals.hpp): the contacts
    // that can be their rows; per body its
    // island's root, then its slot; per root the island's counts and its
    // lightest and heaviest body's inverse masses; per body its level; per
    // contact its first row (kSolvedNone: not in such an island); the
    // islands, their rows and bodies, matrices and scratch.
    std::vector<ExactLink> exactLinks;
    std::vector<int> exactParent;
    std::vector<int> exactSlot;
    std::vector<std::uint32_t> exactCount;
    std::vector<double> exactMassRange;
    std::vector<int> exactLevel;
    std::vector<std::uint32_t> exactFirstRow;
    std::vector<ExactIsland> exactIslands;
    std::vector<ExactRow> exactRows;
    std::vector<ExactBody> exactBodies;
    std::vector<double> exactMatrix, exactScratch;
    std::vector<int> exactActive, exactFactored, exactBand;

    // Continuous: the broad phase over the swept spheres, and its scratch;
    // the pairs it joins.
    BroadPhaseWorkspace swept;
    std::vector<std::uint64_t> sweptJoined;

    // Sleep: the union-find parent of each body and each island's slowest
    // time.
    std::vector<int> island;
    std::vector<double> islandSlowest;
};

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_WORKSPACE_HPP
