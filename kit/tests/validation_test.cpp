// Invalid input: std::invalid_argument naming the field and the value, and a
// scene left exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

void expectInvalid(const std::function<void()>& f, const std::string& field,
                   const std::string& value) {
    try {
        f();
        ADD_FAILURE() << "no exception for " << field;
    } catch (const std::invalid_argument& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(field), std::string::npos) << m;
        EXPECT_NE(m.find("got " + value), std::string::npos) << m;
    }
}

BodyArrays snapshot(const Scene& s) { return s.arrays(); }

bool same(const BodyArrays& a, const BodyArrays& b) {
    return a.bodyState == b.bodyState && a.bodyPos == b.bodyPos && a.bodyQ == b.bodyQ &&
           a.bodyVel == b.bodyVel && a.bodyAngVel == b.bodyAngVel && a.bodyMass == b.bodyMass &&
           a.bodyInvInertia == b.bodyInvInertia && a.bodyLocalVerts == b.bodyLocalVerts &&
           a.bodyVerts == b.bodyVerts && a.bodyBoxSize == b.bodyBoxSize &&
           a.bodyRadius == b.bodyRadius && a.bodyRestitution == b.bodyRestitution &&
           a.bodyFriction == b.bodyFriction && a.bodyLinearDrag == b.bodyLinearDrag &&
           a.bodyQuadDrag == b.bodyQuadDrag && a.bodyAngularDrag == b.bodyAngularDrag &&
           a.bodyPrevPos == b.bodyPrevPos && a.bodyPrevQ == b.bodyPrevQ &&
           a.bodyDeferCount == b.bodyDeferCount && a.bodyDeferFlag == b.bodyDeferFlag &&
           a.bodyContactCount == b.bodyContactCount && a.bodyPushSum == b.bodyPushSum &&
           a.bodyNormalSum == b.bodyNormalSum && a.bodyContactPosSum == b.bodyContactPosSum;
}

}  // namespace

TEST(KitValidation, BadBoxesAreRefusedAndLeaveTheSceneAsItWas) {
    Scene s;
    s.addBox(BoxDesc{});
    const BodyArrays before = snapshot(s);
    struct Case {
        std::function<void(BoxDesc&)> spoil;
        std::string field, value;
    };
    const Case cases[] = {
        {[](BoxDesc& d) { d.size.x = 0.0; }, "size.x", "0"},
        {[](BoxDesc& d) { d.size.y = -2.0; }, "size.y", "-2"},
        {[](BoxDesc& d) { d.size.z = kNaN; }, "size.z", "nan"},
        {[](BoxDesc& d) { d.size.x = kInf; }, "size.x", "inf"},
        {[](BoxDesc& d) { d.mass = -1.0; }, "mass", "-1"},
        {[](BoxDesc& d) { d.mass = kNaN; }, "mass", "nan"},
        {[](BoxDesc& d) { d.density = 0.0; }, "density", "0"},
        {[](BoxDesc& d) { d.density = -kInf; }, "density", "-inf"},
        {[](BoxDesc& d) { d.position.y = kInf; }, "position.y", "inf"},
        {[](BoxDesc& d) { d.orientation = Quat{0, 0, 0, 0}; }, "orientation", "0"},
        {[](BoxDesc& d) { d.velocity.z = kNaN; }, "velocity.z", "nan"},
        {[](BoxDesc& d) { d.restitution = -0.5; }, "restitution", "-0.5"},
        {[](BoxDesc& d) { d.friction = kNaN; }, "friction", "nan"},
        {[](BoxDesc& d) { d.angularDrag = -1.0; }, "angularDrag", "-1"},
    };
    for (const Case& c : cases) {
        BoxDesc d;
        c.spoil(d);
        expectInvalid([&] { s.addBox(d); }, c.field, c.value);
        EXPECT_EQ(s.bodyCount(), 1) << c.field;
        EXPECT_TRUE(same(before, snapshot(s))) << c.field;
    }
}

TEST(KitValidation, BadGeometryStepsAndSettings) {
    Scene s;
    const std::array<Vec3, 4> quad{Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 1}, Vec3{1, 0, 0}};
    expectInvalid([&] { s.addPlane(0.0, 3, 1); }, "axis", "3");
    expectInvalid([&] { s.addPlane(0.0, -1, 1); }, "axis", "-1");
    expectInvalid([&] { s.addPlane(0.0, 1, 0); }, "side", "0");
    expectInvalid([&] { s.addPlane(0.0, 1, 2); }, "side", "2");
    expectInvalid([&] { s.addPlane(kNaN, 1, 1); }, "coord", "nan");
    expectInvalid([&] { s.addPlate(quad, Vec3{0, 1, 0}, 1, 5); }, "axis", "5");
    expectInvalid([&] { s.addPlate(quad, Vec3{0, 1, 0}, -2, 1); }, "side", "-2");
    expectInvalid([&] { s.addQuad(quad, Vec3{0, 0, 0}); }, "normal", "0");
    std::array<Vec3, 4> bad = quad;
    bad[2].x = kInf;
    expectInvalid([&] { s.addQuad(bad); }, "corners[2].x", "inf");
    EXPECT_TRUE(s.statics().empty());

    expectInvalid([&] { s.step(0.0); }, "dt", "0");
    expectInvalid([&] { s.step(-0.01); }, "dt", "-0.01");
    expectInvalid([&] { s.step(kNaN); }, "dt", "nan");
    expectInvalid([&] { s.step(kInf); }, "dt", "inf");
    EXPECT_EQ(s.stepCount(), 0);

    SceneSettings st;
    st.gravity.y = kNaN;
    expectInvalid([&] { s.setSettings(st); }, "gravity.y", "nan");
    EXPECT_EQ(s.settings().gravity.y, -9.81);
    expectInvalid([&] { s.position(0); }, "body", "0");
}
