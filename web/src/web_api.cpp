// The scene's interface for JavaScript: plain extern "C" functions over
// numbers and pointers into wasm memory, wrapped by web/index.js.
//
// A scene is a handle (a pointer). Functions that can fail return -1 (or 0
// for a handle) and keep the kit's message, which names the field, for
// tvk_error(). The kit throws std::invalid_argument; it is caught here, so
// no exception crosses into JavaScript.
//
// Pose arrays are read in place: tvk_array() gives the address of one of the
// scene's body arrays, which JavaScript views as a Float64Array or Int32Array
// of wasm memory. An address holds until the next call that adds or removes a
// body (the arrays may move) and until wasm memory grows (every view of it is
// then detached); web/index.js copies the arrays out after each call.
//
// Removing a body rebuilds the scene without it, in O(bodies + shapes): the
// static geometry is added again from the calls that built it, and every
// other body from its current pose, velocities, mass, size, material and rest
// flag, in the same order; removing a body wakes every other (a body at rest
// on the removed one would otherwise stay where it was, in mid-air: the
// simplest sound rule until the kit removes bodies itself and wakes the
// removed body's island). What the kit keeps between steps beyond that
// (the solver's contacts for its warm start, how long a body has been still,
// deferred contacts, the pose at the start of the last step) starts anew,
// and orientations are normalised again on the way in, so the next steps may
// differ from those of a scene that never held the removed body.
#include <array>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

namespace {

using torvik::kit::BoxDesc;
using torvik::kit::Quat;
using torvik::kit::Scene;
using torvik::kit::SceneSettings;
using torvik::kit::Vec3;

// A piece of static geometry as the host gave it, to add it again unchanged.
struct ShapeCall {
    enum Kind { Plane, Plate, Quad, QuadWound } kind;
    double coord = 0.0;
    int axis = 1, side = 1;
    std::array<Vec3, 4> corners{};
    Vec3 normal{};
};

struct WebScene {
    Scene scene;
    std::vector<ShapeCall> shapes;
    // Steps and time of the scenes this one was rebuilt from.
    std::int64_t stepsBefore = 0;
    double timeBefore = 0.0;
    std::string error;
    torvik::kit::StepProfile last{};  // what the last step did
};

torvik::kit::Stepper stepperOf(double code) {
    if (code != 0.0 && code != 1.0)
        throw std::invalid_argument("stepper must be 0 (solver) or 1 (drivers), got " +
                                    std::to_string(code));
    return code == 0.0 ? torvik::kit::Stepper::Solver : torvik::kit::Stepper::Drivers;
}

std::string& creationError() {
    static std::string message;
    return message;
}

Vec3 vec(const double* v) { return Vec3{v[0], v[1], v[2]}; }

std::array<Vec3, 4> corners(const double* c) {
    return {vec(c), vec(c + 3), vec(c + 6), vec(c + 9)};
}

void addShape(Scene& s, const ShapeCall& c) {
    switch (c.kind) {
        case ShapeCall::Plane: s.addPlane(c.coord, c.axis, c.side); break;
        case ShapeCall::Plate: s.addPlate(c.corners, c.normal, c.side, c.axis); break;
        case ShapeCall::Quad: s.addQuad(c.corners, c.normal); break;
        case ShapeCall::QuadWound: s.addQuad(c.corners); break;
    }
}

// Runs f, turning an exception into -1 and the scene's error message.
template <class F>
int guarded(WebScene* w, F&& f) {
    try {
        w->error.clear();
        return f();
    } catch (const std::exception& e) {
        w->error = e.what();
    } catch (...) {
        w->error = "unknown error";
    }
    return -1;
}

// The body's current state as a description that addBox takes back, at
// rest as it was or woken.
enum class Rest { Keep, Wake };
BoxDesc describe(const Scene& s, int i, Rest rest) {
    const torvik::kit::BodyArrays& a = s.arrays();
    BoxDesc d;
    d.size = vec(&a.bodyBoxSize[3 * i]);
    d.mass = a.bodyMass[i];
    const torvik::kit::BodyId id = s.idOf(i);
    d.position = s.position(id);
    d.orientation = s.orientation(id);
    d.velocity = s.velocity(id);
    d.angularVelocity = s.angularVelocity(id);
    d.restitution = a.bodyRestitution[i];
    d.friction = a.bodyFriction[i];
    d.linearDrag = a.bodyLinearDrag[i];
    d.quadDrag = a.bodyQuadDrag[i];
    d.angularDrag = a.bodyAngularDrag[i];
    d.resting = rest == Rest::Keep && s.isResting(id);
    return d;
}

// A new scene with the same settings and geometry, holding the bodies of
// `from` for which keep(i) holds.
template <class Keep>
Scene rebuilt(const WebScene& w, Keep&& keep, Rest rest) {
    Scene s(w.scene.settings());
    for (const ShapeCall& c : w.shapes) addShape(s, c);
    for (int i = 0; i < w.scene.bodyCount(); ++i)
        if (keep(i)) s.addBox(describe(w.scene, i, rest));
    return s;
}

// The calls that give a scene's geometry again, for a scene built elsewhere
// (a quadrilateral's normal is normalised once more on the way in).
std::vector<ShapeCall> shapeCalls(const Scene& s) {
    std::vector<ShapeCall> calls;
    for (const torvik::kit::StaticShape& sh : s.statics()) {
        ShapeCall c{sh.kind == torvik::kit::ShapeKind::Plane   ? ShapeCall::Plane
                    : sh.kind == torvik::kit::ShapeKind::Plate ? ShapeCall::Plate
                                                               : ShapeCall::Quad};
        c.coord = sh.coord;
        c.axis = sh.axis;
        c.side = sh.side;
        c.corners = sh.corners;
        c.normal = sh.normal;
        calls.push_back(c);
    }
    return calls;
}

void replace(WebScene* w, Scene&& s) {
    w->stepsBefore += w->scene.stepCount();
    w->timeBefore += w->scene.time();
    w->scene = std::move(s);
}

}  // namespace

