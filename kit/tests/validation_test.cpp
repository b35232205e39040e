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

// Bad values go into the scene's public calls, and the tests check both the exception's text and
// the scene left behind. The pattern is the same throughout: copy the body arrays, make the call
// that must be refused, catch std::invalid_argument, search its message, then compare the arrays
// with the copy. The rows of a case table share one scene, so whatever a refused call left in it
// would also show in the rows after. The last two tests cover the border between refused and
// accepted: drag and damping near the limit for a step length, and quaternions of extreme norm.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Passes only if f throws std::invalid_argument; an exception of another type is not caught here
// and fails the test by escaping. The value is given as the message prints it, so -2.0 is looked
// up as "got -2".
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

// Returns by value on purpose: a reference to the scene's own arrays would follow later changes,
// and comparing it with the scene would prove nothing.
BodyArrays snapshot(const Scene& s) { return s.arrays(); }

bool same(const BodyArrays& a, const BodyArrays& b) {
    // Compares with == and no tolerance, since a refused call may not alter even the last digit.
    // The members are listed by hand, so an array added to BodyArrays goes unchecked until it is
    // added here as well.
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
    // One valid box first, so that the arrays have content a refused call could disturb.
    s.addBox(BoxDesc{});
    const BodyArrays before = snapshot(s);
    struct Case {
        std::function<void(BoxDesc&)> spoil;
        std::string field, value;
    };
    // A NaN makes every ordered comparison false, so a check written as x <= 0 would let it
    // through; that is why NaN has rows of its own beside zero, negative and infinite values.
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
        {[](BoxDesc& d) {
             // All zero is the one finite quaternion that has no direction to normalise, so it
             // cannot be turned into a rotation.
             d.orientation = Quat{0, 0, 0, 0};
         },
         "orientation", "0"},
        {[](BoxDesc& d) { d.velocity.z = kNaN; }, "velocity.z", "nan"},
        {[](BoxDesc& d) { d.restitution = -0.5; }, "restitution", "-0.5"},
        {[](BoxDesc& d) { d.friction = kNaN; }, "friction", "nan"},
        {[](BoxDesc& d) { d.angularDrag = -1.0; }, "angularDrag", "-1"},
    };
    for (const Case& c : cases) {
        // A fresh default box for each row, so the spoiled field is the only bad one and the
        // message must be about it.
        BoxDesc d;
        c.spoil(d);
        expectInvalid([&] { s.addBox(d); }, c.field, c.value);
        EXPECT_EQ(s.bodyCount(), 1) << c.field;
        EXPECT_TRUE(same(before, snapshot(s))) << c.field;
    }
}

