// The three engines of the quality benchmark, each built from a QScene and
// read back as BodyState, sleeping (auto-disable, deactivation) off in all.
//
// ODE: hash space, dSpaceCollide, up to 4 contacts per pair with Coulomb
// friction (dContactApprox1: the friction bound is mu times the normal
// force), dWorldQuickStep at its default 20 iterations. Bullet (double
// precision): btDiscreteDynamicsWorld, dbvt broad phase, sequential impulses
// at the default 10 iterations with split impulse. Both combine surface
// values the way the kit does: the mean of the two boxes' values for a box
// pair, the box's own against static geometry. Static rectangles become
// static boxes 1 thick behind their face; planes stay planes.
#ifndef TORVIK_BENCH_QUALITY_ENGINES_HPP
#define TORVIK_BENCH_QUALITY_ENGINES_HPP

#include <BulletDynamics/btBulletDynamicsCommon.h>
#include <ode/ode.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "quality_model.hpp"
#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

namespace quality {

// Gives the benchmark one interface to three physics engines, so that the same caller can step and
// measure a scene without knowing which engine runs. An implementation is built from a QScene,
// advances by kDt in step() and copies poses and velocities out in read(); callers pair body i
// with box i of the scene. ODE and Bullet get drag from the shared functions here, as forces added
// before a step, and static rectangles as slabs from slabOf. pour works the other way round and
// turns the kit's demo scene into a QScene for the peers.
class Engine {
public:
    virtual ~Engine() = default;
    virtual void step() = 0;
    virtual void read(std::vector<BodyState>& out) const = 0;
    // Mass and body-frame inertia (9 values) per body.
    virtual void massProperties(std::vector<double>& mass, std::vector<double>& inertia) const = 0;
};

// Drag as the kit's integration applies it: force -k1 v - k2 |v| v, torque
// -k3 (k1 + k2 |w|) w.
inline V3 dragForce(const QBox& b, V3 v) { return (-b.linearDrag - b.quadDrag * norm(v)) * v; }
// The linear and quadratic coefficients are reused, scaled by angularDrag. With k1 = 0.1, k2 =
// 0.02, k3 = 0.5 and |w| = 5 the factor is -0.5 * (0.1 + 0.1) = -0.1, a torque of size 0.5 against
// the spin.
inline V3 dragTorque(const QBox& b, V3 w) {
    return (-b.angularDrag * (b.linearDrag + b.quadDrag * norm(w))) * w;
}
inline bool hasDrag(const QBox& b) {
    return b.linearDrag != 0.0 || b.quadDrag != 0.0 || b.angularDrag != 0.0;
}

// A static rectangle as a box of thickness `t` behind its face: centre,
// half extents and body-to-world rotation (row major, columns e1, e2, n). A
// parallelogram (the demo ramp's side rails, whose short edges are vertical)
// becomes the rectangle on its long edges with the same centre and area: the
// same long edges, the two short ends cut square.
struct SlabBox {
    // half.x, half.y and half.z belong to columns 0, 1 and 2 of r. The last column is the face
    // normal, so half.z is half the thickness.
    V3 centre, half;
    double r[9];
};

inline SlabBox slabOf(const QStatic& s, double t) {
    if (s.kind == QStatic::Plane) throw std::logic_error("slabOf: a plane has no slab");
    // The corners run round the outline, so 1 and 3 are the neighbours of 0. The longer edge
    // becomes e1 because it is the one whose direction and length are kept.
    V3 e1 = s.corners[1] - s.corners[0], e2 = s.corners[3] - s.corners[0];
    if (norm(e2) > norm(e1)) std::swap(e1, e2);
    const double l1 = norm(e1);
    V3 a = (1.0 / l1) * e1;
    // Removing the part of e2 along the long edge squares the shape without changing its area. For
    // edges (4, 0, 0) and (1, 2, 0) this leaves (0, 2, 0): a 4 by 2 rectangle of area 8, as the
    // parallelogram had.
    const V3 e2p = e2 - dot(e2, a) * a;
    const double l2 = norm(e2p);
    V3 b = (1.0 / l2) * e2p;
    const V3 n = s.normal;
    const V3 d =
        s.corners[2] - s.corners[0] - (s.corners[1] - s.corners[0]) - (s.corners[3] - s.corners[0]);
    // Both edges must lie in the plane of the given normal, and corner 2 must close the
    // parallelogram. The closing error is measured relative to the long edge, so that tolerance
    // scales with the shape.
    if (std::fabs(dot(a, n)) > 1e-9 || std::fabs(dot(b, n)) > 1e-9 || norm(d) > 1e-9 * l1)
        throw std::invalid_argument("slabOf: the quadrilateral is not a flat parallelogram");
    SlabBox out;
    out.half = {l1 / 2, l2 / 2, t / 2};
    // The columns must form a right-handed frame, or r would contain a reflection, which is no
    // rotation. Swapping the axes turns the cross product round, and the half extents have to move
    // with them.
    if (dot(cross(a, b), n) < 0.0) {
        std::swap(a, b);
        std::swap(out.half.x, out.half.y);
    }
    // The slab's front face lies on the rectangle, so its centre sits half a thickness behind it:
    // for t = 1, 0.5 against the normal.
    const V3 mid = 0.25 * (s.corners[0] + s.corners[1] + s.corners[2] + s.corners[3]);
    out.centre = mid - (t / 2) * n;
    const V3 cols[3] = {a, b, n};
    for (int k = 0; k < 3; ++k) {
        out.r[k] = cols[k].x;
        out.r[3 + k] = cols[k].y;
        out.r[6 + k] = cols[k].z;
    }
    return out;
}

constexpr double kSlabThickness = 1.0;
// Contacts closing slower than this do not bounce (the kit's default
// restingContactSpeed).
constexpr double kBounceSpeed = 0.5;

// Mass and inertia come from the scene and not from the engine, so the energies of both peers are
// computed from identical figures.
inline void peerMassProperties(const QScene& s, std::vector<double>& mass,
                               std::vector<double>& inertia) {
    mass.clear();
    inertia.assign(9 * s.boxes.size(), 0.0);
    for (std::size_t i = 0; i < s.boxes.size(); ++i) {
        mass.push_back(s.boxes[i].mass);
        boxInertia(s.boxes[i], &inertia[9 * i]);
    }
}

// ---- ODE ----

class OdeEngine final : public Engine {
public:
    explicit OdeEngine(const QScene& s, unsigned long seed = 1) : scene_(s) {
        // The static initialiser runs once per process, on the first construction; later OdeEngine
        // objects share the initialised library.
        static const bool init = [] {
            dInitODE2(0);
            return true;
        }();
        (void)init;
        // The quick-step solver shuffles its rows with ODE's own generator:
        // the same seed for every scene, whatever ran before in the process.
        dRandSetSeed(seed);
        world_ = dWorldCreate();
        dWorldSetGravity(world_, 0.0, -kGravity, 0.0);
        // Has to come before the bodies are created, as ODE copies this world default into each
        // new body.
        dWorldSetAutoDisableFlag(world_, 0);
        space_ = dHashSpaceCreate(nullptr);
        contacts_ = dJointGroupCreate(0);
        for (const QStatic& st : s.statics) {
            if (st.kind == QStatic::Plane) {
                // ODE describes a plane by n . x = d, with the solid side behind n. For axis 1,
                // side -1 and coord 5 that is n = (0, -1, 0) and d = -5, the plane y = 5 facing
                // down.
                double n[3] = {0, 0, 0};
                n[st.axis] = st.side;
                dCreatePlane(space_, n[0], n[1], n[2], st.side * st.coord);
            } else {
                const SlabBox sb = slabOf(st, kSlabThickness);
                dGeomID g = dCreateBox(space_, 2 * sb.half.x, 2 * sb.half.y, 2 * sb.half.z);
                dGeomSetPosition(g, sb.centre.x, sb.centre.y, sb.centre.z);
                // dMatrix3 is stored as 3 x 4, so each row carries a fourth, unused entry.
                dMatrix3 r = {sb.r[0], sb.r[1], sb.r[2], 0,       sb.r[3], sb.r[4],
                              sb.r[5], 0,       sb.r[6], sb.r[7], sb.r[8], 0};
                dGeomSetRotation(g, r);
            }
        }
        for (std::size_t i = 0; i < s.boxes.size(); ++i) {
            const QBox& b = s.boxes[i];
            dBodyID body = dBodyCreate(world_);
            dMass m;
            dMassSetBoxTotal(&m, b.mass, b.size.x, b.size.y, b.size.z);
            dBodySetMass(body, &m);
            dBodySetPosition(body, b.pos.x, b.pos.y, b.pos.z);
            const dQuaternion q = {b.q[3], b.q[0], b.q[1], b.q[2]};  // w first
            dBodySetQuaternion(body, q);
            dBodySetLinearVel(body, b.vel.x, b.vel.y, b.vel.z);
            dBodySetAngularVel(body, b.angVel.x, b.angVel.y, b.angVel.z);
            // nearCallback gets the box's surface values through this pointer. It points into
            // scene_.boxes, so that vector must not change while the engine lives. The cast only
            // satisfies the void* parameter; the data is read back as const.
            dBodySetData(body, const_cast<QBox*>(&scene_.boxes[i]));
            dGeomID g = dCreateBox(space_, b.size.x, b.size.y, b.size.z);
            // Once attached, the geometry follows the body, so it needs no pose of its own.
            dGeomSetBody(g, body);
            bodies_.push_back(body);
            drag_ = drag_ || hasDrag(b);
        }
    }
    ~OdeEngine() override {
        // The contact joints go first, while the world they belong to still exists. Destroying the
        // space also frees the geometries in it, and destroying the world frees its bodies.
        dJointGroupDestroy(contacts_);
        dSpaceDestroy(space_);
        dWorldDestroy(world_);
    }
    OdeEngine(const OdeEngine&) = delete;
    OdeEngine& operator=(const OdeEngine&) = delete;

