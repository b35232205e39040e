// Snapshots: a scene saved at step k and loaded continues exactly as the
// scene it was saved from (every array, the contacts, the sleep state, on
// any number of threads), the bytes survive a round trip, and buffers that
// are truncated, damaged, foreign, of another version or crafted to pass
// the checksum are refused with std::invalid_argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene_compare.hpp"
#include "snapshot_format.hpp"
#include "torvik/kit.hpp"

using namespace torvik::kit;

namespace {

// The first piece of state in which the two scenes differ, or "".
std::string firstDifference(const Scene& x, const Scene& y) {
    const std::string arrays = torvik::kit::test::firstArrayDifference(x, y);
    if (!arrays.empty()) return arrays;
    const std::string contacts = torvik::kit::test::firstContactDifference(x, y, false);
    if (!contacts.empty()) return contacts;
    if (x.stepCount() != y.stepCount()) return "stepCount";
    const double tx = x.time(), ty = y.time();
    if (std::memcmp(&tx, &ty, sizeof tx) != 0) return "time";
    return "";
}

// A pile falling onto a floor and a ramp (a quadrilateral) beside a wall (a
// plate), large enough for the threads to split it.
Scene pile(Stepper stepper, int boxes, std::uint64_t seed) {
    SceneSettings st;
    st.stepper = stepper;
    st.threadsFromBodies = 0;
    st.parallelSolveAbove = 64;
    st.threads = 1;
    Scene s(st);
    s.addPlane(0.0, 1, +1);
    s.addQuad({Vec3{-4, 0.0, -2}, Vec3{-4, 0.0, 2}, Vec3{-1, 1.5, 2}, Vec3{-1, 1.5, -2}});
    s.addPlate({Vec3{3, 0, -3}, Vec3{3, 3, -3}, Vec3{3, 3, 3}, Vec3{3, 0, 3}}, Vec3{-1, 0, 0}, -1,
               0);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < boxes; ++i) {
        BoxDesc d;
        d.size = {0.3 + 0.2 * (u(rng) + 1), 0.3 + 0.2 * (u(rng) + 1), 0.3 + 0.2 * (u(rng) + 1)};
        d.density = 400.0;
        d.position = {1.2 * u(rng), 0.5 + 0.55 * i / 4.0, 1.2 * u(rng)};
        d.orientation = {0.2 * u(rng), 0.2 * u(rng), 0.2 * u(rng), 1.0};
        d.velocity = {0.5 * u(rng), 0.0, 0.5 * u(rng)};
        s.addBox(d);
    }
    return s;
}

std::string loadError(const std::vector<std::uint8_t>& b) {
    try {
        Scene::load(b.data(), b.size());
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Writes the checksum of a changed payload into the header.
void reseal(std::vector<std::uint8_t>& b) {
    const std::size_t h = torvik::kit::detail::kSnapshotHeaderBytes;
    std::uint64_t c = torvik::kit::detail::snapshotChecksum(b.data() + h, b.size() - h);
    for (int k = 0; k < 8; ++k, c >>= 8)
        b[torvik::kit::detail::kSnapshotChecksumAt + k] = static_cast<std::uint8_t>(c);
}

std::size_t findTag(const std::vector<std::uint8_t>& b, const char* tag) {
    for (std::size_t i = torvik::kit::detail::kSnapshotHeaderBytes; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], tag, 4) == 0) return i;
    return b.size();
}

void putLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k, v >>= 8) b[at + k] = static_cast<std::uint8_t>(v);
}

// Every field of every contact, bit for bit (the ones load leaves at their
// defaults too), or "".
std::string contactFieldDifference(const Scene& x, const Scene& y) {
    const ContactList& p = x.contacts();
    const ContactList& q = y.contacts();
    if (p.size() != q.size()) return "contact count";
    const auto same = [](const auto& u, const auto& v) {
        return std::memcmp(&u, &v, sizeof u) == 0;
    };
    for (std::size_t k = 0; k < p.size(); ++k) {
        const Contact& a = p[k];
        const Contact& b = q[k];
        bool ok = same(a.bodyA, b.bodyA) && same(a.bodyB, b.bodyB) && same(a.shape, b.shape) &&
                  same(a.normal, b.normal) && same(a.tangent, b.tangent) &&
                  same(a.friction, b.friction) && same(a.restitution, b.restitution) &&
                  same(a.pointCount, b.pointCount) && same(a.flags, b.flags);
        for (int i = 0; i < Contact::kMaxPoints; ++i) {
            const ContactPoint& u = a.points[i];
            const ContactPoint& v = b.points[i];
            ok = ok && same(u.rA, v.rA) && same(u.rB, v.rB) && same(u.separation, v.separation) &&
                 same(u.normalImpulse, v.normalImpulse) &&
                 same(u.tangentImpulse, v.tangentImpulse) &&
                 same(u.maxNormalImpulse, v.maxNormalImpulse) && same(u.normalMass, v.normalMass) &&
                 same(u.tangentMass, v.tangentMass) &&
                 same(u.relativeVelocity, v.relativeVelocity) && same(u.feature, v.feature);
        }
        if (!ok) return "contact " + std::to_string(k);
    }
    return "";
}

