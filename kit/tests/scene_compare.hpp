// Bit-for-bit comparison of two scenes, for the tests that step one scene
// two ways (thread counts, copies and moves, snapshots) and expect the same
// bits.
#ifndef TORVIK_KIT_TESTS_SCENE_COMPARE_HPP
#define TORVIK_KIT_TESTS_SCENE_COMPARE_HPP

#include <cstring>
#include <string>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit::test {

template <class T>
bool sameBits(const std::vector<T>& x, const std::vector<T>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
}

// The first body array (by name) in which the two scenes differ, or "".
inline std::string firstArrayDifference(const Scene& x, const Scene& y) {
    const BodyArrays& a = x.arrays();
    const BodyArrays& b = y.arrays();
#define TORVIK_COMPARE(f) \
    if (!sameBits(a.f, b.f)) return #f;
    TORVIK_COMPARE(bodyState)
    TORVIK_COMPARE(bodyDeferCount)
    TORVIK_COMPARE(bodyDeferFlag)
    TORVIK_COMPARE(bodyContactCount)
    TORVIK_COMPARE(bodyContactPosSum)
    TORVIK_COMPARE(bodyNormalSum)
    TORVIK_COMPARE(bodyPushSum)
    TORVIK_COMPARE(bodyLinearDrag)
    TORVIK_COMPARE(bodyQuadDrag)
    TORVIK_COMPARE(bodyAngularDrag)
    TORVIK_COMPARE(bodyPos)
    TORVIK_COMPARE(bodyMass)
    TORVIK_COMPARE(bodyVel)
    TORVIK_COMPARE(bodyQ)
    TORVIK_COMPARE(bodyInvInertia)
    TORVIK_COMPARE(bodyAngVel)
    TORVIK_COMPARE(bodyPrevPos)
    TORVIK_COMPARE(bodyPrevQ)
    TORVIK_COMPARE(bodyLocalVerts)
    TORVIK_COMPARE(bodyVerts)
    TORVIK_COMPARE(bodyBoxSize)
    TORVIK_COMPARE(bodyRadius)
    TORVIK_COMPARE(bodyRestitution)
    TORVIK_COMPARE(bodyFriction)
#undef TORVIK_COMPARE
    if (!sameBits(x.bodyInertia(), y.bodyInertia())) return "bodyInertia";
    return "";
}

// The first contact in which the two scenes' last steps differ, or "":
// pairs, point counts, features, separations and impulses, and with
// `geometry` also the normals and lever arms.
inline std::string firstContactDifference(const Scene& x, const Scene& y, bool geometry) {
    const ContactList& p = x.contacts();
    const ContactList& q = y.contacts();
    if (p.size() != q.size()) return "contact count";
    for (std::size_t k = 0; k < p.size(); ++k) {
        if (p[k].key() != q[k].key() || p[k].pointCount != q[k].pointCount ||
            (geometry && std::memcmp(p[k].normal, q[k].normal, sizeof p[k].normal) != 0))
            return "contact " + std::to_string(k);
        for (int i = 0; i < p[k].pointCount; ++i) {
            const ContactPoint& u = p[k].points[i];
            const ContactPoint& v = q[k].points[i];
            if (u.feature != v.feature ||
                std::memcmp(&u.normalImpulse, &v.normalImpulse, sizeof u.normalImpulse) != 0 ||
                std::memcmp(u.tangentImpulse, v.tangentImpulse, sizeof u.tangentImpulse) != 0 ||
                (geometry && std::memcmp(u.rA, v.rA, sizeof u.rA) != 0) ||
                std::memcmp(&u.separation, &v.separation, sizeof u.separation) != 0)
                return "contact " + std::to_string(k) + " point " + std::to_string(i);
        }
    }
    return "";
}

}  // namespace torvik::kit::test

#endif  // TORVIK_KIT_TESTS_SCENE_COMPARE_HPP
