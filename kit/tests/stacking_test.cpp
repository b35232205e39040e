// Boxes resting on the floor and landing on it, where the soft contact and the
// order of a manifold's points show: a small box at a coarse step rests no
// deeper than 5% of its edge, on every kind of floor; a cube let go flat
// bounces straight up, without sliding or turning, whatever its height,
// restitution, size and step; tall stacks and heavy boxes on light ones
// stand. Sleeping off, friction 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::kit {
namespace {

constexpr double kPi = 3.14159265358979323846;

double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Scene awakeScene() {
    SceneSettings st;
    st.sleeping = false;
    return Scene(st);
}

// A floor's top face at y = 0. A static box floor takes the given
// restitution (a pair of boxes bounces with the mean of theirs); the static
// shapes have none of their own (the box's is the pair's).
struct Floor {
    const char* name;
    std::function<void(Scene&, double restitution)> add;
};

const Floor kFloors[] = {
    {"plane", [](Scene& s, double) { s.addPlane(0.0, 1, 1); }},
    {"static box",
     [](Scene& s, double restitution) {
         BoxDesc d;
         d.size = {4.0, 0.2, 4.0};
         d.position = {0.0, -0.1, 0.0};
         d.motion = Motion::Static;
         d.restitution = restitution;
         s.addBox(d);
     }},
    {"quadrilateral",
     [](Scene& s, double) {
         s.addQuad({Vec3{-2, 0, -2}, Vec3{-2, 0, 2}, Vec3{2, 0, 2}, Vec3{2, 0, -2}}, {0, 1, 0});
     }},
    {"plate",
     [](Scene& s, double) {
         s.addPlate({Vec3{-2, 0, -2}, Vec3{2, 0, -2}, Vec3{2, 0, 2}, Vec3{-2, 0, 2}}, {0, 1, 0}, 1,
                    1);
     }},
};

// The soft contact's spring is the same for every size of box and capped by
// the sub-step rate, so at dt 1/30 it would hold a box's own weight about
// 0.18 mm deep: 18% of a 1 mm cube. Against static geometry it is stiffened
// until the weight sinks the box no deeper than its slop.
TEST(Stacking, SmallCubesRestShallowAtACoarseStep) {
    for (const Floor& f : kFloors) {
        for (const double edge : {0.001, 0.002, 0.005}) {
            for (const double dt : {1.0 / 30, 1.0 / 60}) {
                Scene s = awakeScene();
                f.add(s, BoxDesc{}.restitution);
                BoxDesc d;
                d.size = {edge, edge, edge};
                d.density = 1000.0;
                d.position = {0.0, 0.51 * edge, 0.0};
                const BodyId b = s.addBox(d);
                for (int k = 0; k < static_cast<int>(5.0 / dt); ++k) s.step(dt);
                const std::string what = std::string(f.name) + ", " + std::to_string(edge) +
                                         " m at dt 1/" + std::to_string(std::lround(1.0 / dt));
                EXPECT_GT(s.position(b).y, 0.45 * edge) << what;
                EXPECT_LE(s.deepestPenetration(), 0.05 * edge) << what;
                EXPECT_LT(length(s.velocity(b)), 0.01 * edge / dt) << what;
            }
        }
    }
}

// A cube let go flat onto a floor: the four points of its face meet the floor
// at once and must answer together. Solved one after another, each with its
// friction, the first point's friction answers a turn the later points'
// normals take back, and the cube left its first bounce sliding at 0.3 m/s
// and turning (up to 116 degrees for a 5 cm cube); now about 0.001 m/s from
// 1 m at 60 Hz. On a static box, a quadrilateral or a plate, still in the
// air, it met the floor by an edge pair whose axis lies a hair off the
// face's normal, one point at a corner, and left spinning at up to 3 rad/s.
TEST(Stacking, ACubeLetGoFlatBouncesStraightUp) {
    struct Drop {
        double height, restitution, edge, dt;
    };
    const Drop drops[] = {
        {1.0, 0.5, 1.0, 1.0 / 60}, {0.5, 0.5, 1.0, 1.0 / 60},  {2.0, 0.8, 1.0, 1.0 / 60},
        {1.0, 0.5, 0.2, 1.0 / 60}, {1.0, 0.5, 0.05, 1.0 / 60}, {1.0, 0.5, 1.0, 1.0 / 120},
        {1.0, 0.3, 1.0, 1.0 / 30},
    };
    for (const Floor& f : kFloors) {
        for (const Drop& c : drops) {
            Scene s = awakeScene();
            f.add(s, c.restitution);  // the pair bounces with the cube's restitution
            BoxDesc d;
            d.size = {c.edge, c.edge, c.edge};
            d.mass = 1.0;
            d.restitution = c.restitution;
            d.position = {0.0, 0.5 * c.edge + c.height, 0.0};
            const BodyId b = s.addBox(d);
            double sideways = 0.0, spin = 0.0, highest = 0.0;
            bool landed = false;
            for (int k = 0; k < static_cast<int>(3.0 / c.dt); ++k) {
                s.step(c.dt);
                const Vec3 v = s.velocity(b);
                sideways = std::fmax(sideways, std::hypot(v.x, v.z));
                spin = std::fmax(spin, length(s.angularVelocity(b)));
                landed = landed || v.y > 0.0;
                if (landed) highest = std::fmax(highest, s.position(b).y - 0.5 * c.edge);
            }
            const std::string what = std::string(f.name) + ", from " + std::to_string(c.height) +
                                     " m, e " + std::to_string(c.restitution) + ", edge " +
                                     std::to_string(c.edge) + ", dt 1/" +
                                     std::to_string(std::lround(1.0 / c.dt));
            // It did bounce, and came down flat again.
            EXPECT_GT(highest, 0.5 * c.restitution * c.restitution * c.height) << what;
            EXPECT_LT(sideways, 0.1) << what;
            EXPECT_LT(spin * c.edge, 0.15) << what;  // the speed of its corners about the centre
            const Quat q = s.orientation(b);
            const double tiltDeg = 2.0 * std::acos(std::fmin(1.0, std::fabs(q.w))) * 180.0 / kPi;
            EXPECT_LT(tiltDeg, 3.0) << what;
        }
    }
}

// Stacks of boxes, each resting on the one below, stand for 10 s at 60 Hz:
// tall ones of equal cubes, whose weight the passes alone hand down one box
// a pass, and ones heavier toward the top (up to 1000 times the box below,
// and a 1000 kg cube on a plate 5 cm thin of 10 g), which the passes alone let
// sink through or topple. Every box ends where it began: the top no more
// than 1 cm lower, none moved sideways by 5 cm or more, all at rest.
TEST(Stacking, TallAndTopHeavyStacksStand) {
    struct Column {
        int levels;
        double ratio;               // each box's mass over the one's below
        double lowestHeight = 1.0;  // the lowest box's height (the others are cubes)
    };
    const Column columns[] = {
        {2, 1.0}, {2, 1000.0}, {2, 1000.0, 0.05}, {3, 30.0}, {4, 10.0},
        {6, 3.0}, {10, 1.0},   {20, 1.0},         {30, 1.0},
    };
    for (const Column& c : columns) {
        Scene s = awakeScene();
        s.addPlane(0.0, 1, 1);
        std::vector<BodyId> boxes;
        std::vector<Vec3> start;
        double y = 0.0, mass = c.lowestHeight == 1.0 ? 1.0 : 0.01;
        for (int k = 0; k < c.levels; ++k) {
            BoxDesc d;
            const double height = k == 0 ? c.lowestHeight : 1.0;
            d.size = {1.0, height, 1.0};
            d.mass = mass;
            d.restitution = 0.0;
            d.position = {0.0, y + 0.5 * height, 0.0};
            boxes.push_back(s.addBox(d));
            start.push_back(d.position);
            y += height;
            mass = k == 0 && c.lowestHeight != 1.0 ? 1000.0 : mass * c.ratio;
        }
        for (int k = 0; k < 600; ++k) s.step(1.0 / 60);
        const std::string what = std::to_string(c.levels) +
                                 " levels, 1:" + std::to_string(c.ratio) + ", lowest " +
                                 std::to_string(c.lowestHeight) + " high";
        EXPECT_GT(s.position(boxes.back()).y, start.back().y - 0.01) << what;
        EXPECT_LT(s.position(boxes.back()).y, start.back().y + 0.01) << what;
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            const Vec3 p = s.position(boxes[k]);
            EXPECT_LT(std::hypot(p.x - start[k].x, p.z - start[k].z), 0.05)
                << what << ", box " << k;
            EXPECT_LT(length(s.velocity(boxes[k])), 0.01) << what << ", box " << k;
        }
    }
}

}  // namespace
}  // namespace torvik::kit