// A pile with every host feature: a kinematic platform, a static box, a
// sensor, a filtered pair, a held force, and a body removed after the last
// step (a free handle slot, contacts named by the old indices).
Scene hostFeatures() {
    Scene s = pile(Stepper::Solver, 24, 12);
    BoxDesc d;
    d.size = {2.0, 0.2, 2.0};
    d.motion = Motion::Kinematic;
    d.position = {0.0, 3.5, -4.0};
    const BodyId platform = s.addBox(d);
    d.motion = Motion::Static;
    d.position = {-2.0, 0.5, 4.0};
    s.addBox(d);
    d.motion = Motion::Dynamic;
    d.sensor = true;
    d.position = {0.0, 0.5, 4.0};
    s.addBox(d);
    d.sensor = false;
    d.layer = 2;
    d.mask = ~2u;
    d.position = {0.0, 4.0, -4.0};
    const BodyId rider = s.addBox(d);
    for (int t = 0; t < 40; ++t) {
        s.moveKinematic(platform, Vec3{0.02 * t, 3.5, -4.0}, Quat{}, 1.0 / 60);
        s.step(1.0 / 60);
    }
    s.applyForce(rider, Vec3{3.0, 0.0, 0.0}, s.position(rider));
    s.removeBody(s.idOf(3));
    return s;
}

std::vector<std::uint8_t> plainSave(const Scene& s) {
    const torvik::kit::detail::SnapshotPlainPaths plain;
    return s.save();
}

std::string plainLoadError(const std::vector<std::uint8_t>& b) {
    const torvik::kit::detail::SnapshotPlainPaths plain;
    return loadError(b);
}

}  // namespace

// The central case: saved at step k, the scene goes on to k + m; the loaded
// snapshot, stepped from k to k + m on another number of threads (and with
// the same host change on the way), ends with the same bits. The pile has
// islands asleep and awake at k, and the change wakes a sleeping one.
TEST(Snapshot, RollbackGivesTheSameBits) {
    struct Case {
        Stepper stepper;
        int threads;
    } cases[] = {{Stepper::Solver, 1}, {Stepper::Solver, 4}, {Stepper::Drivers, 1}};
    const double dt = 1.0 / 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepper == Stepper::Solver ? "solver step" : "drivers' step");
        SCOPED_TRACE("threads " + std::to_string(c.threads));
        Scene original = pile(c.stepper, 120, 7);
        const int k = 420, m = 240;
        for (int s = 0; s < k; ++s) original.step(dt);
        const std::vector<std::uint8_t> snapshot = original.save();
        const int restingAtSave = original.restingCount();
        auto run = [&](Scene& s) {
            for (int t = 0; t < m; ++t) {
                if (t == 30) s.setVelocity(s.idOf(5), Vec3{0.0, 2.0, 0.0});
                s.step(dt);
            }
        };
        run(original);
        Scene loaded = Scene::load(snapshot.data(), snapshot.size());
        EXPECT_EQ(loaded.stepCount(), k);
        SceneSettings st = loaded.settings();
        st.threads = c.threads;
        loaded.setSettings(st);
        run(loaded);
        EXPECT_EQ(firstDifference(original, loaded), "");
        if (c.stepper == Stepper::Solver) {
            EXPECT_GT(restingAtSave, 0) << "the pile should be partly asleep when saved";
            EXPECT_LT(restingAtSave, original.bodyCount());
        }
        st.threads = 1;
        loaded.setSettings(st);
        EXPECT_TRUE(original.save() == loaded.save());
    }
}