    void step() override {
        if (drag_) {
            // ODE clears the accumulated forces after each step, so drag has to be added anew
            // every time. It is computed from the velocities at the start of the step.
            for (std::size_t i = 0; i < bodies_.size(); ++i) {
                const dReal* v = dBodyGetLinearVel(bodies_[i]);
                const dReal* w = dBodyGetAngularVel(bodies_[i]);
                const V3 f = dragForce(scene_.boxes[i], {v[0], v[1], v[2]});
                const V3 t = dragTorque(scene_.boxes[i], {w[0], w[1], w[2]});
                dBodyAddForce(bodies_[i], f.x, f.y, f.z);
                dBodyAddTorque(bodies_[i], t.x, t.y, t.z);
            }
        }
        // The order matters: collision detection creates this step's contact joints, the solver
        // uses them, and then the group is emptied, since joints left over would go on
        // constraining the bodies at outdated contact points.
        dSpaceCollide(space_, this, &nearCallback);
        dWorldQuickStep(world_, kDt);
        dJointGroupEmpty(contacts_);
    }

    void read(std::vector<BodyState>& out) const override {
        out.resize(bodies_.size());
        for (std::size_t i = 0; i < bodies_.size(); ++i) {
            const dReal* p = dBodyGetPosition(bodies_[i]);
            const dReal* r = dBodyGetRotation(bodies_[i]);  // 3 x 4, row major
            const dReal* v = dBodyGetLinearVel(bodies_[i]);
            const dReal* w = dBodyGetAngularVel(bodies_[i]);
            BodyState& s = out[i];
            s.p = {p[0], p[1], p[2]};
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 3; ++c) s.r[3 * row + c] = r[4 * row + c];
            s.v = {v[0], v[1], v[2]};
            s.w = {w[0], w[1], w[2]};
        }
    }