// Each call is refused with a message naming what the caller passed, and
// leaves the scene (bodies, geometry, settings, clock) exactly as it was.
TEST(KitValidation, RefusalsNameTheCallersFieldAndChangeNothing) {
    const std::array<Vec3, 4> quad{Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 1}, Vec3{1, 0, 0}};
    // Four points along the x axis: each is finite and they are distinct, but the cross product of
    // any two edges is zero, so they give neither an area nor a normal.
    const std::array<Vec3, 4> line{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{3, 0, 0}};
    std::array<Vec3, 4> infCorner = quad;
    infCorner[2].x = kInf;
    // Wraps a change to one BoxDesc field into a call on a scene. The inner lambda holds the
    // function pointer by value, so it stays valid after box returns; a spoil lambda must capture
    // nothing to convert to that pointer.
    auto box = [](void (*spoil)(BoxDesc&)) {
        return [spoil](Scene& s) {
            BoxDesc d;
            spoil(d);
            s.addBox(d);
        };
    };
    // Starts from the scene's current settings, so the spoiled field is the only difference
    // between what is passed and what is in force.
    auto settings = [](void (*spoil)(SceneSettings&)) {
        return [spoil](Scene& s) {
            SceneSettings st = s.settings();
            spoil(st);
            s.setSettings(st);
        };
    };
    struct Case {
        std::function<void(Scene&)> call;
        std::string message;
    };
    // Some rows are finite and positive in themselves and fail only in what is derived from them:
    // a unit cube of mass m has inverse inertia 6 / m, which for 1e-310 would be 6e310, past the
    // largest double of about 1.8e308.
    const Case cases[] = {
        {[](Scene& s) { s.addPlane(0.0, 3, 1); }, "axis must be 0, 1 or 2, got 3"},
        {[](Scene& s) { s.addPlane(0.0, 1, 0); }, "side must be +1 or -1, got 0"},
        {[](Scene& s) { s.addPlane(kNaN, 1, 1); }, "coord must be finite, got nan"},
        {[&](Scene& s) {
             // addPlate takes side before axis, the reverse of addPlane, so the 5 here is the
             // axis.
             s.addPlate(quad, Vec3{0, 1, 0}, 1, 5);
         },
         "axis must be 0, 1 or 2, got 5"},
        {[&](Scene& s) {
             s.addPlate(quad, Vec3{0, 1, 0}, -2, 1);
         },
         "side must be +1 or -1, got -2"},
        {[&](Scene& s) {
             s.addPlate(quad, Vec3{0, 0, 0}, 1, 1);
         },
         "addPlate: normal (0, 0, 0) must have a nonzero finite length"},
        {[&](Scene& s) {
             // The NaN must be reported by component, not as a normal of bad length as in the row
             // above.
             s.addPlate(quad, Vec3{0, kNaN, 0}, 1, 1);
         },
         "normal.y must be finite, got nan"},
        {[&](Scene& s) {
             s.addPlate(line, Vec3{0, 1, 0}, 1, 1);
         },
         "addPlate: corners span no area"},
        {[&](Scene& s) {
             s.addQuad(quad, Vec3{0, 0, 0});
         },
         "addQuad: normal (0, 0, 0) must have a nonzero finite length"},
        {[&](Scene& s) {
             // Giving a valid normal does not excuse the corners: they are checked for area with
             // and without one.
             s.addQuad(line, Vec3{0, 1, 0});
         },
         "addQuad: corners span no area"},
        {[&](Scene& s) { s.addQuad(line); }, "addQuad: corners span no area"},
        {[&](Scene& s) { s.addQuad(infCorner); }, "corners[2].x must be finite, got inf"},
        {box([](BoxDesc& d) { d.restitution = 5.0; }), "restitution must be from 0 to 1, got 5"},
        {box([](BoxDesc& d) { d.restitution = -0.5; }),
         "restitution must be from 0 to 1, got -0.5"},
        {box([](BoxDesc& d) { d.mass = 1e300; }),
         "mass 1e+300 with size (1, 1, 1) is too large: the inertia overflows"},
        {box([](BoxDesc& d) { d.mass = 1e-310; }),
         "mass 1e-310 with size (1, 1, 1) is too small: the inverse inertia overflows"},
        {box([](BoxDesc& d) {
             // Size and density are each finite, but the mass would be 1e300 * 1e10 = 1e310,
             // beyond a double.
             d.density = 1e300, d.size = {1e10, 1, 1};
         }),
         "density 1e+300 is too large for size (1e+10, 1, 1): the mass overflows"},
        {box([](BoxDesc& d) {
             // Here the volume alone overflows, at 1e600, with the density left at its default of
             // 1.
             d.size = {1e200, 1e200, 1e200};
         }),
         "density 1 is too large for size (1e+200, 1e+200, 1e+200): the mass overflows"},
        {box([](BoxDesc& d) {
             d.velocity = {1e200, 0, 0};
         }),
         "velocity (1e+200, 0, 0) is too fast: above 100000 m/s"},
        {box([](BoxDesc& d) {
             d.angularVelocity = {0, 0, -2e5};
         }),
         "angularVelocity (0, 0, -200000) is too fast"},
        {box([](BoxDesc& d) {
             d.orientation = Quat{0, 0, 0, 0};
         }),
         "orientation must not be all zero"},
        {[](Scene& s) {
             s.setVelocity(s.idOf(0), Vec3{0, 3e5, 0});
         },
         "setVelocity: velocity (0, 300000, 0) is too fast"},
        {[](Scene& s) {
             s.setAngularVelocity(s.idOf(0), Vec3{kNaN, 0, 0});
         },
         "angularVelocity.x must be finite, got nan"},
        {[](Scene& s) { s.step(0.0); }, "dt must be positive and finite, got 0"},
        {[](Scene& s) { s.step(kNaN); }, "dt must be positive and finite, got nan"},
        {[](Scene& s) { s.step(kInf); }, "dt must be positive and finite, got inf"},
        {[](Scene& s) { s.step(1e300); }, "dt 1e+300 is too long: at most 1 s"},
        {settings([](SceneSettings& st) { st.gravity.y = kNaN; }),
         "gravity.y must be finite, got nan"},
        {settings([](SceneSettings& st) { st.substeps = 0; }),
         "substeps must be from 1 to 1000, got 0"},
        {settings([](SceneSettings& st) { st.velocityIterations = -1; }),
         "velocityIterations must be from 1 to 1000, got -1"},
        {settings([](SceneSettings& st) { st.contactHertz = kInf; }),
         "contactHertz must be finite and >= 0, got inf"},
        {settings([](SceneSettings& st) { st.speculativeDistance = -0.1; }),
         "speculativeDistance must be finite and >= 0, got -0.1"},
        {[](Scene& s) { s.reserve(-1); }, "reserve: bodies must be from 0 to 16777216, got -1"},
        {[](Scene& s) { s.reserve(2147483647); },
         "reserve: bodies must be from 0 to 16777216, got 2.14748365e+09"},
        {settings([](SceneSettings& st) { st.gravity.y = -1e200; }),
         "gravity (0, -1e+200, 0) is too fast: above 100000 m/s^2"},
        {settings([](SceneSettings& st) { st.velocityIterations = 0; }),
         "velocityIterations must be from 1 to 1000, got 0"},
        {settings([](SceneSettings& st) { st.stepper = static_cast<Stepper>(7); }),
         "stepper must be Stepper::Solver or Stepper::Drivers, got 7"},
        {settings([](SceneSettings& st) { st.pairPass = static_cast<PairPass>(-1); }),
         "pairPass must be PairPass::Driver, SweepAndPrune or Auto, got -1"},
        {settings([](SceneSettings& st) { st.worldResponse = static_cast<WorldResponse>(2); }),
         "worldResponse must be WorldResponse::Friction or PoseReset, got 2"},
        {settings([](SceneSettings& st) { st.quadProbe = static_cast<QuadProbe>(9); }),
         "quadProbe must be QuadProbe::FromCentre or FromLastPose, got 9"},
        {[](Scene& s) { s.position(s.idOf(7)); }, "idOf: index is not a body index, got 7"},
    };
    Scene s;
    s.addPlane(0.0, 1, 1);
    BoxDesc d;
    d.position = {0, 2, 0};
    s.addBox(d);
    // One step puts the box in motion and the step count above zero, so a refused step that still
    // moved the body or advanced the clock would show.
    s.step(1.0 / 60);
    const BodyArrays before = snapshot(s);
    const std::size_t shapes = s.statics().size();
    const std::int64_t steps = s.stepCount();
    for (const Case& c : cases) {
        try {
            c.call(s);
            ADD_FAILURE() << "accepted; expected: " << c.message;
        } catch (const std::invalid_argument& e) {
            // The expected text need only occur within the message, so a row may leave out the
            // prefix or the ending.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << "\n  expected: " << c.message;
        }
        EXPECT_TRUE(same(before, snapshot(s))) << c.message;
        EXPECT_EQ(s.statics().size(), shapes) << c.message;
        EXPECT_EQ(s.stepCount(), steps) << c.message;
        // Gravity and substeps stand for the settings here; both are spoiled by rows of the table.
        EXPECT_EQ(s.settings().gravity.y, -9.81) << c.message;
        EXPECT_EQ(s.settings().substeps, SceneSettings{}.substeps) << c.message;
    }
}

