/*
 * Turns a simulated scene into one HTML page that needs no other files. The recorder takes the box
 * sizes and static shapes once, when it is built, and each record call then appends one frame of
 * poses and a resting count. The html method packs those frames into compact bytes, wraps them as
 * base64 inside a JSON text, and puts that text with the embedded style, renderer and three.js
 * into the page template. The playground page takes no part in this: it is joined from its own
 * embedded pieces and returned unchanged.
 */
#include "replay.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// Texts embedded at build time (demo/cmake/embed.cmake), each in pieces.
namespace torvik_demo_assets {
extern const char* const kPageParts[];
extern const std::size_t kPagePartCount;
// The kHave flags are tested before a page is put together, so a build without these texts ends in
// an exception that tells how to get them.
extern const bool kHavePage;
extern const char* const kRendererParts[];
extern const std::size_t kRendererPartCount;
extern const bool kHaveRenderer;
extern const char* const kStyleParts[];
extern const std::size_t kStylePartCount;
extern const bool kHaveStyle;
extern const char* const kPlaygroundParts[];
extern const std::size_t kPlaygroundPartCount;
extern const bool kHavePlayground;
extern const char* const kThreeCoreParts[];
extern const std::size_t kThreeCorePartCount;
extern const bool kHaveThreeCore;
extern const char* const kThreeModuleParts[];
extern const std::size_t kThreeModulePartCount;
extern const bool kHaveThreeModule;
}  // namespace torvik_demo_assets