    void massProperties(std::vector<double>& mass, std::vector<double>& inertia) const override {
        peerMassProperties(scene_, mass, inertia);
    }

private:
    // Called by dSpaceCollide for pairs of geometries that may touch. If they turn out not to,
    // dCollide returns 0 and no joint is made.
    static void nearCallback(void* data, dGeomID a, dGeomID b) {
        OdeEngine* e = static_cast<OdeEngine*>(data);
        dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
        if (!ba && !bb) return;
        const QBox* qa = ba ? static_cast<const QBox*>(dBodyGetData(ba)) : nullptr;
        const QBox* qb = bb ? static_cast<const QBox*>(dBodyGetData(bb)) : nullptr;
        // For boxes with friction 0.4 and 0.8 mu is 0.6; against the floor the box with 0.4 keeps
        // 0.4.
        double mu, e0;
        if (qa && qb) {
            mu = (qa->friction + qb->friction) * 0.5;
            e0 = (qa->restitution + qb->restitution) * 0.5;
        } else {
            const QBox* q = qa ? qa : qb;
            mu = q->friction;
            e0 = q->restitution;
        }
        constexpr int kMax = 4;
        dContact c[kMax];
        // The contact geometry is embedded in each dContact, so the stride is the size of the
        // whole struct, not of dContactGeom.
        const int n = dCollide(a, b, kMax, &c[0].geom, sizeof(dContact));
        for (int k = 0; k < n; ++k) {
            c[k].surface.mode = dContactApprox1;
            c[k].surface.mu = mu;
            // c is not initialised, and ODE reads the bounce fields only if the mode flag is set,
            // so flag and fields are set together.
            if (e0 > 0.0) {
                c[k].surface.mode |= dContactBounce;
                c[k].surface.bounce = e0;
                c[k].surface.bounce_vel = kBounceSpeed;
            }
            // Created in the contacts_ group, so step() can release all of them with one call. A
            // null body in dJointAttach stands for the static world.
            dJointID j = dJointCreateContact(e->world_, e->contacts_, &c[k]);
            dJointAttach(j, ba, bb);
        }
    }

