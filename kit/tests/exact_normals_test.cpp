// The normal solve of an island on its band against the solve on its whole
// matrix: columns of contacts, each row coupled to the rows of the contacts
// next to it, whose solves must give the same impulses bit for bit, from no
// factor and again from the factor the first solve left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exact_normals.hpp"

using namespace torvik::kit::detail;

namespace {

struct Random {
    std::uint32_t r;
    double next() {
        r = r * 1664525u + 1013904223u;
        return (r >> 8) * (1.0 / 16777216.0);
    }
};

// A column of `contacts` contacts of `points` rows each: contact k joins
// body k - 1 (none for k = 0: the floor) and body k, each row's terms on a
// body a random 6-vector, K = J M^-1 J^T, exactly zero between rows that
// share no body. b: the rows' closing speeds, some closing.
struct Column {
    std::size_t n = 0, band = 0;
    std::vector<double> K, b;
    Column(int contacts, int points, std::uint32_t seed) {
        Random rnd{seed};
        n = static_cast<std::size_t>(contacts * points);
        band = static_cast<std::size_t>(2 * points - 1);
        std::vector<double> J(n * 12);  // per row: on the body below, on the body above
        for (double& v : J) v = rnd.next() - 0.5;
        std::vector<double> invMass(static_cast<std::size_t>(contacts));
        for (double& m : invMass) m = 0.25 + rnd.next();
        K.assign(n * n, 0.0);
        const auto contactOf = [&](std::size_t i) { return static_cast<int>(i) / points; };
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const int ci = contactOf(i), cj = contactOf(j);
                double k = 0.0;
                // Body c is above contact c (slot 1) and below contact c + 1 (slot 0).
                for (int body = 0; body < contacts; ++body) {
                    const int si = ci == body ? 1 : ci == body + 1 ? 0 : -1;
                    const int sj = cj == body ? 1 : cj == body + 1 ? 0 : -1;
                    if (si < 0 || sj < 0) continue;
                    double d = 0.0;
                    for (int t = 0; t < 6; ++t)
                        d += J[i * 12 + 6 * static_cast<std::size_t>(si) + t] *
                             J[j * 12 + 6 * static_cast<std::size_t>(sj) + t];
                    k += invMass[static_cast<std::size_t>(body)] * d;
                }
                K[i * n + j] = k;
            }
        b.resize(n);
        for (double& v : b) v = rnd.next() - 0.7;
    }
};

struct Solver {
    std::vector<double> L, x, r, y;
    std::vector<int> on, idx, lo, hi, factored;
    bool isFactored = false;
    explicit Solver(std::size_t n)
        : L(n * n, 0.0), x(n), r(n), y(n), on(n), idx(n), lo(n), hi(n), factored(n) {}
    void solve(const Column& c, const std::vector<double>& b, bool banded) {
        for (std::size_t i = 0; i < c.n; ++i) on[i] = b[i] < 0.0 ? 1 : 0;
        ExactSolve e;
        e.n = c.n;
        e.band = c.band;
        e.K = c.K.data();
        e.L = L.data();
        e.b = b.data();
        e.x = x.data();
        e.r = r.data();
        e.y = y.data();
        e.on = on.data();
        e.idx = idx.data();
        e.lo = lo.data();
        e.hi = hi.data();
        e.factored = factored.data();
        e.isFactored = &isFactored;
        if (banded) {
            solveNormalsBand(e);
        } else {
            solveNormalsDense(e);
        }
    }
};

TEST(ExactNormals, BandSolveMatchesDenseBitForBit) {
    struct Case {
        int contacts, points;
        std::uint32_t seed;
    };
    for (const Case& k : {Case{30, 4, 1u}, Case{12, 3, 7u}, Case{20, 1, 99u}, Case{9, 4, 2024u}}) {
        SCOPED_TRACE(testing::Message() << k.contacts << " contacts of " << k.points);
        const Column c(k.contacts, k.points, k.seed);
        Solver dense(c.n), band(c.n);
        // A first solve, then one with other speeds on the factor it left.
        std::vector<double> b = c.b;
        for (int solve = 0; solve < 2; ++solve) {
            dense.solve(c, b, false);
            band.solve(c, b, true);
            int pushing = 0;
            for (std::size_t i = 0; i < c.n; ++i) {
                ASSERT_EQ(std::memcmp(&dense.x[i], &band.x[i], sizeof(double)), 0)
                    << "row " << i << ": " << dense.x[i] << " against " << band.x[i];
                ASSERT_EQ(dense.on[i], band.on[i]) << "row " << i;
                // The answer itself: no row pulls, none is left closing.
                EXPECT_GE(band.x[i], 0.0);
                double v = b[i];
                for (std::size_t j = 0; j < c.n; ++j) v += c.K[i * c.n + j] * band.x[j];
                EXPECT_GT(v, -1e-6) << "row " << i;
                pushing += band.x[i] > 0.0 ? 1 : 0;
            }
            EXPECT_GT(pushing, 0);
            EXPECT_EQ(dense.isFactored, band.isFactored);
            for (double& v : b) v *= 1.5;
        }
    }
}

}  // namespace
