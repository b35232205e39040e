// The scene's queries done the plain way: every body and every piece of
// static geometry through the same exact tests (query_shapes.hpp), no tree.
#ifndef TORVIK_KIT_TESTS_QUERY_REFERENCE_HPP
#define TORVIK_KIT_TESTS_QUERY_REFERENCE_HPP

#include <algorithm>
#include <optional>
#include <vector>

#include "query_shapes.hpp"
#include "torvik/kit.hpp"

namespace torvik::kit::reference {

inline std::vector<RayHit> rayCastAll(const Scene& s, const Vec3& origin, const Vec3& direction,
                                      double maxDistance, std::uint32_t mask = ~0u) {
    // The name passed here begins the message when the input is refused, and rayCast below goes
    // through this function, so its errors name rayCastAll too.
    const detail::Ray ray = detail::makeRay("rayCastAll", origin, direction, maxDistance);
    std::vector<RayHit> hits;
    for (int i = 0; i < s.bodyCount(); ++i) {
        RayHit h;
        // Layers are bits: a body on layer 4 is found with mask 4 but not with ~4u, and a mask of
        // 0 finds nothing.
        if ((detail::bodyLayer(s.bodyLayers(), i) & mask) != 0 &&
            detail::rayBody(s.arrays(), i, ray, h))
            hits.push_back(h);
    }
    for (std::size_t k = 0; k < s.statics().size(); ++k) {
        RayHit h;
        if ((detail::staticLayer(s.statics()[k]) & mask) != 0 &&
            detail::rayStatic(s.statics()[k], static_cast<int>(k), ray, h))
            hits.push_back(h);
    }
    // Hits were gathered bodies first, then statics. The tests compare the lists item by item, so
    // this order has to match the one Scene::rayCastAll returns.
    std::sort(hits.begin(), hits.end(), detail::hitBefore);
    return hits;
}

inline std::optional<RayHit> rayCast(const Scene& s, const Vec3& origin, const Vec3& direction,
                                     double maxDistance, std::uint32_t mask = ~0u) {
    const std::vector<RayHit> all = rayCastAll(s, origin, direction, maxDistance, mask);
    if (all.empty()) return std::nullopt;
    return all.front();
}

inline std::vector<OverlapHit> overlapBox(const Scene& s, const Vec3& centre, const Vec3& size,
                                          const Quat& q, std::uint32_t mask = ~0u) {
    const detail::QueryBox box = detail::makeQueryBox("overlapBox", centre, size, q);
    std::vector<OverlapHit> out;
    // There is no sort here: bodies come out by rising index, then statics by theirs, and the
    // comparison with the tree relies on that order. In each hit -1 marks the kind that was not
    // met, and the handle stays default, so compare body and shape, not id.
    for (int i = 0; i < s.bodyCount(); ++i)
        if ((detail::bodyLayer(s.bodyLayers(), i) & mask) != 0 &&
            detail::boxTouchesBody(box, s.arrays(), i))
            out.push_back(OverlapHit{i, -1, BodyId{}});
    for (std::size_t k = 0; k < s.statics().size(); ++k)
        if ((detail::staticLayer(s.statics()[k]) & mask) != 0 &&
            detail::boxTouchesStatic(box, s.statics()[k]))
            out.push_back(OverlapHit{-1, static_cast<int>(k), BodyId{}});
    return out;
}

}  // namespace torvik::kit::reference

#endif  // TORVIK_KIT_TESTS_QUERY_REFERENCE_HPP