    // Not owned: step(), massProperties() and the body data all use the scene after construction,
    // so it must outlive the engine.
    const QScene& scene_;
    dWorldID world_;
    dSpaceID space_;
    dJointGroupID contacts_;
    std::vector<dBodyID> bodies_;
    bool drag_ = false;
};

// A check of boxOverlap against ODE's own box-box test (dCollide, up to 8
// points): over every pair within reach, the number of pairs each finds
// overlapping and the largest difference between boxOverlap and the deepest
// point dCollide reports.
struct OverlapCheck {
    int pairs = 0, odePairs = 0;
    double largestDifference = 0.0;
};

inline OverlapCheck checkOverlaps(const std::vector<BodyState>& s, const std::vector<V3>& size) {
    std::vector<dGeomID> g;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without a space or a body the geometries stand alone: their poses can be set directly,
        // and they have to be destroyed by hand below.
        dGeomID b = dCreateBox(nullptr, size[i].x, size[i].y, size[i].z);
        dGeomSetPosition(b, s[i].p.x, s[i].p.y, s[i].p.z);
        const double* r = s[i].r;
        dMatrix3 m = {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0};
        dGeomSetRotation(b, m);
        g.push_back(b);
    }
    OverlapCheck out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            // Half the sum of the two diagonals; with the centres further apart than this the
            // boxes cannot touch in any orientation. For two unit cubes it is 1.73.
            const double reach = (norm(size[i]) + norm(size[j])) / 2;
            if (norm(s[i].p - s[j].p) >= reach) continue;
            const double mine = boxOverlap(s[i], 0.5 * size[i], s[j], 0.5 * size[j]);
            dContactGeom c[8];
            const int n = dCollide(g[i], g[j], 8, c, sizeof(dContactGeom));
            double deepest = 0.0;
            for (int k = 0; k < n; ++k) deepest = std::max(deepest, double(c[k].depth));
            out.pairs += mine > 0.0;
            out.odePairs += n > 0;
            out.largestDifference = std::max(out.largestDifference, std::fabs(mine - deepest));
        }
    }
    for (dGeomID b : g) dGeomDestroy(b);
    return out;
}

// ---- Bullet ----

