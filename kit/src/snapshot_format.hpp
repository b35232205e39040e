// What the tests, the fuzz target and the fixture tool need to know of the
// snapshot format beyond Scene::save and Scene::load (snapshot.cpp): the
// header's size and where it keeps the version, and the payload checksum,
// so that they can build buffers that pass the checksum and reach the
// section checks behind it.
#ifndef TORVIK_KIT_SNAPSHOT_FORMAT_HPP
#define TORVIK_KIT_SNAPSHOT_FORMAT_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvik::kit::detail {

// "TORVIKSN", u32 version, u32 0, u64 payload length, u64 checksum.
constexpr std::size_t kSnapshotHeaderBytes = 32;
constexpr std::size_t kSnapshotVersionAt = 8;
constexpr std::size_t kSnapshotChecksumAt = 24;

std::uint64_t snapshotChecksum(const std::uint8_t* payload, std::size_t size);
// The same checksum, fed to the streaming form that save and load use in
// pieces cut at the given offsets (ascending).
std::uint64_t snapshotChecksumInPieces(const std::uint8_t* payload, std::size_t size,
                                       const std::vector<std::size_t>& cuts);

// While one lives, Scene::save and Scene::load on this thread take their
// plain paths: every value converted byte by byte (as on big-endian hosts),
// arrays zeroed and then filled, the checksum in one piece. The tests
// compare them with the fast paths.
class SnapshotPlainPaths {
public:
    SnapshotPlainPaths();
    ~SnapshotPlainPaths();
    SnapshotPlainPaths(const SnapshotPlainPaths&) = delete;
    SnapshotPlainPaths& operator=(const SnapshotPlainPaths&) = delete;

private:
    bool before_;
};

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_SNAPSHOT_FORMAT_HPP
