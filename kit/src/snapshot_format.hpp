// What the tests, the fuzz target and the fixture tool need to know of the
// snapshot format beyond Scene::save and Scene::load (snapshot.cpp): the
// header's size and where it keeps the version, and the payload checksum,
// so that they can build buffers that pass the checksum and reach the
// section checks behind it.
#ifndef TORVIK_KIT_SNAPSHOT_FORMAT_HPP
#define TORVIK_KIT_SNAPSHOT_FORMAT_HPP

#include <cstddef>
#include <cstdint>

namespace torvik::kit::detail {

// "TORVIKSN", u32 version, u32 0, u64 payload length, u64 checksum.
constexpr std::size_t kSnapshotHeaderBytes = 32;
constexpr std::size_t kSnapshotVersionAt = 8;
constexpr std::size_t kSnapshotChecksumAt = 24;

std::uint64_t snapshotChecksum(const std::uint8_t* payload, std::size_t size);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_SNAPSHOT_FORMAT_HPP