// The kit's combination of surface values: the mean for two boxes, the box's
// own against static geometry.
inline btScalar combineBullet(const btCollisionObject* a, const btCollisionObject* b,
                              btScalar (btCollisionObject::*get)() const) {
    // Taking the getter as a pointer to member lets friction and restitution share one rule. When
    // one object is static, the result is the other's value.
    if (a->isStaticOrKinematicObject()) return (b->*get)();
    if (b->isStaticOrKinematicObject()) return (a->*get)();
    return ((a->*get)() + (b->*get)()) * btScalar(0.5);
}
inline btScalar bulletFriction(const btCollisionObject* a, const btCollisionObject* b) {
    return combineBullet(a, b, &btCollisionObject::getFriction);
}
inline btScalar bulletRestitution(const btCollisionObject* a, const btCollisionObject* b) {
    return combineBullet(a, b, &btCollisionObject::getRestitution);
}

class BulletEngine final : public Engine {
public:
    explicit BulletEngine(const QScene& s) : scene_(s) {
        // These callbacks are global to Bullet and not part of a world, so they apply to every
        // Bullet world in the process.
        gCalculateCombinedFrictionCallback = &bulletFriction;
        gCalculateCombinedRestitutionCallback = &bulletRestitution;
        world_.setGravity(btVector3(0, -kGravity, 0));
        for (const QStatic& st : s.statics) {
            if (st.kind == QStatic::Plane) {
                btVector3 n(0, 0, 0);
                n[st.axis] = st.side;
                shapes_.push_back(std::make_unique<btStaticPlaneShape>(n, st.side * st.coord));
                add(shapes_.back().get(), btTransform::getIdentity(), 0.0, nullptr);
            } else {
                const SlabBox sb = slabOf(st, kSlabThickness);
                shapes_.push_back(
                    std::make_unique<btBoxShape>(btVector3(sb.half.x, sb.half.y, sb.half.z)));
                const btMatrix3x3 r(sb.r[0], sb.r[1], sb.r[2], sb.r[3], sb.r[4], sb.r[5], sb.r[6],
                                    sb.r[7], sb.r[8]);
                add(shapes_.back().get(),
                    btTransform(r, btVector3(sb.centre.x, sb.centre.y, sb.centre.z)), 0.0, nullptr);
            }
        }
        for (const QBox& b : s.boxes) {
            shapes_.push_back(std::make_unique<btBoxShape>(
                btVector3(b.size.x / 2.0, b.size.y / 2.0, b.size.z / 2.0)));
            const btTransform pose(btQuaternion(b.q[0], b.q[1], b.q[2], b.q[3]),
                                   btVector3(b.pos.x, b.pos.y, b.pos.z));
            // Only scene boxes enter dynamic_, while bodies_ also holds the statics, so index i in
            // dynamic_ matches scene_.boxes[i].
            dynamic_.push_back(add(shapes_.back().get(), pose, b.mass, &b));
            drag_ = drag_ || hasDrag(b);
        }
    }
    ~BulletEngine() override {
        // bodies_ is declared after world_ and is therefore destroyed before it; without the
        // removal the world would still point to freed bodies.
        for (auto& b : bodies_) world_.removeRigidBody(b.get());
    }
    BulletEngine(const BulletEngine&) = delete;
    BulletEngine& operator=(const BulletEngine&) = delete;

    void step() override {
        if (drag_) {
            for (std::size_t i = 0; i < dynamic_.size(); ++i) {
                btRigidBody* b = dynamic_[i];
                const btVector3& v = b->getLinearVelocity();
                const btVector3& w = b->getAngularVelocity();
                const V3 f = dragForce(scene_.boxes[i], {v.x(), v.y(), v.z()});
                const V3 t = dragTorque(scene_.boxes[i], {w.x(), w.y(), w.z()});
                b->applyCentralForce(btVector3(f.x, f.y, f.z));
                b->applyTorque(btVector3(t.x, t.y, t.z));
            }
        }
        // At most one substep of exactly kDt, so each call advances one full step, with no time
        // left over to interpolate.
        world_.stepSimulation(kDt, 1, kDt);  // forces are cleared after the step
    }

