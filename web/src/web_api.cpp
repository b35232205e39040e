// The scene's interface for JavaScript: plain extern "C" functions over
// numbers and pointers into wasm memory, wrapped by web/index.js.
//
// A scene is a handle (a pointer). Functions that can fail return -1 (or 0
// for a handle) and keep the kit's message, which names the field, for
// tvk_error(). The kit throws std::invalid_argument; it is caught here, so
// no exception crosses into JavaScript.
//
// A body crosses as its handle, two 32-bit numbers (slot, generation): the
// kit's BodyId. Lists (contact and sleep events, ray and overlap hits) are
// written into the scene's own buffer at tvk_out(), a snapshot's bytes at
// tvk_bytes(); the call returns their length. The buffer holds until the
// next such call on the scene; web/index.js copies it out at once.
//
// Body arrays are read in place: tvk_array() gives the address of one of the
// scene's body arrays, which JavaScript views as a Float64Array or Int32Array
// of wasm memory. An address holds until the next call that adds or removes a
// body (the arrays may move) and until wasm memory grows (every view of it is
// then detached); web/index.js copies the arrays out after each call.
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

namespace {

using torvik::kit::BodyId;
using torvik::kit::BoxDesc;
using torvik::kit::Motion;
using torvik::kit::Quat;
using torvik::kit::Scene;
using torvik::kit::SceneSettings;
using torvik::kit::Vec3;

struct WebScene {
    Scene scene;
    std::string error;
    torvik::kit::StepProfile last{};  // what the last step did
    std::vector<double> out;          // lists handed to JavaScript
    std::vector<std::uint8_t> bytes;  // the last snapshot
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
Quat quat(const double* q) { return Quat{q[0], q[1], q[2], q[3]}; }

std::array<Vec3, 4> corners(const double* c) {
    return {vec(c), vec(c + 3), vec(c + 6), vec(c + 9)};
}

// A 32-bit filter given as a double: a whole number from 0 to 2^32 - 1.
std::uint32_t bits(const char* field, double v) {
    if (!(v >= 0.0 && v <= 4294967295.0) || v != std::floor(v))
        throw std::invalid_argument(std::string(field) +
                                    " must be a whole number from 0 to 2^32 - 1, got " +
                                    std::to_string(v));
    return static_cast<std::uint32_t>(v);
}

BodyId id(unsigned slot, unsigned generation) { return BodyId{slot, generation}; }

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

// Appends a body's handle, or (-1, -1) for none.
void putId(std::vector<double>& out, BodyId b) {
    out.push_back(b.valid() ? double(b.index) : -1.0);
    out.push_back(b.valid() ? double(b.generation) : -1.0);
}

void putVec(std::vector<double>& out, const Vec3& v) {
    out.push_back(v.x);
    out.push_back(v.y);
    out.push_back(v.z);
}

// A ray hit: body handle (2), body index, shape, point (3), normal (3),
// distance: 11 doubles.
void putHit(std::vector<double>& out, const torvik::kit::RayHit& h) {
    putId(out, h.id);
    out.push_back(h.body);
    out.push_back(h.shape);
    putVec(out, h.point);
    putVec(out, h.normal);
    out.push_back(h.distance);
}

WebScene* made(Scene&& scene) { return new WebScene{std::move(scene), {}, {}, {}, {}}; }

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
        return made(Scene(st));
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
        return made(std::move(scene));
    } catch (const std::exception& e) {
        creationError() = e.what();
    }
    return nullptr;
}

// A scene from the bytes of tvk_save (of this or any other target).
void* tvk_scene_load(const std::uint8_t* data, int size) {
    try {
        if (size < 0) throw std::invalid_argument("the snapshot's length is negative");
        return made(Scene::load(data, static_cast<std::size_t>(size)));
    } catch (const std::exception& e) {
        creationError() = e.what();
    }
    return nullptr;
}

void tvk_scene_destroy(WebScene* w) { delete w; }

// The message of the last failed call on w (of the last failed creation when
// w is null); empty after a call that succeeded.
const char* tvk_error(const WebScene* w) { return w ? w->error.c_str() : creationError().c_str(); }

// The list the last listing call wrote (it returned the number of doubles),
// and the bytes of the last tvk_save.
const double* tvk_out(const WebScene* w) { return w->out.data(); }
const std::uint8_t* tvk_bytes(const WebScene* w) { return w->bytes.data(); }