extern "C" {

// settings: gravity (3), wind (3), sleeping (0 or 1), stepper (0 solver,
// 1 drivers), the solver's sub-steps per step (0 for the kit's default).
// Returns 0 on error.
void* tvk_scene_create(const double* settings) {
    try {
        SceneSettings st;
        st.gravity = vec(settings);
        st.wind = vec(settings + 3);
        st.sleeping = settings[6] != 0.0;
        st.stepper = stepperOf(settings[7]);
        if (settings[8] != 0.0) {
            if (!(settings[8] >= 1.0 && settings[8] <= 1000.0) || settings[8] != int(settings[8]))
                throw std::invalid_argument("substeps must be a whole number from 1 to 1000, got " +
                                            std::to_string(settings[8]));
            st.substeps = int(settings[8]);
        }
        return new WebScene{Scene(st), {}, 0, 0.0, {}, {}};
    } catch (const std::exception& e) {
        creationError() = e.what();
    }
    return nullptr;
}

// The demo's pour: a walled pit, a railed ramp and `boxes` boxes; stepper
// as for tvk_scene_create.
void* tvk_demo_scene_create(int boxes, unsigned seed, double stepper) {
    try {
        torvik::kit::DemoConfig config;
        config.boxes = boxes;
        config.seed = seed;
        Scene scene = torvik::kit::makeDemoScene(config);
        SceneSettings st = scene.settings();
        st.stepper = stepperOf(stepper);
        scene.setSettings(st);
        std::vector<ShapeCall> calls = shapeCalls(scene);
        return new WebScene{std::move(scene), std::move(calls), 0, 0.0, {}, {}};
    } catch (const std::exception& e) {
        creationError() = e.what();
    }
    return nullptr;
}

void tvk_scene_destroy(WebScene* w) { delete w; }

// The message of the last failed call on w (of the last failed creation when
// w is null); empty after a call that succeeded.
const char* tvk_error(const WebScene* w) { return w ? w->error.c_str() : creationError().c_str(); }

// d: size (3), mass, density, position (3), orientation x y z w (4),
// velocity (3), angular velocity (3), restitution, friction, linear drag,
// quadratic drag, angular drag, resting (0 or 1): 24 doubles.
int tvk_add_box(WebScene* w, const double* d) {
    return guarded(w, [&] {
        BoxDesc b;
        b.size = vec(d);
        b.mass = d[3];
        b.density = d[4];
        b.position = vec(d + 5);
        b.orientation = Quat{d[8], d[9], d[10], d[11]};
        b.velocity = vec(d + 12);
        b.angularVelocity = vec(d + 15);
        b.restitution = d[18];
        b.friction = d[19];
        b.linearDrag = d[20];
        b.quadDrag = d[21];
        b.angularDrag = d[22];
        b.resting = d[23] != 0.0;
        return w->scene.indexOf(w->scene.addBox(b));
    });
}

int tvk_add_plane(WebScene* w, double coord, int axis, int side) {
    return guarded(w, [&] {
        ShapeCall c{ShapeCall::Plane};
        c.coord = coord;
        c.axis = axis;
        c.side = side;
        const int id = w->scene.addPlane(coord, axis, side);
        w->shapes.push_back(c);
        return id;
    });
}

// corners: 4 x 3 doubles; normal: 3.
int tvk_add_plate(WebScene* w, const double* c, const double* normal, int side, int axis) {
    return guarded(w, [&] {
        ShapeCall s{ShapeCall::Plate};
        s.corners = corners(c);
        s.normal = vec(normal);
        s.side = side;
        s.axis = axis;
        w->shapes.reserve(w->shapes.size() + 1);
        const int id = w->scene.addPlate(s.corners, s.normal, side, axis);
        w->shapes.push_back(s);
        return id;
    });
}

// normal null: the normal follows the winding (counter-clockwise seen from
// the free side).
int tvk_add_quad(WebScene* w, const double* c, const double* normal) {
    return guarded(w, [&] {
        ShapeCall s{normal ? ShapeCall::Quad : ShapeCall::QuadWound};
        s.corners = corners(c);
        if (normal) s.normal = vec(normal);
        w->shapes.reserve(w->shapes.size() + 1);
        const int id = normal ? w->scene.addQuad(s.corners, s.normal) : w->scene.addQuad(s.corners);
        w->shapes.push_back(s);
        return id;
    });
}

int tvk_step(WebScene* w, double dt) {
    return guarded(w, [&] {
        w->last = w->scene.step(dt);
        return 0;
    });
}

// What the last step did: bodies moved, candidate pairs, contacts
// (manifolds, body-body and body-static), contact points, iterations, bodies
// asleep, then the seconds it spent preparing, finding contacts, solving,
// on continuous collision, finishing, on sleeping and in all: 13 doubles.
// The drivers' step counts no contacts.
void tvk_step_profile(const WebScene* w, double* out) {
    const torvik::kit::StepProfile& p = w->last;
    const double v[13] = {double(p.bodiesMoved),
                          double(p.candidatePairs),
                          double(p.contacts),
                          double(p.contactPoints),
                          double(p.iterations),
                          double(p.bodiesAsleep),
                          p.prepareTime,
                          p.contactTime,
                          p.solveTime,
                          p.continuousTime,
                          p.finishTime,
                          p.sleepTime,
                          p.totalTime};
    for (int k = 0; k < 13; ++k) out[k] = v[k];
}

int tvk_body_count(const WebScene* w) { return w->scene.bodyCount(); }
int tvk_resting_count(const WebScene* w) { return w->scene.restingCount(); }
int tvk_static_count(const WebScene* w) { return static_cast<int>(w->scene.statics().size()); }
double tvk_kinetic_energy(const WebScene* w) { return w->scene.kineticEnergy(); }
double tvk_step_count(const WebScene* w) {
    return static_cast<double>(w->stepsBefore + w->scene.stepCount());
}
double tvk_time(const WebScene* w) { return w->timeBefore + w->scene.time(); }
double tvk_deepest_penetration(const WebScene* w) { return w->scene.deepestPenetration(); }
int tvk_all_finite(const WebScene* w) { return w->scene.allFinite() ? 1 : 0; }

// One body array by its place in the kit's BodyArrays (0 bodyState ... 23
// bodyFriction); the first four hold ints, the rest doubles. Null when out
// of range.
const void* tvk_array(const WebScene* w, int which) {
    const torvik::kit::BodyArrays& a = w->scene.arrays();
    const std::vector<int>* ints[] = {&a.bodyState, &a.bodyDeferCount, &a.bodyDeferFlag,
                                      &a.bodyContactCount};
    const std::vector<double>* doubles[] = {
        &a.bodyContactPosSum, &a.bodyNormalSum,   &a.bodyPushSum,     &a.bodyLinearDrag,
        &a.bodyQuadDrag,      &a.bodyAngularDrag, &a.bodyPos,         &a.bodyMass,
        &a.bodyVel,           &a.bodyQ,           &a.bodyInvInertia,  &a.bodyAngVel,
        &a.bodyPrevPos,       &a.bodyPrevQ,       &a.bodyLocalVerts,  &a.bodyVerts,
        &a.bodyBoxSize,       &a.bodyRadius,      &a.bodyRestitution, &a.bodyFriction};
    if (which >= 0 && which < 4) return ints[which]->data();
    if (which >= 4 && which < 24) return doubles[which - 4]->data();
    return nullptr;
}

// out: kind (0 plane, 1 plate, 2 quad), axis, side, coord, corners (12),
// normal (3): 19 doubles. Returns -1 when i is out of range.
int tvk_static_shape(const WebScene* w, int i, double* out) {
    const auto& shapes = w->scene.statics();
    if (i < 0 || i >= static_cast<int>(shapes.size())) return -1;
    const torvik::kit::StaticShape& s = shapes[static_cast<std::size_t>(i)];
    out[0] = s.kind == torvik::kit::ShapeKind::Plane   ? 0.0
             : s.kind == torvik::kit::ShapeKind::Plate ? 1.0
                                                       : 2.0;
    out[1] = s.axis;
    out[2] = s.side;
    out[3] = s.coord;
    for (int k = 0; k < 4; ++k) {
        out[4 + 3 * k] = s.corners[k].x;
        out[5 + 3 * k] = s.corners[k].y;
        out[6 + 3 * k] = s.corners[k].z;
    }
    out[16] = s.normal.x;
    out[17] = s.normal.y;
    out[18] = s.normal.z;
    return 0;
}

int tvk_set_velocity(WebScene* w, int body, double x, double y, double z) {
    return guarded(w, [&] {
        w->scene.setVelocity(w->scene.idOf(body), Vec3{x, y, z});
        return 0;
    });
}

int tvk_set_angular_velocity(WebScene* w, int body, double x, double y, double z) {
    return guarded(w, [&] {
        w->scene.setAngularVelocity(w->scene.idOf(body), Vec3{x, y, z});
        return 0;
    });
}

int tvk_set_resting(WebScene* w, int body, int resting) {
    return guarded(w, [&] {
        w->scene.setResting(w->scene.idOf(body), resting != 0);
        return 0;
    });
}

// Removes one body; the bodies after it move down one place. O(bodies).
int tvk_remove_body(WebScene* w, int body) {
    return guarded(w, [&] {
        if (body < 0 || body >= w->scene.bodyCount())
            throw std::invalid_argument("removeBody: body is not a body index, got " +
                                        std::to_string(body));
        replace(w, rebuilt(
                       *w, [body](int i) { return i != body; }, Rest::Wake));
        return 0;
    });
}

// Removes every body; the geometry, the settings, the step count and the
// time stay.
int tvk_clear_bodies(WebScene* w) {
    return guarded(w, [&] {
        replace(w, rebuilt(
                       *w, [](int) { return false; }, Rest::Keep));
        return 0;
    });
}

}  // extern "C"