    void read(std::vector<BodyState>& out) const override {
        out.resize(dynamic_.size());
        for (std::size_t i = 0; i < dynamic_.size(); ++i) {
            const btRigidBody* b = dynamic_[i];
            const btTransform& t = b->getWorldTransform();
            BodyState& s = out[i];
            s.p = {t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z()};
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 3; ++c) s.r[3 * row + c] = t.getBasis()[row][c];
            const btVector3& v = b->getLinearVelocity();
            const btVector3& w = b->getAngularVelocity();
            s.v = {v.x(), v.y(), v.z()};
            s.w = {w.x(), w.y(), w.z()};
        }
    }

    void massProperties(std::vector<double>& mass, std::vector<double>& inertia) const override {
        peerMassProperties(scene_, mass, inertia);
    }

private:
    btRigidBody* add(btCollisionShape* shape, const btTransform& pose, double mass,
                     const QBox* box) {
        btVector3 inertia(0, 0, 0);
        // Bullet treats mass 0 as static, and the inertia stays zero with it.
        if (mass > 0.0) shape->calculateLocalInertia(mass, inertia);
        motions_.push_back(std::make_unique<btDefaultMotionState>(pose));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions_.back().get(), shape, inertia);
        // In a contact with a box the values given to a static body have no effect, because
        // combineBullet takes the box's value there.
        info.m_friction = box ? box->friction : kFriction;
        info.m_restitution = box ? box->restitution : 0.0;
        bodies_.push_back(std::make_unique<btRigidBody>(info));
        btRigidBody* b = bodies_.back().get();
        if (box) {
            b->setLinearVelocity(btVector3(box->vel.x, box->vel.y, box->vel.z));
            b->setAngularVelocity(btVector3(box->angVel.x, box->angVel.y, box->angVel.z));
        }
        b->setActivationState(DISABLE_DEACTIVATION);
        world_.addRigidBody(b);
        return b;
    }

    const QScene& scene_;
    btDefaultCollisionConfiguration config_;
    btCollisionDispatcher dispatcher_{&config_};
    btDbvtBroadphase broadphase_;
    btSequentialImpulseConstraintSolver solver_;
    // Declared after the four objects whose addresses it is given: members are constructed in
    // declaration order and destroyed in reverse.
    btDiscreteDynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &config_};
    std::vector<std::unique_ptr<btCollisionShape>> shapes_;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions_;
    std::vector<std::unique_ptr<btRigidBody>> bodies_;
    std::vector<btRigidBody*> dynamic_;
    bool drag_ = false;
};

// ---- the host kit ----

// The demo's pour as a QScene for the peers: its boxes and static geometry
// read back from the kit's scene.
inline QScene pour(int boxes) {
    // KitEngine calls makeDemoScene with the same two values. They must agree, or the peers would
    // start from another scene than the kit.
    const torvik::kit::Scene k = torvik::kit::makeDemoScene({boxes, 1});
    QScene s;
    s.name = "pour_" + std::to_string(boxes);
    s.kind = Kind::Pour;
    s.demoBoxes = boxes;
    for (const torvik::kit::StaticShape& st : k.statics()) {
        QStatic q;
        if (st.kind == torvik::kit::ShapeKind::Plane) {
            q.kind = QStatic::Plane;
            q.axis = st.axis;
            q.side = st.side;
            q.coord = st.coord;
        } else {
            q.kind = QStatic::Rect;
            for (int c = 0; c < 4; ++c)
                q.corners[c] = {st.corners[c].x, st.corners[c].y, st.corners[c].z};
            // A plate stores its orientation as axis and sign: axis 1 with side 1 gives the normal
            // (0, 1, 0). Otherwise the shape's own normal is copied.
            if (st.kind == torvik::kit::ShapeKind::Plate) {
                double n[3] = {0, 0, 0};
                n[st.axis] = st.side;
                q.normal = {n[0], n[1], n[2]};
            } else {
                q.normal = {st.normal.x, st.normal.y, st.normal.z};
            }
        }
        s.statics.push_back(q);
    }
    const std::vector<double>& size = k.bodyBoxSize();
    for (int i = 0; i < k.bodyCount(); ++i) {
        QBox b;
        b.size = {size[3 * i], size[3 * i + 1], size[3 * i + 2]};
        b.mass = k.bodyMass()[i];
        const torvik::kit::BodyId id = k.idOf(i);
        const torvik::kit::Vec3 p = k.position(id), v = k.velocity(id), w = k.angularVelocity(id);
        const torvik::kit::Quat o = k.orientation(id);
        b.pos = {p.x, p.y, p.z};
        b.vel = {v.x, v.y, v.z};
        b.angVel = {w.x, w.y, w.z};
        b.q[0] = o.x;
        b.q[1] = o.y;
        b.q[2] = o.z;
        b.q[3] = o.w;
        b.friction = k.bodyFriction()[i];
        b.restitution = k.bodyRestitution()[i];
        b.linearDrag = k.bodyLinearDrag()[i];
        b.quadDrag = k.bodyQuadDrag()[i];
        b.angularDrag = k.bodyAngularDrag()[i];
        s.boxes.push_back(b);
    }
    return s;
}

