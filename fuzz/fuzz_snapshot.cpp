// The host kit's Scene::load on damaged snapshots. The first byte picks how
// the rest is used:
//   even: the rest is the buffer, as it is;
//   odd:  edits of a valid snapshot (a small stepped pile: a few boxes on a
//         floor beside a ramp, some contacts, asleep and awake), as groups of
//         3 bytes: a little-endian u16 offset into the payload and a byte
//         XORed in there; the checksum is then written anew, so that the
//         edits reach the section checks behind it.
// Invariants: load either returns a scene or throws std::invalid_argument
// whose message starts "torvik::kit::Scene::load: " (anything else thrown,
// and any crash or sanitizer report, is a failure), and a scene it returns
// saves to exactly the bytes it was loaded from; the plain paths of save and
// load (detail::SnapshotPlainPaths) give the same outcome and message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "snapshot_format.hpp"
#include "torvik/kit.hpp"

namespace kit = torvik::kit;

namespace {

std::vector<std::uint8_t> baseSnapshot() {
    kit::Scene s;
    s.addPlane(0.0, 1, +1);
    s.addQuad({kit::Vec3{-2, 0, -1}, kit::Vec3{-2, 0, 1}, kit::Vec3{0, 1, 1}, kit::Vec3{0, 1, -1}});
    for (int i = 0; i < 3; ++i) {
        kit::BoxDesc d;
        d.size = {0.5, 0.4 + 0.1 * i, 0.6};
        d.position = {0.3 * i, 0.25 + 0.5 * i, 0.0};
        s.addBox(d);
    }
    for (int k = 0; k < 60; ++k) s.step(1.0 / 60);
    return s.save();
}

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::vector<std::uint8_t> base = baseSnapshot();
    std::vector<std::uint8_t> buffer;
    if ((data[0] & 1) == 0) {
        buffer.assign(data + 1, data + size);
    } else {
        buffer = base;
        const std::size_t h = kit::detail::kSnapshotHeaderBytes;
        const std::size_t payload = buffer.size() - h;
        for (std::size_t k = 1; k + 3 <= size; k += 3) {
            const std::size_t at = (data[k] | static_cast<std::size_t>(data[k + 1]) << 8) % payload;
            buffer[h + at] ^= data[k + 2];
        }
        std::uint64_t c = kit::detail::snapshotChecksum(buffer.data() + h, payload);
        for (int k = 0; k < 8; ++k, c >>= 8)
            buffer[kit::detail::kSnapshotChecksumAt + k] = static_cast<std::uint8_t>(c);
    }
    std::string refused;
    try {
        const kit::Scene s = kit::Scene::load(buffer.data(), buffer.size());
        if (s.save() != buffer) broken("round trip", "the loaded scene saves to other bytes");
    } catch (const std::invalid_argument& e) {
        refused = e.what();
        if (refused.rfind("torvik::kit::Scene::load: ", 0) != 0) broken("message", e.what());
    }
    // The plain paths (value by value, as on big-endian hosts) decide alike.
    const kit::detail::SnapshotPlainPaths plain;
    std::string plainRefused;
    try {
        const kit::Scene s = kit::Scene::load(buffer.data(), buffer.size());
        if (s.save() != buffer) broken("round trip", "the plain paths save other bytes");
    } catch (const std::invalid_argument& e) {
        plainRefused = e.what();
    }
    if (plainRefused != refused)
        broken("plain paths", "\"" + refused + "\" against \"" + plainRefused + "\"");
    return 0;
}
