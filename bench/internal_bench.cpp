// Internal operations under the box-box contact: the face crossing search of
// a segment against a box, and the segment-triangle test it runs up to twelve
// times. Segments are the edges of the overlapping benchmark pairs.
#include <benchmark/benchmark.h>

#include <vector>

#include "box/box.h"
#include "common.hpp"

namespace {

struct Edge {
    torvik::BoxVerts box;
    torvik::Vec3 s, e;
};

// Edges of random boxes near a box, each against that box: half of them cross
// it, half do not.
const std::vector<Edge>& edges() {
    static const std::vector<Edge> list = [] {
        std::mt19937_64 rng(0x31);
        std::vector<Edge> v;
        while (v.size() < 2000) {
            const bench::BoxPair p = bench::randomTouchingSpheres(rng, 0.3, 0.9);
            Edge e;
            e.box = torvik::loadBox(p.a.verts);
            const torvik::BoxVerts other = torvik::loadBox(p.b.verts);
            for (int k = 0; k < torvik::kEdgeCount; ++k) {
                e.s = other.c[torvik::kEdgeFrom[k]];
                e.e = other.c[torvik::kEdgeTo[k]];
                v.push_back(e);
            }
        }
        return v;
    }();
    return list;
}

void faceSearch(benchmark::State& state) {
    const std::vector<Edge>& list = edges();
    torvik::Vec3 out{0, 0, 0};
    int plates = 0, hits = 0;
    for (auto _ : state) {
        for (const Edge& e : list)
            hits += torvik::GetCollisionPosFromSegmentToBox0(&out, &plates, e.box, e.s, e.e);
        benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(hits);
    state.counters["items"] = static_cast<double>(list.size());
}

void segmentTriangle(benchmark::State& state) {
    const std::vector<Edge>& list = edges();
    torvik::Vec3 out{0, 0, 0};
    int hits = 0;
    for (auto _ : state) {
        for (const Edge& e : list)
            hits += torvik::GetCollisionPosFromSegmentTo3Poly(&out, e.s, e.e, e.box.c[0],
                                                              e.box.c[1], e.box.c[2]);
        benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(hits);
    state.counters["items"] = static_cast<double>(list.size());
}

BENCHMARK(faceSearch)->Name("face_search/torvik");
BENCHMARK(segmentTriangle)->Name("segment_triangle/torvik");

}  // namespace
