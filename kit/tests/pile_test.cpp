// Whole steps: a pile comes to rest on the floor; the pair passes agree.
#include <gtest/gtest.h>

#include <cmath>

#include "torvik/demo_scene.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

// A 3 x 3 x 2 block of boxes dropped, turned a little, onto the floor of a
// small walled yard.
void addPile(Scene& s) {
    for (int k = 0; k < 18; ++k) {
        BoxDesc d;
        // The index k unpacks into a grid: k % 3 picks the column along x, (k / 3) % 3 the row
        // along z and k / 9 the layer. Box 13 is column 1, row 1, layer 1, so it is 0.45 wide and
        // starts at (0, 1.5, 0).
        d.size = Vec3{0.4 + 0.05 * (k % 3), 0.3, 0.35};
        d.density = 500.0;
        d.linearDrag = 1.0;
        d.angularDrag = 1.0;
        d.position = Vec3{-0.6 + 0.6 * (k % 3), 0.8 + 0.7 * (k / 9), -0.6 + 0.6 * ((k / 3) % 3)};
        const double a = 0.1 * (k % 5);
        // The quaternion is not of unit length unless a is 0: for k % 5 = 4, a is 0.4 and the
        // length about 1.09. Boxes 0, 5, 10 and 15 start unturned.
        d.orientation = Quat{std::sin(a), 0.0, std::sin(a / 2), 1.0};
        s.addBox(d);
    }
}

// Takes the body's index, not its BodyId. Each body has 24 numbers in bodyVerts, eight corners of
// x, y, z, so the + 1 picks the height.
double lowestCorner(const Scene& s, int i) {
    double low = 1e300;
    for (int k = 0; k < 8; ++k) low = std::fmin(low, s.bodyVerts()[24 * i + 3 * k + 1]);
    return low;
}

}  // namespace

TEST(KitPile, ComesToRestAboveTheFloorWithNothingLost) {
    for (int variant = 0; variant < 3; ++variant) {
        const bool plane = variant == 1, reset = variant == 2;
        SCOPED_TRACE(variant == 0 ? "quadrilateral floor" : plane ? "plane floor" : "pose reset");
        SceneSettings settings;
        if (reset) settings.worldResponse = WorldResponse::PoseReset;
        Scene s(settings);
        if (plane)
            s.addPlane(0.0, 1, 1);
        else
            s.addQuad({Vec3{-3, 0, -3}, Vec3{-3, 0, 3}, Vec3{3, 0, 3}, Vec3{3, 0, -3}});
        // The two walls close the yard at x = -2 and x = 2 only; along z nothing stops a box.
        s.addQuad({Vec3{-2, 0, -2}, Vec3{-2, 1, -2}, Vec3{-2, 1, 2}, Vec3{-2, 0, 2}},
                  Vec3{1, 0, 0});
        s.addQuad({Vec3{2, 0, -2}, Vec3{2, 0, 2}, Vec3{2, 1, 2}, Vec3{2, 1, -2}}, Vec3{-1, 0, 0});
        addPile(s);
        // The probe is a copy, so its 30 steps, a quarter of a second, leave s at its starting
        // pose for the real run.
        const double energyAtImpact = [&] {
            Scene probe = s;
            for (int k = 0; k < 30; ++k) probe.step(1.0 / 120);
            return probe.kineticEnergy();
        }();
        for (int k = 0; k < 600; ++k) s.step(1.0 / 120);

        // Must come before the corner checks: std::fmin skips NaN, so a body with only NaN corners
        // would report 1e300 and pass as above the floor.
        ASSERT_TRUE(s.allFinite());
        EXPECT_EQ(s.bodyCount(), 18);
        for (int i = 0; i < s.bodyCount(); ++i) {
            const Vec3 p = s.position(s.idOf(i));
            EXPECT_GT(lowestCorner(s, i), -0.02) << i;  // above the floor
            EXPECT_LT(p.y, 1.2) << i;                   // came down
            EXPECT_LT(std::fabs(p.x), 2.0) << i;        // between the walls
            EXPECT_LT(std::fabs(p.z), 3.0) << i;
        }
        EXPECT_LT(s.deepestPenetration(), 0.02);
        // With pose reset the bound is 0, which holds for whatever count comes back, so there the
        // energy limit below is what checks settling.
        EXPECT_GE(s.restingCount(), reset ? 0 : 12);
        EXPECT_LT(s.kineticEnergy(), (reset ? 0.1 : 0.02) * energyAtImpact);
    }
}

TEST(KitPile, DriverAndSweepAndPruneGiveTheSameBits) {
    DemoConfig config;
    config.boxes = 40;
    config.seed = 7;
    Scene a = makeDemoScene(config), b = makeDemoScene(config);
    // Each scene's own settings are read, changed in one field and written back, so the two runs
    // differ in the pair pass alone.
    SceneSettings sa = a.settings(), sb = b.settings();
    sa.pairPass = PairPass::Driver;
    sb.pairPass = PairPass::SweepAndPrune;
    a.setSettings(sa);
    b.setSettings(sb);
    for (int k = 0; k < 240; ++k) {
        a.step(1.0 / 120);
        b.step(1.0 / 120);
    }
    EXPECT_EQ(a.bodyPos(), b.bodyPos());
    EXPECT_EQ(a.bodyQ(), b.bodyQ());
    EXPECT_EQ(a.bodyVel(), b.bodyVel());
    EXPECT_EQ(a.bodyAngVel(), b.bodyAngVel());
    EXPECT_EQ(a.bodyState(), b.bodyState());
}

TEST(KitDemoScene, IsTheSameForTheSameSeed) {
    DemoConfig config;
    config.boxes = 150;  // the column over the ramp and a layer over the pit
    Scene a = makeDemoScene(config), b = makeDemoScene(config);
    EXPECT_EQ(a.bodyCount(), 150);
    EXPECT_EQ(a.bodyPos(), b.bodyPos());
    EXPECT_EQ(a.bodyBoxSize(), b.bodyBoxSize());
    config.seed = 2;
    EXPECT_NE(makeDemoScene(config).bodyBoxSize(), a.bodyBoxSize());
    config.boxes = -1;
    EXPECT_THROW(makeDemoScene(config), std::invalid_argument);
}
