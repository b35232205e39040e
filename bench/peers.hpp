// The peer engines: ODE and Bullet set up for the benchmark inputs.
#ifndef TORVIK_BENCH_PEERS_HPP
#define TORVIK_BENCH_PEERS_HPP

#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <btBulletCollisionCommon.h>
#include <ode/ode.h>

#include <memory>
#include <vector>

#include "common.hpp"

namespace bench {

inline void odeInit() {
    static const bool done = [] {
        dInitODE2(0);
        return true;
    }();
    (void)done;
}

// ODE box geoms, one per box, outside any space.
struct OdeBox {
    dGeomID g = nullptr;
    explicit OdeBox(const Box& b) {
        odeInit();
        g = dCreateBox(nullptr, b.size[0], b.size[1], b.size[2]);
        dGeomSetPosition(g, b.centre[0], b.centre[1], b.centre[2]);
        const dQuaternion q = {b.q[3], b.q[0], b.q[1], b.q[2]};  // w first
        dGeomSetQuaternion(g, q);
    }
    ~OdeBox() {
        if (g) dGeomDestroy(g);
    }
    OdeBox(const OdeBox&) = delete;
    OdeBox& operator=(const OdeBox&) = delete;
};

inline btTransform btPose(const Box& b) {
    return btTransform(btQuaternion(b.q[0], b.q[1], b.q[2], b.q[3]),
                       btVector3(b.centre[0], b.centre[1], b.centre[2]));
}

// Counts the contact points Bullet's box-box detector reports.
struct BtCount : btDiscreteCollisionDetectorInterface::Result {
    int count = 0;
    void setShapeIdentifiersA(int, int) override {}
    void setShapeIdentifiersB(int, int) override {}
    void addContactPoint(const btVector3&, const btVector3&, btScalar) override { ++count; }
};

struct BtBox {
    btBoxShape shape;
    btTransform pose;
    explicit BtBox(const Box& b)
        : shape(btVector3(b.size[0] / 2.0, b.size[1] / 2.0, b.size[2] / 2.0)), pose(btPose(b)) {}
};

// Up to this many contact points per pair from ODE (Bullet's detector keeps 4).
constexpr int kOdeMaxContacts = 4;

inline int odeContacts(dGeomID a, dGeomID b) {
    dContactGeom c[kOdeMaxContacts];
    return dCollide(a, b, kOdeMaxContacts, c, sizeof(dContactGeom));
}

inline int bulletContacts(BtBox& a, BtBox& b) {
    btBoxBoxDetector det(&a.shape, &b.shape);
    btDiscreteCollisionDetectorInterface::ClosestPointInput in;
    in.m_transformA = a.pose;
    in.m_transformB = b.pose;
    BtCount out;
    det.getClosestPoints(in, out, nullptr, false);
    return out.count;
}

}  // namespace bench

#endif  // TORVIK_BENCH_PEERS_HPP