// The same with every host feature in play: a kinematic platform sent
// along by targets, a static box, a sensor, a filtered pair, a force held
// over steps, and a body removed before the save (so the handle table has
// a free slot and the warm starts are renamed); the events of the steps
// after the load are those of the original, and handles saved before it
// name the same bodies after it.
TEST(Snapshot, RollbackKeepsHandlesKindsForcesAndEvents) {
    const double dt = 1.0 / 60;
    Scene original = pile(Stepper::Solver, 40, 11);
    BoxDesc d;
    d.size = {2.0, 0.2, 2.0};
    d.motion = Motion::Kinematic;
    d.position = {0.0, 3.5, -4.0};
    const BodyId platform = original.addBox(d);
    d.motion = Motion::Static;
    d.position = {-2.0, 0.5, 4.0};
    original.addBox(d);
    d.motion = Motion::Dynamic;
    d.sensor = true;
    d.size = {1.0, 1.0, 1.0};
    d.position = {0.0, 0.5, 4.0};
    original.addBox(d);
    d.sensor = false;
    d.layer = 2;
    d.mask = ~2u;  // passes through other boxes on layer 2
    d.position = {0.0, 4.0, -4.0};
    const BodyId rider = original.addBox(d);
    d.position = {0.0, 6.0, -4.0};
    original.addBox(d);
    for (int s = 0; s < 60; ++s) original.step(dt);
    original.removeBody(original.idOf(3));
    const std::vector<std::uint8_t> snapshot = original.save();
    auto run = [&](Scene& s, std::vector<ContactEvent>& events) {
        for (int t = 0; t < 120; ++t) {
            const double x = 0.02 * t;
            s.moveKinematic(platform, Vec3{x, 3.5, -4.0}, Quat{}, dt);
            s.applyForce(rider, Vec3{3.0, 0.0, 0.0}, s.position(rider));
            s.step(dt);
            for (const ContactEvent& e : s.contactEvents()) events.push_back(e);
        }
    };
    std::vector<ContactEvent> before, after;
    run(original, before);
    Scene loaded = Scene::load(snapshot.data(), snapshot.size());
    run(loaded, after);
    EXPECT_EQ(firstDifference(original, loaded), "");
    ASSERT_EQ(before.size(), after.size());
    EXPECT_FALSE(before.empty());
    for (std::size_t k = 0; k < before.size(); ++k) {
        EXPECT_EQ(before[k].kind, after[k].kind);
        EXPECT_EQ(before[k].a, after[k].a);
        EXPECT_EQ(before[k].b, after[k].b);
        EXPECT_EQ(std::memcmp(&before[k].normalImpulse, &after[k].normalImpulse, 8), 0);
    }
    EXPECT_TRUE(loaded.contains(rider));
    EXPECT_EQ(loaded.indexOf(rider), original.indexOf(rider));
    EXPECT_TRUE(original.save() == loaded.save());
    // A new body takes the freed slot in both, with the same handle.
    EXPECT_EQ(original.addBox(BoxDesc{}), loaded.addBox(BoxDesc{}));
}

// A box added after a step and saved before the next: the solver's
// per-body state does not cover it yet, and the snapshot still loads and
// steps on with the same bits.
TEST(Snapshot, SavedBetweenAnAddAndTheNextStep) {
    Scene original = pile(Stepper::Solver, 30, 5);
    for (int s = 0; s < 200; ++s) original.step(1.0 / 120);
    BoxDesc d;
    d.position = {0.0, 4.0, 0.0};
    original.addBox(d);
    const std::vector<std::uint8_t> snapshot = original.save();
    Scene loaded = Scene::load(snapshot.data(), snapshot.size());
    for (int s = 0; s < 60; ++s) {
        original.step(1.0 / 120);
        loaded.step(1.0 / 120);
    }
    EXPECT_EQ(firstDifference(original, loaded), "");
}

// save(load(save(s))) == save(s): for an empty scene, a scene never stepped
// (no solver state yet), and one in motion. A scene of 1,000 boxes takes
// about 1 KB per body.
TEST(Snapshot, RoundTripKeepsEveryByte) {
    Scene empty;
    Scene fresh = pile(Stepper::Solver, 20, 1);
    Scene moving = pile(Stepper::Solver, 20, 2);
    for (int s = 0; s < 50; ++s) moving.step(1.0 / 120);
    for (const Scene* s : {&empty, &fresh, &moving}) {
        const std::vector<std::uint8_t> b = s->save();
        const Scene back = Scene::load(b.data(), b.size());
        EXPECT_TRUE(back.save() == b);
        EXPECT_EQ(back.bodyCount(), s->bodyCount());
        EXPECT_EQ(back.statics().size(), s->statics().size());
    }
    const std::vector<std::uint8_t> b = moving.save();
    EXPECT_EQ(firstDifference(moving, Scene::load(b.data(), b.size())), "");
}