class KitEngine final : public Engine {
public:
    explicit KitEngine(const QScene& s) {
        torvik::kit::SceneSettings settings;
        settings.sleeping = false;
        if (s.kind == Kind::Pour) {
            // The demo's own scene, built by the kit, sleeping switched off.
            scene_ =
                std::make_unique<torvik::kit::Scene>(torvik::kit::makeDemoScene({s.demoBoxes, 1}));
            // Starts from the demo's own settings so that only sleeping changes; writing back the
            // fresh settings above would replace the demo's other values too.
            settings = scene_->settings();
            settings.sleeping = false;
            scene_->setSettings(settings);
            return;
        }
        settings.gravity = {0.0, -kGravity, 0.0};
        scene_ = std::make_unique<torvik::kit::Scene>(settings);
        for (const QStatic& st : s.statics) {
            if (st.kind == QStatic::Plane) {
                scene_->addPlane(st.coord, st.axis, st.side);
            } else {
                std::array<torvik::kit::Vec3, 4> c;
                for (int k = 0; k < 4; ++k)
                    c[k] = {st.corners[k].x, st.corners[k].y, st.corners[k].z};
                scene_->addQuad(c, {st.normal.x, st.normal.y, st.normal.z});
            }
        }
        // Added in scene order, as run() pairs body i with s.boxes[i].
        for (const QBox& b : s.boxes) {
            torvik::kit::BoxDesc d;
            d.size = {b.size.x, b.size.y, b.size.z};
            d.mass = b.mass;
            d.position = {b.pos.x, b.pos.y, b.pos.z};
            d.orientation = {b.q[0], b.q[1], b.q[2], b.q[3]};
            d.velocity = {b.vel.x, b.vel.y, b.vel.z};
            d.angularVelocity = {b.angVel.x, b.angVel.y, b.angVel.z};
            d.restitution = b.restitution;
            d.friction = b.friction;
            d.linearDrag = b.linearDrag;
            d.quadDrag = b.quadDrag;
            d.angularDrag = b.angularDrag;
            scene_->addBox(d);
        }
    }

    void step() override { scene_->step(kDt); }

    void read(std::vector<BodyState>& out) const override {
        const int n = scene_->bodyCount();
        out.resize(n);
        for (int i = 0; i < n; ++i) {
            const torvik::kit::BodyId id = scene_->idOf(i);
            const torvik::kit::Vec3 p = scene_->position(id), v = scene_->velocity(id),
                                    w = scene_->angularVelocity(id);
            const torvik::kit::Quat o = scene_->orientation(id);
            double q[4] = {o.x, o.y, o.z, o.w};
            const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            // Removes any deviation from unit length before the conversion, so the matrix is a
            // rotation without scaling.
            for (double& c : q) c /= l;
            BodyState& s = out[i];
            s.p = {p.x, p.y, p.z};
            quatToMatrix(q, s.r);
            s.v = {v.x, v.y, v.z};
            s.w = {w.x, w.y, w.z};
        }
    }

    void massProperties(std::vector<double>& mass, std::vector<double>& inertia) const override {
        // The kit's own figures, whereas the peers report those that peerMassProperties derives
        // from the scene.
        mass = scene_->bodyMass();
        inertia = scene_->bodyInertia();
    }

private:
    std::unique_ptr<torvik::kit::Scene> scene_;
};

}  // namespace quality

#endif  // TORVIK_BENCH_QUALITY_ENGINES_HPP
