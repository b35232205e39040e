// A snapshot saved on one target, loaded and stepped on another. The
// snapshot (kit/tests/data/pile.snapshot, compiled in by
// snapshot_fixture.cmake) was saved on x86-64 by
//   torvik_snapshot_fixture --write kit/tests/data/pile.snapshot
// which builds a pile, steps it kSavedAt times and saves it. Without
// arguments the program loads the compiled-in bytes, steps them kSteps more
// times and compares the hash of every body array (each value's bytes least
// significant first, so big-endian targets hash the same bytes) with the one
// recorded here, after checking that the loaded scene saves to exactly the
// compiled-in bytes; --print prints the hash only. The platform check runs it on
// every target of its matrix.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "torvik/kit.hpp"

extern const unsigned char kPileSnapshot[];
extern const std::size_t kPileSnapshotSize;

namespace {

constexpr int kSavedAt = 90;
constexpr int kSteps = 240;
constexpr double kDt = 1.0 / 120;
constexpr std::uint64_t kGolden = 0x1133de22cddea6b5ull;

class Fnv1a {
public:
    template <class T>
    void add(const std::vector<T>& v) {
        for (const T& x : v) {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &x, sizeof(T));
            const std::uint16_t one = 1;
            unsigned char first;
            std::memcpy(&first, &one, 1);
            for (std::size_t k = 0; k < sizeof(T); ++k) {
                h_ ^= b[first == 1 ? k : sizeof(T) - 1 - k];
                h_ *= 0x100000001b3ull;
            }
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

std::uint64_t hashOf(const torvik::kit::Scene& s) {
    const torvik::kit::BodyArrays& a = s.arrays();
    Fnv1a h;
    h.add(a.bodyState);
    h.add(a.bodyContactCount);
    h.add(a.bodyPos);
    h.add(a.bodyVel);
    h.add(a.bodyQ);
    h.add(a.bodyInvInertia);
    h.add(a.bodyAngVel);
    h.add(a.bodyPrevPos);
    h.add(a.bodyPrevQ);
    h.add(a.bodyVerts);
    return h.value();
}

// Sixteen boxes dropped in two columns onto a floor beside a ramp: when
// saved, some have come to rest (and fallen asleep) and some still slide.
torvik::kit::Scene pile() {
    using namespace torvik::kit;
    Scene s;
    s.addPlane(0.0, 1, +1);
    s.addQuad({Vec3{-3, 0.0, -1}, Vec3{-3, 0.0, 1}, Vec3{-1, 1.0, 1}, Vec3{-1, 1.0, -1}});
    for (int i = 0; i < 16; ++i) {
        BoxDesc d;
        d.size = {0.4 + 0.05 * (i % 3), 0.3 + 0.04 * (i % 4), 0.5 - 0.03 * (i % 5)};
        d.density = 300.0 + 40.0 * i;
        d.position = {(i % 2 ? 0.1 : -1.6) + 0.02 * i, 0.3 + 0.45 * (i / 2), 0.03 * (i % 3)};
        d.orientation = {0.05 * (i % 3), 0.1 * (i % 2), 0.02 * i, 1.0};
        d.velocity = {i % 2 ? -0.3 : 0.2, 0.0, 0.0};
        s.addBox(d);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
            torvik::kit::Scene s = pile();
            for (int k = 0; k < kSavedAt; ++k) s.step(kDt);
            const std::vector<std::uint8_t> b = s.save();
            std::printf("saved at step %d: %d of %d bodies resting, %zu contacts\n", kSavedAt,
                        s.restingCount(), s.bodyCount(), s.contacts().size());
            std::FILE* f = std::fopen(argv[2], "wb");
            if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() ||
                std::fclose(f) != 0) {
                std::fprintf(stderr, "torvik_snapshot_fixture: cannot write %s\n", argv[2]);
                return 2;
            }
            for (int k = 0; k < kSteps; ++k) s.step(kDt);
            std::printf(
                "wrote %s (%zu bytes, %d bodies, %d resting); after %d more steps: hash "
                "%016" PRIx64 "\n",
                argv[2], b.size(), s.bodyCount(), s.restingCount(), kSteps, hashOf(s));
            return 0;
        }
        const bool printOnly = argc > 1 && std::strcmp(argv[1], "--print") == 0;
        torvik::kit::Scene s = torvik::kit::Scene::load(kPileSnapshot, kPileSnapshotSize);
        // This target writes the bytes x86-64 wrote.
        const std::vector<std::uint8_t> again = s.save();
        if (again.size() != kPileSnapshotSize ||
            std::memcmp(again.data(), kPileSnapshot, kPileSnapshotSize) != 0) {
            std::fprintf(stderr,
                         "torvik_snapshot_fixture: the loaded snapshot saves to other "
                         "bytes than it was loaded from\n");
            return 1;
        }
        for (int k = 0; k < kSteps; ++k) s.step(kDt);
        const std::uint64_t hash = hashOf(s);
        if (printOnly) {
            std::printf("%016" PRIx64 "\n", hash);
            return 0;
        }
        std::printf("snapshot saved on x86-64, %d bodies, %d steps: hash %016" PRIx64
                    " (expected %016" PRIx64 ")%s\n",
                    s.bodyCount(), kSteps, hash, kGolden, hash == kGolden ? "" : " MISMATCH");
        return hash == kGolden ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "torvik_snapshot_fixture: %s\n", e.what());
        return 1;
    }
}