// Truncated at every length, every byte changed, foreign buffers and other
// versions: all refused, with the reason.
TEST(Snapshot, RefusesDamagedTruncatedAndForeignBuffers) {
    Scene s = pile(Stepper::Solver, 3, 3);
    for (int k = 0; k < 30; ++k) s.step(1.0 / 120);
    const std::vector<std::uint8_t> good = s.save();
    const std::string prefix = "torvik::kit::Scene::load: ";
    for (std::size_t n = 0; n < good.size(); ++n) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
        const std::string e = loadError(cut);
        ASSERT_EQ(e.rfind(prefix, 0), 0u) << "length " << n << ": " << e;
    }
    EXPECT_NE(loadError(std::vector<std::uint8_t>(good.begin(), good.end() - 1)).find("truncated"),
              std::string::npos);
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> bad = good;
        bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        const std::string e = loadError(bad);
        // The checksum does not cover the header: changes there are caught
        // by its own checks (the checksum field against the payload).
        ASSERT_EQ(e.rfind(prefix, 0), 0u) << "byte " << i << ": " << e;
    }
    std::vector<std::uint8_t> padded = good;
    padded.push_back(0);
    EXPECT_NE(loadError(padded).find("truncated or padded"), std::string::npos);
    std::vector<std::uint8_t> flipped = good;
    flipped.back() ^= 0x40;
    EXPECT_NE(loadError(flipped).find("checksum"), std::string::npos);

    const std::string png = "\x89PNG\r\n\x1a\n0000000000000000000000000000000000000";
    std::mt19937_64 rng(5);
    std::vector<std::uint8_t> noise(4096);
    for (auto& x : noise) x = static_cast<std::uint8_t>(rng());
    for (const std::vector<std::uint8_t>& foreign :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(png.begin(), png.end()), noise})
        EXPECT_NE(loadError(foreign).find("not a torvik scene snapshot"), std::string::npos);
    EXPECT_THROW(Scene::load(nullptr, 10), std::invalid_argument);

    std::vector<std::uint8_t> newer = good;
    newer[torvik::kit::detail::kSnapshotVersionAt] = 3;
    EXPECT_NE(loadError(newer).find("format version 3, this kit reads 2"), std::string::npos);
}