// d: size (3), mass, density, position (3), orientation x y z w (4),
// velocity (3), angular velocity (3), restitution, friction, linear drag,
// quadratic drag, angular drag, resting (0 or 1), motion (0 dynamic,
// 1 kinematic, 2 static), layer, mask, sensor (0 or 1): 28 doubles.
// out: the new body's handle (2). Returns its index.
int tvk_add_box(WebScene* w, const double* d, double* out) {
    return guarded(w, [&] {
        BoxDesc b;
        b.size = vec(d);
        b.mass = d[3];
        b.density = d[4];
        b.position = vec(d + 5);
        b.orientation = quat(d + 8);
        b.velocity = vec(d + 12);
        b.angularVelocity = vec(d + 15);
        b.restitution = d[18];
        b.friction = d[19];
        b.linearDrag = d[20];
        b.quadDrag = d[21];
        b.angularDrag = d[22];
        b.resting = d[23] != 0.0;
        if (d[24] != 0.0 && d[24] != 1.0 && d[24] != 2.0)
            throw std::invalid_argument("addBox: motion must be 0, 1 or 2, got " +
                                        std::to_string(d[24]));
        b.motion = d[24] == 0.0   ? Motion::Dynamic
                   : d[24] == 1.0 ? Motion::Kinematic
                                  : Motion::Static;
        b.layer = bits("addBox: layer", d[25]);
        b.mask = bits("addBox: mask", d[26]);
        b.sensor = d[27] != 0.0;
        const BodyId made = w->scene.addBox(b);
        out[0] = made.index;
        out[1] = made.generation;
        return w->scene.indexOf(made);
    });
}

int tvk_add_plane(WebScene* w, double coord, int axis, int side) {
    return guarded(w, [&] { return w->scene.addPlane(coord, axis, side); });
}

// corners: 4 x 3 doubles; normal: 3.
int tvk_add_plate(WebScene* w, const double* c, const double* normal, int side, int axis) {
    return guarded(w, [&] { return w->scene.addPlate(corners(c), vec(normal), side, axis); });
}

