// addBox: the arrays it fills, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "torvik/kit.hpp"

using torvik::kit::BodyId;
using torvik::kit::BoxDesc;
using torvik::kit::Quat;
using torvik::kit::Scene;
using torvik::kit::Vec3;

namespace {

BoxDesc box246() {
    BoxDesc d;
    d.size = Vec3{2.0, 4.0, 6.0};
    d.mass = 3.0;
    d.position = Vec3{1.0, 2.0, 3.0};
    return d;
}

}  // namespace

TEST(KitBox, CornersSizeRadiusAndInertiaOfAnAxisAlignedBox) {
    Scene s;
    const BodyId id = s.addBox(box246());
    ASSERT_EQ(s.indexOf(id), 0);
    ASSERT_EQ(s.bodyCount(), 1);

    // C0..C3 at z = -c/2 around the face, C4..C7 the same at +c/2.
    const double local[24] = {-1, -2, -3, -1, 2, -3, 1, 2, -3, 1, -2, -3,
                              -1, -2, 3,  -1, 2, 3,  1, 2, 3,  1, -2, 3};
    for (int k = 0; k < 24; ++k) {
        EXPECT_EQ(s.bodyLocalVerts()[k], local[k]) << k;
        EXPECT_EQ(s.bodyVerts()[k], local[k] + (k % 3 == 0 ? 1.0 : k % 3 == 1 ? 2.0 : 3.0)) << k;
    }
    EXPECT_EQ(s.bodyBoxSize(), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(s.bodyRadius()[0], std::sqrt(56.0) / 2);  // half of sqrt(4 + 16 + 36)
    EXPECT_EQ(s.bodyMass()[0], 3.0);

    // m/12 (b^2 + c^2), m/12 (a^2 + c^2), m/12 (a^2 + b^2) = 13, 10, 5.
    const std::vector<double> inertia{13, 0, 0, 0, 10, 0, 0, 0, 5};
    EXPECT_EQ(s.bodyInertia(), inertia);
    const std::vector<double>& inv = s.bodyInvInertia();
    EXPECT_DOUBLE_EQ(inv[0], 1.0 / 13);
    EXPECT_DOUBLE_EQ(inv[4], 1.0 / 10);
    EXPECT_DOUBLE_EQ(inv[8], 1.0 / 5);
    for (int k : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(inv[k], 0.0);

    EXPECT_EQ(s.bodyQ(), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(s.bodyPrevPos(), s.bodyPos());
    EXPECT_EQ(s.bodyState()[0], 0);
}

TEST(KitBox, DensityOrientationAndRestingState) {
    Scene s;
    BoxDesc d = box246();
    d.mass = 0.0;
    d.density = 0.5;  // 0.5 * 48
    d.position = Vec3{0, 0, 0};
    d.orientation = Quat{0, 0, 2, 2};  // 90 degrees about z, not yet unit
    d.velocity = Vec3{1, 2, 3};
    d.resting = true;
    s.addBox(d);
    EXPECT_EQ(s.bodyMass()[0], 24.0);
    const double h = std::sqrt(0.5);
    EXPECT_DOUBLE_EQ(s.bodyQ()[2], h);
    EXPECT_DOUBLE_EQ(s.bodyQ()[3], h);
    // C0 = (-1, -2, -3) turned 90 degrees about z is (2, -1, -3).
    EXPECT_NEAR(s.bodyVerts()[0], 2.0, 1e-12);
    EXPECT_NEAR(s.bodyVerts()[1], -1.0, 1e-12);
    EXPECT_NEAR(s.bodyVerts()[2], -3.0, 1e-12);
    // I = 24/12 diag(16 + 36, 4 + 36, 4 + 16) = diag(104, 80, 40) in the
    // body's axes; turned 90 degrees about z, world x is the body's y.
    EXPECT_EQ(s.bodyInertia()[0], 104.0);
    EXPECT_NEAR(s.bodyInvInertia()[0], 1.0 / 80, 1e-15);
    EXPECT_NEAR(s.bodyInvInertia()[4], 1.0 / 104, 1e-15);
    EXPECT_NEAR(s.bodyInvInertia()[8], 1.0 / 40, 1e-15);
    EXPECT_NEAR(s.bodyInvInertia()[1], 0.0, 1e-15);
    EXPECT_TRUE(s.isResting(s.idOf(0)));
    EXPECT_EQ(s.bodyVel(), (std::vector<double>{0, 0, 0}));
}