// Buffers with a correct checksum whose contents are wrong: counts larger
// than the buffer (refused before anything is allocated), broken sleep
// rings, contacts naming absent bodies, bad settings and values.
TEST(Snapshot, RefusesSealedButInconsistentContents) {
    Scene s = pile(Stepper::Solver, 4, 4);
    for (int k = 0; k < 90; ++k) s.step(1.0 / 120);
    ASSERT_FALSE(s.contacts().empty());
    const std::vector<std::uint8_t> good = s.save();
    const std::size_t body = findTag(good, "BODY"), work = findTag(good, "WORK"),
                      cont = findTag(good, "CONT"), sett = findTag(good, "SETT");
    ASSERT_LT(cont, good.size());
    struct Case {
        const char* name;
        std::size_t at;
        std::uint64_t value;
        int bytes;
        const char* message;
    } cases[] = {
        {"huge body count", body + 12, 1ull << 40, 8, "more than its length holds"},
        {"huge contact count", cont + 12, ~0ull, 8, "more than its length holds"},
        {"section longer than the buffer", work + 4, 1ull << 50, 8, "longer"},
        {"sleep ring out of range", work + 12 + 8 + 4 * 8 + 8, 77, 4, "not rings"},
        {"contact of an absent body", cont + 20, 99, 4, "names no bodies"},
        {"unknown stepper", sett + 12 + 48, 9, 4, "a choice of section SETT is 9"},
        {"zero substeps", sett + 12 + 48 + 4 + 12 + 1 + 8, 0, 4, "substeps"},
        {"a mass of -1", body + 12 + 8 + 4 * 4 * 4 + 9 * 4 * 8 + 6 * 4 * 8 + 8,
         0xBFF0000000000000ull, 8, "mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = good;
        putLe(bad, c.at, c.value, c.bytes);
        reseal(bad);
        const std::string e = loadError(bad);
        EXPECT_NE(e.find(c.message), std::string::npos) << e;
    }
}

// save and load move whole arrays and contacts as blocks, check as they
// read and checksum in pieces; the plain paths convert value by value (as
// big-endian hosts do). Both write the same bytes, load the same scenes,
// and refuse every changed or cut buffer (resealed, so that it reaches the
// section checks) with the same message.
TEST(Snapshot, FastPathsMatchThePlainPaths) {
    Scene empty;
    Scene fresh = pile(Stepper::Solver, 12, 1);
    Scene moving = pile(Stepper::Solver, 60, 2);
    for (int t = 0; t < 120; ++t) moving.step(1.0 / 120);
    Scene drivers = pile(Stepper::Drivers, 12, 3);
    for (int t = 0; t < 30; ++t) drivers.step(1.0 / 120);
    Scene features = hostFeatures();
    ASSERT_FALSE(moving.contacts().empty());
    for (const Scene* s : {&empty, &fresh, &moving, &drivers, &features}) {
        const std::vector<std::uint8_t> b = s->save();
        ASSERT_TRUE(b == plainSave(*s));
        const Scene fast = Scene::load(b.data(), b.size());
        const Scene plain = [&b] {
            const torvik::kit::detail::SnapshotPlainPaths p;
            return Scene::load(b.data(), b.size());
        }();
        EXPECT_EQ(firstDifference(fast, plain), "");
        EXPECT_EQ(contactFieldDifference(fast, plain), "");
        EXPECT_TRUE(fast.save() == b);
    }

    // A small scene with contacts on the floor, the ramp and between boxes.
    Scene small = pile(Stepper::Solver, 3, 3);
    for (int k = 0; k < 60; ++k) small.step(1.0 / 120);
    ASSERT_GE(small.contacts().size(), 2u);
    const std::vector<std::uint8_t> good = small.save();
    const std::size_t h = torvik::kit::detail::kSnapshotHeaderBytes;
    int refused = 0;
    const auto compare = [&refused](const std::vector<std::uint8_t>& bad, const std::string& what) {
        const std::string fast = loadError(bad);
        ASSERT_EQ(fast, plainLoadError(bad)) << what;
        refused += fast.empty() ? 0 : 1;
    };
    for (std::size_t i = h; i < good.size(); ++i) {
        for (const std::uint8_t x : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            std::vector<std::uint8_t> bad = good;
            bad[i] ^= x;
            reseal(bad);
            compare(bad, "byte " + std::to_string(i) + " ^ " + std::to_string(x));
        }
    }
    for (std::size_t n = h; n < good.size(); ++n) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
        putLe(cut, 16, n - h, 8);
        reseal(cut);
        compare(cut, "cut at " + std::to_string(n));
    }
    // Each contact's bodies, shape and point count set to the values at the
    // edges of the checks: none, a neighbour's, the counts, one past them.
    const std::size_t cont = findTag(good, "CONT");
    ASSERT_LT(cont, good.size());
    const int n = small.bodyCount(), shapes = static_cast<int>(small.statics().size());
    std::size_t at = cont + 12 + 8;
    for (const Contact& k : small.contacts()) {
        const int prev = static_cast<int>(&k - small.contacts().data()) > 0 ? (&k - 1)->bodyA : 0;
        for (const std::size_t field : {0, 4, 8, 36}) {
            for (const int v : {-2, -1, 0, 1, prev, k.bodyA, k.bodyA + 1, shapes - 1, shapes, n - 1,
                                n, n + 1, Contact::kMaxPoints + 1}) {
                std::vector<std::uint8_t> bad = good;
                putLe(bad, at + field, static_cast<std::uint32_t>(v), 4);
                reseal(bad);
                compare(bad, "contact at " + std::to_string(at) + " field " +
                                 std::to_string(field) + " = " + std::to_string(v));
            }
        }
        at += 40 + 44 * static_cast<std::size_t>(k.pointCount);
    }
    EXPECT_EQ(at, findTag(good, "TIME"));
    EXPECT_GT(refused, static_cast<int>(good.size()));
}

// The checksum streamed over pieces of any length (save's staging buffer,
// arrays of any size) is the checksum of the whole.
TEST(Snapshot, ChecksumInPiecesIsTheChecksumOfTheWhole) {
    std::mt19937_64 rng(9);
    for (const std::size_t n : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 100, 257, 5000}) {
        std::vector<std::uint8_t> b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        const std::uint64_t whole = torvik::kit::detail::snapshotChecksum(b.data(), n);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::size_t> cuts(trial % 7);
            for (auto& c : cuts) c = n ? static_cast<std::size_t>(rng() % (n + 1)) : 0;
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(torvik::kit::detail::snapshotChecksumInPieces(b.data(), n, cuts), whole)
                << n << " bytes, " << cuts.size() << " cuts";
        }
    }
}
