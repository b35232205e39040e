// The box-box contact on random pairs (turned and axis-aligned, overlapping
// to apart, sizes from 2^-10 to 2^10) against the straightforward version,
// bit for bit; prints the number of mismatches and a hash of every output, so
// that builds for different processors (SSE2 lanes or plain pairs) can be
// compared with one another. Built on its own by .ci/checks/60-portable.sh.
// Usage: contact_portable [pairs, default 50000]; exits 1 on a mismatch.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include "reference/reference.hpp"
#include "torvik.h"
static void makeBox(const double s[3], const double q[4], const double c[3], double v[24]) {
    const double sx[4] = {-1, -1, 1, 1}, sy[4] = {-1, 1, 1, -1};
    for (int k = 0; k < 8; ++k) {
        double off[3] = {sx[k % 4] * s[0] / 2.0, sy[k % 4] * s[1] / 2.0,
                         (k < 4 ? -1.0 : 1.0) * s[2] / 2.0};
        RotateVecByQ(off, q);
        for (int i = 0; i < 3; ++i) v[3 * k + i] = c[i] + off[i];
    }
}
int main(int argc, char** argv) {
    const int pairCount = argc > 1 ? std::atoi(argv[1]) : 50000;
    std::mt19937_64 rng(42);
    auto u = [&](double lo, double hi) { return lo + (hi - lo) * ((rng() >> 11) * 0x1p-53); };
    std::uint64_t h = 1469598103934665603ull;
    int bad = 0, contacts = 0;
    for (int i = 0; i < pairCount; ++i) {
        double sa[3], sb[3], qa[4], qb[4], ca[3] = {0, 0, 0}, cb[3], a[24], b[24];
        const double scale = std::ldexp(1.0, static_cast<int>(rng() % 21) - 10);
        for (int k = 0; k < 3; ++k) {
            sa[k] = scale * u(0.2, 2);
            sb[k] = scale * u(0.2, 2);
        }
        for (int k = 0; k < 4; ++k) {
            qa[k] = u(-1, 1);
            qb[k] = u(-1, 1);
        }
        double la = 0, lb = 0;
        for (int k = 0; k < 4; ++k) {
            la += qa[k] * qa[k];
            lb += qb[k] * qb[k];
        }
        for (int k = 0; k < 4; ++k) {
            qa[k] /= std::sqrt(la);
            qb[k] /= std::sqrt(lb);
        }
        if (i % 5 == 0) {
            qa[0] = qa[1] = qa[2] = 0;
            qa[3] = 1;
            qb[0] = qb[1] = qb[2] = 0;
            qb[3] = 1;
        }
        for (int k = 0; k < 3; ++k) cb[k] = scale * u(-1.6, 1.6);
        if (i % 5 == 0)
            for (int k = 0; k < 3; ++k) cb[k] = scale * 0.25 * std::round(4 * cb[k] / scale);
        makeBox(sa, qa, ca, a);
        makeBox(sb, qb, cb, b);
        double s1[12] = {0}, s2[12] = {0};
        int c1 = 0, c2 = 0;
        const int r1 = AddCollisionPosFromBoxToBox(a, b, sa, sb, s1, s1 + 3, s1 + 6, s1 + 9, s1,
                                                   s1 + 3, &c1, &c1);
        const int r2 =
            torvik::reference::addCollisionPosFromBoxToBox(a, b, sa, sb, s2, s2 + 3, s2 + 6, s2 + 9,
                                                           s2, s2 + 3, &c2, &c2);
        if (r1 != r2 || c1 != c2 || std::memcmp(s1, s2, sizeof s1) != 0) ++bad;
        contacts += r1;
        unsigned char bytes[sizeof s1];
        std::memcpy(bytes, s1, sizeof s1);
        for (unsigned char x : bytes) h = (h ^ x) * 1099511628211ull;
        h = (h ^ static_cast<unsigned>(r1)) * 1099511628211ull;
    }
    std::printf("contacts %d mismatches %d hash %016llx\n", contacts, bad,
                static_cast<unsigned long long>(h));
    return bad != 0;
}