namespace torvik::demo {
namespace {

namespace assets = torvik_demo_assets;

std::string joined(const char* const* parts, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) out += parts[k];
    return out;
}

// Three bytes become four digits of six bits, and a shorter tail is filled up with '='. The two
// bytes ff 7f give the six-bit values 63, 55 and 60, hence "/38=".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The digits are significant ones, not decimals: 1/30 with 9 digits gives 0.0333333333. JSON has
// no NaN or infinity, so such values become 0.
std::string num(double v, int digits = 6) {
    if (!std::isfinite(v)) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

void putInt16(std::vector<std::uint8_t>& out, long v) {
    // The range is symmetric, so 1 and -1 scale to 32767 and -32767 and -32768 never appears.
    v = std::max(-32767L, std::min(32767L, v));
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}

// Little-endian, as the page reads it.
void putFloat32(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t u = 0;
    // Copies the bit pattern; the shifts then emit the low byte first on any host. 1.0f is
    // 0x3f800000 and goes out as 00 00 80 3f.
    std::memcpy(&u, &v, sizeof u);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

// Replaces the first occurrence only and throws when there is none, so a template without one of
// its markers cannot yield a half-filled page.
void replaceOnce(std::string& page, const std::string& marker, const std::string& text) {
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) throw std::runtime_error("replay page lacks " + marker);
    page.replace(at, marker.size(), text);
}

}  // namespace

ReplayRecorder::ReplayRecorder(const kit::Scene& scene, double frameDt)
    : sizes_(scene.bodyBoxSize()),
      statics_(scene.statics()),
      frameDt_(frameDt),
      bodies_(scene.bodyCount()) {}

// Appends seven values per body, three of position and then four of quaternion, so body i of frame
// f starts at 7 * (f * bodies_ + i). The body count is the one from construction: the scene passed
// here must still hold at least that many bodies, in the same order.
void ReplayRecorder::record(const kit::Scene& scene) {
    const auto& p = scene.bodyPos();
    const auto& q = scene.bodyQ();
    for (int i = 0; i < bodies_; ++i) {
        for (int k = 0; k < 3; ++k) poses_.push_back(p[3 * i + k]);
        for (int k = 0; k < 4; ++k) poses_.push_back(q[4 * i + k]);
    }
    resting_.push_back(scene.restingCount());
}

bool ReplayRecorder::available() {
    return assets::kHavePage && assets::kHaveRenderer && assets::kHaveStyle &&
           assets::kHaveThreeCore && assets::kHaveThreeModule;
}

bool playgroundAvailable() { return assets::kHavePlayground; }

std::string playgroundPage() {
    if (!playgroundAvailable())
        throw std::runtime_error(
            "this build has no playground: build the WebAssembly package first (cmake --preset "
            "wasm && cmake --build --preset wasm, which writes web/dist/torvik-playground.html), "
            "then configure and build the demo again");
    return joined(assets::kPlaygroundParts, assets::kPlaygroundPartCount);
}

std::string ReplayRecorder::html(const ReplayInfo& info) const {
    if (!available())
        throw std::runtime_error(
            "this build has no three.js to put in the replay page: run `npm ci` in demo/ "
            "(or scripts/deps.sh build) and rebuild, or pass --no-replay");

    // Positions as 32-bit floats (to a few micrometres within a kilometre,
    // wherever a box goes), quaternion components as 16 bits over [-1, 1].
    std::vector<std::uint8_t> positions, turns;
    // Each pose takes 12 bytes of position and 8 of turn, 20 in all before base64 adds a third.
    positions.reserve(poses_.size() / 7 * 12);
    turns.reserve(poses_.size() / 7 * 8);
    for (std::size_t b = 0; b + 7 <= poses_.size(); b += 7) {
        for (int k = 0; k < 3; ++k) {
            const float v = std::isfinite(poses_[b + k]) ? static_cast<float>(poses_[b + k]) : 0.0f;
            putFloat32(positions, v);
        }
        for (int k = 3; k < 7; ++k) {
            // A quaternion whose components are all non-finite becomes 0, 0, 0, 1, which is no
            // rotation with the scalar part last.
            const double v = std::isfinite(poses_[b + k]) ? poses_[b + k] : (k == 6 ? 1.0 : 0.0);
            // Clamped before scaling, so a component slightly above 1 from rounding still fits.
            // 0.5 scales to 16383.5 and is stored as 16384.
            putInt16(turns, std::lround(std::max(-1.0, std::min(1.0, v)) * 32767.0));
        }
    }

    std::string j;
    j += "{\"format\":2,\"bodies\":" + std::to_string(bodies_);
    j += ",\"frames\":" + std::to_string(frames());
    j += ",\"frameDt\":" + num(frameDt_, 9);
    j += ",\"duration\":" + num(info.duration, 9);
    j += ",\"sizes\":[";
    for (std::size_t k = 0; k < sizes_.size(); ++k) j += (k ? "," : "") + num(sizes_[k], 5);
    j += "],\"statics\":[";
    for (std::size_t s = 0; s < statics_.size(); ++s) {
        const kit::StaticShape& sh = statics_[s];
        if (s) j += ",";
        // A plane is described by axis, side and coordinate alone; the other kinds carry four
        // corners and a normal, and whatever is not a plate is written as a quad.
        if (sh.kind == kit::ShapeKind::Plane) {
            j += "{\"kind\":\"plane\",\"axis\":" + std::to_string(sh.axis) +
                 ",\"side\":" + std::to_string(sh.side) + ",\"coord\":" + num(sh.coord, 9) + "}";
            continue;
        }
        j += sh.kind == kit::ShapeKind::Plate ? "{\"kind\":\"plate\"" : "{\"kind\":\"quad\"";
        j += ",\"corners\":[";
        for (int c = 0; c < 4; ++c) {
            j += (c ? "," : "") + num(sh.corners[c].x, 9) + "," + num(sh.corners[c].y, 9) + "," +
                 num(sh.corners[c].z, 9);
        }
        j += "],\"normal\":[" + num(sh.normal.x, 9) + "," + num(sh.normal.y, 9) + "," +
             num(sh.normal.z, 9) + "]}";
    }
    j += "],\"resting\":[";
    for (std::size_t f = 0; f < resting_.size(); ++f)
        j += (f ? "," : "") + std::to_string(resting_[f]);
    j += "],\"summary\":{\"steps\":" + std::to_string(info.steps) + ",\"dt\":" + num(info.dt, 9) +
         ",\"seed\":" + std::to_string(info.seed) + "}";
    j += ",\"positions\":\"" + base64(positions) + "\"";
    j += ",\"turns\":\"" + base64(turns) + "\"}";

    std::string page = joined(assets::kPageParts, assets::kPagePartCount);
    replaceOnce(page, "<!--TORVIK:STYLE-->", joined(assets::kStyleParts, assets::kStylePartCount));
    // Later searches also scan this text, which is harmless: it holds only fixed keys, numbers and
    // base64, none of which contains the '<' that starts a marker.
    replaceOnce(page, "<!--TORVIK:REPLAY-->", j);
    replaceOnce(page, "<!--TORVIK:RENDERER-->",
                joined(assets::kRendererParts, assets::kRendererPartCount));
    // The module texts go in last, so that no marker is looked for inside them.
    replaceOnce(page, "<!--TORVIK:THREE_MODULE-->",
                joined(assets::kThreeModuleParts, assets::kThreeModulePartCount));
    replaceOnce(page, "<!--TORVIK:THREE_CORE-->",
                joined(assets::kThreeCoreParts, assets::kThreeCorePartCount));
    return page;
}

}  // namespace torvik::demo