// normal null: the normal follows the winding (counter-clockwise seen from
// the free side).
int tvk_add_quad(WebScene* w, const double* c, const double* normal) {
    return guarded(w, [&] {
        return normal ? w->scene.addQuad(corners(c), vec(normal)) : w->scene.addQuad(corners(c));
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
double tvk_step_count(const WebScene* w) { return static_cast<double>(w->scene.stepCount()); }
double tvk_time(const WebScene* w) { return w->scene.time(); }
double tvk_deepest_penetration(const WebScene* w) { return w->scene.deepestPenetration(); }
int tvk_all_finite(const WebScene* w) { return w->scene.allFinite() ? 1 : 0; }

// ---- handles ----

// The body's index, or -1 when the handle names no body of the scene.
int tvk_index_of(const WebScene* w, unsigned slot, unsigned generation) {
    return w->scene.indexOf(id(slot, generation));
}

// out: the handle (2) of the body at index i. Returns -1 when i is out of
// range.
int tvk_id_of(const WebScene* w, int i, double* out) {
    if (i < 0 || i >= w->scene.bodyCount()) return -1;
    const BodyId b = w->scene.idOf(i);
    out[0] = b.index;
    out[1] = b.generation;
    return 0;
}

// 0 dynamic, 1 kinematic, 2 static; -1 for a handle not in the scene.
int tvk_motion(const WebScene* w, unsigned slot, unsigned generation) {
    const BodyId b = id(slot, generation);
    if (!w->scene.contains(b)) return -1;
    const Motion m = w->scene.motion(b);
    return m == Motion::Dynamic ? 0 : m == Motion::Kinematic ? 1 : 2;
}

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

// ---- a host's own changes, each on a body given by its handle ----

int tvk_set_velocity(WebScene* w, unsigned slot, unsigned gen, const double* v) {
    return guarded(w, [&] {
        w->scene.setVelocity(id(slot, gen), vec(v));
        return 0;
    });
}

int tvk_set_angular_velocity(WebScene* w, unsigned slot, unsigned gen, const double* v) {
    return guarded(w, [&] {
        w->scene.setAngularVelocity(id(slot, gen), vec(v));
        return 0;
    });
}

int tvk_set_resting(WebScene* w, unsigned slot, unsigned gen, int resting) {
    return guarded(w, [&] {
        w->scene.setResting(id(slot, gen), resting != 0);
        return 0;
    });
}

// p: position (3), orientation (4).
int tvk_set_pose(WebScene* w, unsigned slot, unsigned gen, const double* p) {
    return guarded(w, [&] {
        w->scene.setPose(id(slot, gen), vec(p), quat(p + 3));
        return 0;
    });
}

// p: position (3), orientation (4).
int tvk_move_kinematic(WebScene* w, unsigned slot, unsigned gen, const double* p, double dt) {
    return guarded(w, [&] {
        w->scene.moveKinematic(id(slot, gen), vec(p), quat(p + 3), dt);
        return 0;
    });
}

// v: force or impulse (3), world point (3).
int tvk_apply_force(WebScene* w, unsigned slot, unsigned gen, const double* v) {
    return guarded(w, [&] {
        w->scene.applyForce(id(slot, gen), vec(v), vec(v + 3));
        return 0;
    });
}

int tvk_apply_impulse(WebScene* w, unsigned slot, unsigned gen, const double* v) {
    return guarded(w, [&] {
        w->scene.applyImpulse(id(slot, gen), vec(v), vec(v + 3));
        return 0;
    });
}

int tvk_apply_torque(WebScene* w, unsigned slot, unsigned gen, const double* v) {
    return guarded(w, [&] {
        w->scene.applyTorque(id(slot, gen), vec(v));
        return 0;
    });
}

// Removes one body in O(1): the last body moves into its index. What it
// touched wakes.
int tvk_remove_body(WebScene* w, unsigned slot, unsigned gen) {
    return guarded(w, [&] {
        w->scene.removeBody(id(slot, gen));
        return 0;
    });
}

// Removes every body; the geometry, the settings, the step count and the
// time stay.
int tvk_clear_bodies(WebScene* w) {
    return guarded(w, [&] {
        while (w->scene.bodyCount() > 0)
            w->scene.removeBody(w->scene.idOf(w->scene.bodyCount() - 1));
        return 0;
    });
}

// ---- events of the last step ----

// Per event: kind (0 begin, 1 end), a (2), b (2, -1 -1 for static
// geometry), shape, sensor (0 or 1), normal impulse, approach speed: 9
// doubles.
int tvk_contact_events(WebScene* w) {
    w->out.clear();
    for (const torvik::kit::ContactEvent& e : w->scene.contactEvents()) {
        w->out.push_back(e.kind == torvik::kit::ContactEvent::Kind::Begin ? 0.0 : 1.0);
        putId(w->out, e.a);
        putId(w->out, e.b);
        w->out.push_back(e.shape);
        w->out.push_back(e.sensor ? 1.0 : 0.0);
        w->out.push_back(e.normalImpulse);
        w->out.push_back(e.approachSpeed);
    }
    return static_cast<int>(w->out.size());
}

// Per event: kind (0 fell asleep, 1 woke), body (2): 3 doubles.
int tvk_sleep_events(WebScene* w) {
    w->out.clear();
    for (const torvik::kit::SleepEvent& e : w->scene.sleepEvents()) {
        w->out.push_back(e.kind == torvik::kit::SleepEvent::Kind::FellAsleep ? 0.0 : 1.0);
        putId(w->out, e.body);
    }
    return static_cast<int>(w->out.size());
}

// ---- queries ----

// r: origin (3), direction (3), max distance, mask. all: every hit, nearest
// first; else the first (none: an empty list). Hits as putHit writes them.
int tvk_ray_cast(WebScene* w, const double* r, int all) {
    return guarded(w, [&] {
        w->out.clear();
        const std::uint32_t mask = bits("rayCast: mask", r[7]);
        if (all) {
            for (const torvik::kit::RayHit& h : w->scene.rayCastAll(vec(r), vec(r + 3), r[6], mask))
                putHit(w->out, h);
        } else if (const auto h = w->scene.rayCast(vec(r), vec(r + 3), r[6], mask)) {
            putHit(w->out, *h);
        }
        return static_cast<int>(w->out.size());
    });
}

// b: center (3), size (3), orientation (4), mask. Per hit: body handle (2),
// body index, shape: 4 doubles.
int tvk_overlap_box(WebScene* w, const double* b) {
    return guarded(w, [&] {
        w->out.clear();
        const std::uint32_t mask = bits("overlapBox: mask", b[10]);
        for (const torvik::kit::OverlapHit& h :
             w->scene.overlapBox(vec(b), vec(b + 3), quat(b + 6), mask)) {
            putId(w->out, h.id);
            w->out.push_back(h.body);
            w->out.push_back(h.shape);
        }
        return static_cast<int>(w->out.size());
    });
}

// ---- snapshots ----

// The scene as bytes at tvk_bytes, held until the next save; returns their
// number.
int tvk_save(WebScene* w) {
    return guarded(w, [&] {
        w->bytes = w->scene.save();
        return static_cast<int>(w->bytes.size());
    });
}

}  // extern "C"