// The drivers' step integrates drag and rolling resistance explicitly over
// the whole step; where that would grow the motion the step is refused.
TEST(KitValidation, DriversStepRefusesDragItCannotIntegrate) {
    SceneSettings st;
    st.stepper = Stepper::Drivers;
    Scene s(st);
    BoxDesc d;
    d.mass = 1.0;
    // An explicit step multiplies the velocity by 1 - drag * dt / mass. At 1/120 s that is 1 - 300
    // / 120 = -1.5, so the motion would reverse and grow; at 1/240 s it is -0.25, and the motion
    // dies away.
    d.linearDrag = 300.0;  // 2 m / dt = 240 at 120 Hz
    s.addBox(d);
    const BodyArrays before = snapshot(s);
    try {
        s.step(1.0 / 120);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("linearDrag 300 of body 0 is too strong for dt"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("at most 2 * mass / dt = 240"), std::string::npos)
            << e.what();
    }
    // The refusal has to come before any body is integrated.
    EXPECT_TRUE(same(before, snapshot(s)));
    s.step(1.0 / 240);  // within the limit at a shorter step

    // This scene has no floor, so the refusal below cannot depend on an actual contact.
    Scene pole(st);
    BoxDesc p;
    p.size = {0.1, 0.1, 2.0};
    pole.addBox(p);
    EXPECT_THROW(pole.step(1.0 / 120), std::invalid_argument);  // damping 3, limit 1.79
    SceneSettings calm = st;
    // 1.5 lies under the limit of 1.79, so the same pole now passes at the same dt.
    calm.contactSpinDamping = 1.5;
    pole.setSettings(calm);
    EXPECT_NO_THROW(pole.step(1.0 / 120));
}

// Orientations of any finite nonzero norm are accepted and normalised.
TEST(KitValidation, OrientationsOfAnyNormAreNormalised) {
    // Squaring 1e200 overflows a double and squaring 1e-200 gives zero, so a norm taken as a plain
    // root of the sum of squares would fail at both ends.
    for (double scale : {1e-200, 1e-20, 1.0, 3.0, 1e20, 1e200}) {
        Scene s;
        BoxDesc d;
        // 0.6 and 0.8 already form a unit pair (0.36 + 0.64 = 1), so the expected result is the
        // same at every scale.
        d.orientation = Quat{0.0, scale * 0.6, 0.0, scale * 0.8};
        s.addBox(d);
        const Quat q = s.orientation(s.idOf(0));
        // 1e-15 is about nine units in the last place of a double between 0.5 and 1, which leaves
        // room for rounding only.
        EXPECT_NEAR(q.y, 0.6, 1e-15) << scale;
        EXPECT_NEAR(q.w, 0.8, 1e-15) << scale;
    }
}
