// The normal impulses of small, stiff islands solved at once: which islands
// (findExactIslands), their rows and matrices, and the solve. See
// exact_normals.hpp.
//
// For the rows i of an island, with the bodies' velocities as the warm start
// (or the passes before) left them and the island's normal impulses l0 already in them, the
// velocity each row would have without those impulses is u = vn - K l0, K
// the Delassus matrix (K_ij: the closing speed of row i per unit impulse on
// row j). The solve finds l >= 0 with r = K l + u + bias >= 0 and
// l_i r_i = 0 for every row. It starts from the rows that push, factors
// K + eps D on them (Cholesky; D: K's diagonal, eps keeps a face's four
// points, of which three fix the fourth, solvable), solves and refines the
// answer against K itself a few times (so that eps softens no light box
// under a heavy one, and a face's load stays spread over its four points
// as the first solve spread it), and then drops every row
// whose impulse comes out pulling and takes in every row left closing, all
// at once while that leaves fewer such rows within a few rounds, otherwise
// one row a round, the one of the lowest index (which ends). Rounds are
// bounded; the last impulses are then kept, none pulling.
//
// A column's rows, in contact list order, couple only with those of the
// contacts next to theirs: K is zero beyond a narrow band, and so is its
// factor. Such a matrix is built, factored and solved on the band alone; the
// band's loops skip only products with those zeros, in the dense loops'
// order, so that both give the same bits.
//
// The bias is the passes' own: the separation s now, s / h while apart;
// touching, in the solve with bias, the spring on the velocity within the
// resting depth (biasRate times the depth beyond the slop, at most the push
// speed); in the relax, none. The rows of such an island are solved as
// stiff contacts in the passes too (prepareContact), so that both settle
// on the same answer.
#include "exact_normals.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "body_math.hpp"
#include "union_find.hpp"

namespace torvik::kit::detail {
namespace {

// Regularisation of the matrix, relative to its diagonal, and the
// refinements of each solve against the matrix itself.
constexpr double kExactSoft = 1e-6;
constexpr int kExactRefine = 2;
// Rounds of the active set, and rounds of exchanging every wrong row that
// may leave no fewer before one row a round.
constexpr int kExactRounds = 32;
constexpr int kExactTries = 3;
// A row closing slower than this (m/s) is taken as not closing.
constexpr double kClosingTolerance = 1e-9;

// Per root: bodies, points, contacts with what does not respond, flags, the
// island's index (kSolvedNone: not solved at once), contacts between two of
// its bodies.
constexpr std::size_t kCounts = 6;
constexpr std::uint32_t kRatioFlag = 1, kKinematicFlag = 2, kTallFlag = 4;

bool eligible(const Contact& k) { return k.pointCount > 0 && (k.flags & Contact::kSensor) == 0; }

}  // namespace

void findExactIslands(const StageContext& c, const ContactList& contacts) {
    SolverWorkspace& w = c.work;
    w.exactIslands.clear();
    w.exactRows.clear();
    w.exactBodies.clear();
    w.exactFirstRow.clear();
    const auto responds = [&](int i) {
        return i >= 0 && w.invMass[static_cast<std::size_t>(i)] != 0.0;
    };
    // The contacts that can be rows, in list order, their bodies -1 where
    // they do not respond (a contact is large: the sweeps below read these).
    std::vector<ExactLink>& links = w.exactLinks;
    links.clear();
    bool joined = false;
    for (std::size_t ci = 0; ci < contacts.size(); ++ci) {
        const Contact& k = contacts[ci];
        if (!eligible(k)) continue;
        const bool a = responds(k.bodyA), b = responds(k.bodyB);
        if (!a && !b) continue;
        ExactLink l;
        l.contact = static_cast<std::uint32_t>(ci);
        l.a = a ? k.bodyA : -1;
        l.b = b ? k.bodyB : -1;
        l.points = static_cast<std::uint32_t>(k.pointCount);
        const int other = a ? k.bodyB : k.bodyA;
        l.kinematic = (!a || !b) && ((k.flags & Contact::kMovingB) != 0 ||
                                     (other >= 0 && movesKinematic(c, other)));
        links.push_back(l);
        joined = joined || (a && b);
    }
    if (!joined) return;  // no two responding bodies touch: no island
    const std::size_t n = c.a.bodyMass.size();
    std::vector<int>& parent = w.exactParent;
    std::vector<int>& slot = w.exactSlot;
    std::vector<std::uint32_t>& count = w.exactCount;
    parent.resize(n);
    slot.resize(n);
    count.resize(kCounts * n);
    std::vector<double>& range = w.exactMassRange;
    range.resize(2 * n);
    const auto reset = [&](int i) {
        const std::size_t u = static_cast<std::size_t>(i);
        parent[u] = i;
        slot[u] = -1;
        for (std::size_t j = 0; j < kCounts; ++j) count[kCounts * u + j] = 0;
        range[2 * u] = std::numeric_limits<double>::infinity();
        range[2 * u + 1] = 0.0;
    };
    // Every awake body: the bodies' slots are read in the order of the
    // awake list below, and one no contact names belongs to no island.
    for (const int i : w.awake)
        if (responds(i)) reset(i);
    for (const ExactLink& l : links)
        for (const int i : {l.a, l.b})
            if (i >= 0) reset(i);
    for (const ExactLink& l : links) {
        if (l.a < 0 || l.b < 0) continue;
        const int ra = rootOf(parent, l.a), rb = rootOf(parent, l.b);
        if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    }
    // The islands' counts; the bodies named, each once (slot -2), and the roots.
    std::vector<int>& roots = w.exactActive;
    roots.clear();
    const auto named = [&](int i) {
        if (i < 0 || slot[static_cast<std::size_t>(i)] != -1) return;
        slot[static_cast<std::size_t>(i)] = -2;
        const int r = rootOf(parent, i);
        ++count[kCounts * static_cast<std::size_t>(r)];
        if (r == i) roots.push_back(i);
    };
    for (const ExactLink& l : links) {
        named(l.a);
        named(l.b);
        std::uint32_t* e =
            &count[kCounts * static_cast<std::size_t>(rootOf(parent, l.a >= 0 ? l.a : l.b))];
        e[1] += l.points;
        if (l.a >= 0 && l.b >= 0) {
            ++e[5];
            // The lightest and heaviest body of the island so far.
            double* m = &range[2 * static_cast<std::size_t>(rootOf(parent, l.a))];
            for (const int i : {l.a, l.b}) {
                const double im = w.invMass[static_cast<std::size_t>(i)];
                m[0] = std::min(m[0], im);
                m[1] = std::max(m[1], im);
            }
            if (m[1] >= kExactRatio * m[0]) e[3] |= kRatioFlag;
        } else {
            ++e[2];
            if (l.kinematic) e[3] |= kKinematicFlag;
        }
    }
    std::sort(roots.begin(), roots.end());
    // Each body's level above what does not respond (0: touching it), up to
    // kExactTallFrom - 1: sweeps in contact list order, each of which takes
    // every level at least one further, so that after kExactTallFrom - 1 of
    // them every body below that is at its level and every body above it
    // beyond. Only where an island could be tall: bodies enough, few
    // enough points, and no more contacts between its bodies than a column.
    const auto couldBeTall = [&](const std::uint32_t* e) {
        return e[0] >= static_cast<std::uint32_t>(kExactTallFrom) &&
               e[1] <= static_cast<std::uint32_t>(kExactRowsMax) && e[2] > 0 &&
               static_cast<double>(e[5]) <= kExactTallLinks * e[0];
    };
    bool some = false;
    for (const int r : roots)
        some = some || couldBeTall(&count[kCounts * static_cast<std::size_t>(r)]);
    if (some) {
        std::vector<int>& level = w.exactLevel;
        level.resize(n);
        for (const ExactLink& l : links)
            for (const int i : {l.a, l.b})
                if (i >= 0) level[static_cast<std::size_t>(i)] = kExactTallFrom;
        for (const ExactLink& l : links)
            if (l.a < 0 || l.b < 0) level[static_cast<std::size_t>(l.a >= 0 ? l.a : l.b)] = 0;
        for (int sweep = 1; sweep < kExactTallFrom; ++sweep)
            for (const ExactLink& l : links) {
                if (l.a < 0 || l.b < 0) continue;
                int& la = level[static_cast<std::size_t>(l.a)];
                int& lb = level[static_cast<std::size_t>(l.b)];
                la = std::min(la, lb + 1);
                lb = std::min(lb, la + 1);
            }
        for (const ExactLink& l : links)
            for (const int i : {l.a, l.b})
                if (i >= 0 && level[static_cast<std::size_t>(i)] >= kExactTallFrom - 1)
                    count[kCounts * static_cast<std::size_t>(rootOf(parent, i)) + 3] |= kTallFlag;
    }
    std::uint32_t rows = 0;
    std::size_t matrix = 0;
    for (const int r : roots) {
        std::uint32_t* e = &count[kCounts * static_cast<std::size_t>(r)];
        const std::uint32_t bodies = e[0], points = e[1];
        const bool tall = (e[3] & kTallFlag) != 0 && couldBeTall(e);
        const bool ratio =
            (e[3] & kRatioFlag) != 0 && points <= static_cast<std::uint32_t>(kExactRatioRowsMax);
        e[4] = kSolvedNone;
        if (bodies < 2 || (e[3] & kKinematicFlag) != 0 || !(ratio || tall)) continue;
        e[4] = static_cast<std::uint32_t>(w.exactIslands.size());
        ExactIsland is;
        is.firstRow = rows;
        is.rows = 0;  // counts the rows filled below
        is.firstBody = 0;
        is.bodies = 0;
        is.band = 0;
        is.matrix = matrix;
        is.factored = false;
        rows += points;
        matrix += 2 * static_cast<std::size_t>(points) * points;
        w.exactIslands.push_back(is);
    }
    if (w.exactIslands.empty()) return;
    // Body slots, each island's bodies in the order of the awake list.
    std::uint32_t bodiesSoFar = 0;
    for (const int r : roots) {
        const std::uint32_t at = count[kCounts * static_cast<std::size_t>(r) + 4];
        if (at == kSolvedNone) continue;
        w.exactIslands[at].firstBody = bodiesSoFar;
        bodiesSoFar += count[kCounts * static_cast<std::size_t>(r)];
    }
    w.exactBodies.resize(bodiesSoFar);
    for (const int i : w.awake) {
        if (!responds(i) || slot[static_cast<std::size_t>(i)] != -2) continue;
        const std::uint32_t at = count[kCounts * static_cast<std::size_t>(rootOf(parent, i)) + 4];
        if (at == kSolvedNone) continue;
        ExactIsland& is = w.exactIslands[at];
        slot[static_cast<std::size_t>(i)] = static_cast<int>(is.bodies);
        ExactBody& b = w.exactBodies[is.firstBody + is.bodies++];
        b = ExactBody{};
        b.body = i;
        b.invMass = w.invMass[static_cast<std::size_t>(i)];
    }
    // Rows in contact list order.
    w.exactFirstRow.assign(contacts.size(), kSolvedNone);
    for (const ExactLink& l : links) {
        const std::uint32_t at =
            count[kCounts * static_cast<std::size_t>(rootOf(parent, l.a >= 0 ? l.a : l.b)) + 4];
        if (at == kSolvedNone) continue;
        ExactIsland& is = w.exactIslands[at];
        w.exactFirstRow[l.contact] = is.firstRow + is.rows;
        is.rows += l.points;
    }
    w.exactRows.resize(rows);
    w.exactMatrix.resize(matrix);
    w.exactScratch.resize(5 * static_cast<std::size_t>(rows));
    w.exactActive.resize(2 * static_cast<std::size_t>(rows));
    w.exactFactored.resize(rows);
    w.exactBand.resize(2 * static_cast<std::size_t>(rows));
}

void setExactRows(SolverWorkspace& w, const Contact& k, std::size_t ci, const PointRows* rows,
                  const StepPlan& plan) {
    const std::uint32_t first = w.exactFirstRow[ci];
    const auto slotOf = [&](int i) {
        return i >= 0 && w.invMass[static_cast<std::size_t>(i)] != 0.0
                   ? w.exactSlot[static_cast<std::size_t>(i)]
                   : -1;
    };
    const int slotA = slotOf(k.bodyA), slotB = slotOf(k.bodyB);
    // The passes' softness of the contact: body-body where B moves.
    const double biasRate = slotB >= 0 ? plan.soft.biasRate : plan.staticSoft.biasRate;
    for (int q = 0; q < k.pointCount; ++q) {
        ExactRow& r = w.exactRows[first + static_cast<std::uint32_t>(q)];
        const PointRows& rw = rows[q];
        for (int c = 0; c < 3; ++c) {
            r.normal[c] = k.normal[c];
            r.axA[c] = rw.axA[0][c];
            r.axB[c] = rw.axB[0][c];
            r.wA[c] = rw.wA[0][c];
            r.wB[c] = rw.wB[0][c];
        }
        r.separation = k.points[q].separation;
        r.slop = rw.slop;
        r.restDepth = rw.restDepth;
        r.biasRate = biasRate;
        r.biasScale = rw.biasScale;
        r.slotA = slotA;
        r.slotB = slotB;
        r.impulse = nullptr;
        r.maxImpulse = nullptr;
    }
}

void buildExactMatrices(SolverWorkspace& w) {
    for (ExactIsland& is : w.exactIslands) {
        is.factored = false;
        const std::size_t n = is.rows;
        const ExactRow* R = &w.exactRows[is.firstRow];
        ExactBody* B = &w.exactBodies[is.firstBody];
        double* K = &w.exactMatrix[is.matrix];
        // The band: rows i and j couple only through a body they share, so
        // K_ij is zero where j is below the first row of both of i's bodies.
        for (std::uint32_t s = 0; s < is.bodies; ++s) B[s].firstRow = is.rows;
        std::size_t bw = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t low = static_cast<std::uint32_t>(i);
            for (const int s : {R[i].slotA, R[i].slotB})
                if (s >= 0) {
                    std::uint32_t& f = B[s].firstRow;
                    f = std::min(f, static_cast<std::uint32_t>(i));
                    low = std::min(low, f);
                }
            bw = std::max(bw, i - low);
        }
        is.band = static_cast<std::uint32_t>(bw);
        const bool band = exactBanded(is);
        // The closing speed of row i per unit impulse on row j, through each
        // body they share (A's side +, B's side -).
        const auto term = [&](const ExactRow& ri, int si, const double* axI, const ExactRow& rj,
                              int sj, const double* wJ) {
            if (si < 0 || si != sj) return 0.0;
            return B[si].invMass * dot3(ri.normal, rj.normal) + dot3(axI, wJ);
        };
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = band && i > bw ? i - bw : 0; j <= i; ++j) {
                const ExactRow& ri = R[i];
                const ExactRow& rj = R[j];
                const double k = term(ri, ri.slotA, ri.axA, rj, rj.slotA, rj.wA) -
                                 term(ri, ri.slotA, ri.axA, rj, rj.slotB, rj.wB) -
                                 term(ri, ri.slotB, ri.axB, rj, rj.slotA, rj.wA) +
                                 term(ri, ri.slotB, ri.axB, rj, rj.slotB, rj.wB);
                K[i * n + j] = k;
                K[j * n + i] = k;
            }
    }
}

namespace {

// The rows that push (on), in order, into idx, and their impulses zeroed;
// how many.
std::size_t pushingRows(const ExactSolve& e) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < e.n; ++i) {
        e.x[i] = 0.0;
        if (e.on[i] != 0) e.idx[m++] = static_cast<int>(i);
    }
    return m;
}

// Whether the kept factor is of the rows that push now.
bool factorKept(const ExactSolve& e) {
    bool same = *e.isFactored;
    for (std::size_t i = 0; same && i < e.n; ++i) same = e.factored[i] == e.on[i];
    return same;
}

// The factor just made is kept, with the rows it is of.
void keepFactor(const ExactSolve& e) {
    for (std::size_t i = 0; i < e.n; ++i) e.factored[i] = e.on[i];
    *e.isFactored = true;
}

// After a round with `wrong` rows that pull or close (firstWrong the first):
// true when there are none; else the next rows to push. While the rounds
// make fewer wrong rows (best, the fewest yet), every wrong row is flipped
// at once; after kExactTries rounds without fewer, only the first.
bool settled(const ExactSolve& e, int wrong, int firstWrong, int& best, int& tries) {
    if (wrong == 0) return true;
    if (wrong < best) {
        best = wrong;
        tries = kExactTries;
    } else {
        --tries;
    }
    int* on = e.on;
    if (tries > 0) {
        for (std::size_t i = 0; i < e.n; ++i)
            if (on[i] != 0 ? (e.x[i] < 0.0 || !std::isfinite(e.x[i])) : e.r[i] < -kClosingTolerance)
                on[i] = 1 - on[i];
    } else {
        on[firstWrong] = 1 - on[firstWrong];
    }
    return false;
}

}  // namespace

void solveNormalsDense(const ExactSolve& e) {
    const std::size_t n = e.n;
    const double* K = e.K;
    double* L = e.L;
    const double* b = e.b;
    double* x = e.x;
    double* r = e.r;
    double* y = e.y;
    int* on = e.on;
    int* idx = e.idx;
    int best = static_cast<int>(n) + 1, tries = kExactTries;
    for (int round = 0; round < kExactRounds; ++round) {
        const std::size_t m = pushingRows(e);
        // K + eps D on the rows that push, as L L^T: K is the step's,
        // so the factor is kept while the same rows push (most
        // sub-steps of a resting island).
        const bool same = factorKept(e);
        for (std::size_t p = 0; !same && p < m; ++p) {
            const std::size_t ip = static_cast<std::size_t>(idx[p]);
            for (std::size_t q = 0; q <= p; ++q) {
                const std::size_t iq = static_cast<std::size_t>(idx[q]);
                double sum = K[ip * n + iq];
                for (std::size_t t = 0; t < q; ++t) sum -= L[p * n + t] * L[q * n + t];
                if (q < p) {
                    L[p * n + q] = sum / L[q * n + q];
                } else {
                    const double d = kExactSoft * K[ip * n + ip];
                    L[p * n + p] = std::sqrt(std::max(sum + d, d));
                }
            }
        }
        if (!same) keepFactor(e);
        // Solved, then refined against K itself: each refinement takes
        // the part eps D held back of what the rows fix, and leaves what
        // they do not (a face's four points) as spread as at first.
        for (int pass = 0; pass <= kExactRefine; ++pass) {
            for (std::size_t p = 0; p < m; ++p) {
                const std::size_t ip = static_cast<std::size_t>(idx[p]);
                double sum = -b[ip];
                for (std::size_t q = 0; q < m; ++q)
                    sum -= K[ip * n + static_cast<std::size_t>(idx[q])] * x[idx[q]];
                for (std::size_t t = 0; t < p; ++t) sum -= L[p * n + t] * y[t];
                y[p] = sum / L[p * n + p];
            }
            for (std::size_t p = m; p-- > 0;) {
                double sum = y[p];
                for (std::size_t t = p + 1; t < m; ++t) sum -= L[t * n + p] * r[t];
                r[p] = sum / L[p * n + p];
            }
            for (std::size_t p = 0; p < m; ++p) x[idx[p]] += r[p];
        }
        // Rows that pull, and rows left closing.
        int wrong = 0, first = -1;
        for (std::size_t i = 0; i < n; ++i) {
            if (on[i] != 0) {
                if (x[i] < 0.0 || !std::isfinite(x[i])) {
                    ++wrong;
                    if (first < 0) first = static_cast<int>(i);
                }
                continue;
            }
            double sum = b[i];
            for (std::size_t p = 0; p < m; ++p) {
                const std::size_t j = static_cast<std::size_t>(idx[p]);
                sum += K[i * n + j] * x[j];
            }
            r[i] = sum;
            if (sum < -kClosingTolerance) {
                ++wrong;
                if (first < 0) first = static_cast<int>(i);
            }
        }
        if (settled(e, wrong, first, best, tries)) break;
    }
}

void solveNormalsBand(const ExactSolve& e) {
    const std::size_t n = e.n, bw = e.band;
    const double* K = e.K;
    double* L = e.L;
    const double* b = e.b;
    double* x = e.x;
    double* r = e.r;
    double* y = e.y;
    int* on = e.on;
    int* idx = e.idx;
    int* lo = e.lo;
    int* hi = e.hi;
    const auto first = [&](std::size_t i) { return i > bw ? i - bw : 0; };
    const auto last = [&](std::size_t i) { return std::min(n - 1, i + bw); };
    int best = static_cast<int>(n) + 1, tries = kExactTries;
    for (int round = 0; round < kExactRounds; ++round) {
        const std::size_t m = pushingRows(e);
        // Each pushing row's band among the pushing rows: lo[p] the first
        // and hi[p] the last of them within bw rows of it.
        for (std::size_t p = 0, q = 0, t = 0; p < m; ++p) {
            const std::size_t ip = static_cast<std::size_t>(idx[p]);
            while (static_cast<std::size_t>(idx[q]) < first(ip)) ++q;
            if (t < p) t = p;
            while (t + 1 < m && static_cast<std::size_t>(idx[t + 1]) <= last(ip)) ++t;
            lo[p] = static_cast<int>(q);
            hi[p] = static_cast<int>(t);
        }
        const bool same = factorKept(e);
        for (std::size_t p = 0; !same && p < m; ++p) {
            const std::size_t ip = static_cast<std::size_t>(idx[p]);
            const std::size_t from = static_cast<std::size_t>(lo[p]);
            for (std::size_t q = from; q <= p; ++q) {
                const std::size_t iq = static_cast<std::size_t>(idx[q]);
                double sum = K[ip * n + iq];
                for (std::size_t t = from; t < q; ++t) sum -= L[p * n + t] * L[q * n + t];
                if (q < p) {
                    L[p * n + q] = sum / L[q * n + q];
                } else {
                    const double d = kExactSoft * K[ip * n + ip];
                    L[p * n + p] = std::sqrt(std::max(sum + d, d));
                }
            }
        }
        if (!same) keepFactor(e);
        for (int pass = 0; pass <= kExactRefine; ++pass) {
            for (std::size_t p = 0; p < m; ++p) {
                const std::size_t ip = static_cast<std::size_t>(idx[p]);
                const std::size_t from = static_cast<std::size_t>(lo[p]);
                const std::size_t to = static_cast<std::size_t>(hi[p]);
                double sum = -b[ip];
                for (std::size_t q = from; q <= to; ++q)
                    sum -= K[ip * n + static_cast<std::size_t>(idx[q])] * x[idx[q]];
                for (std::size_t t = from; t < p; ++t) sum -= L[p * n + t] * y[t];
                y[p] = sum / L[p * n + p];
            }
            for (std::size_t p = m; p-- > 0;) {
                const std::size_t to = static_cast<std::size_t>(hi[p]);
                double sum = y[p];
                for (std::size_t t = p + 1; t <= to; ++t) sum -= L[t * n + p] * r[t];
                r[p] = sum / L[p * n + p];
            }
            for (std::size_t p = 0; p < m; ++p) x[idx[p]] += r[p];
        }
        int wrong = 0, firstWrong = -1;
        for (std::size_t i = 0; i < n; ++i) {
            if (on[i] != 0) {
                if (x[i] < 0.0 || !std::isfinite(x[i])) {
                    ++wrong;
                    if (firstWrong < 0) firstWrong = static_cast<int>(i);
                }
                continue;
            }
            double sum = b[i];
            for (std::size_t j = first(i); j <= last(i); ++j)
                if (on[j] != 0) sum += K[i * n + j] * x[j];
            r[i] = sum;
            if (sum < -kClosingTolerance) {
                ++wrong;
                if (firstWrong < 0) firstWrong = static_cast<int>(i);
            }
        }
        if (settled(e, wrong, firstWrong, best, tries)) break;
    }
}

void solveExactIslands(SolverWorkspace& w, double invH, double maxPush, bool useBias,
                       std::size_t from, std::size_t to) {
    const std::size_t rowsAll = w.exactRows.size();
    for (std::size_t at = from; at < to; ++at) {
        ExactIsland& is = w.exactIslands[at];
        const std::size_t n = is.rows;
        const ExactRow* R = &w.exactRows[is.firstRow];
        const ExactBody* B = &w.exactBodies[is.firstBody];
        const double* K = &w.exactMatrix[is.matrix];
        double* L = &w.exactMatrix[is.matrix + n * n];
        double* b = &w.exactScratch[5 * static_cast<std::size_t>(is.firstRow)];
        double* l0 = b + n;
        double* x = b + 2 * n;
        double* r = b + 3 * n;
        double* y = b + 4 * n;
        int* on = &w.exactActive[is.firstRow];
        int* idx = &w.exactActive[rowsAll + is.firstRow];
        int* factored = &w.exactFactored[is.firstRow];
        int* lo = &w.exactBand[is.firstRow];
        int* hi = &w.exactBand[rowsAll + is.firstRow];
        // Each row's closing speed now and its bias.
        for (std::size_t i = 0; i < n; ++i) {
            const ExactRow& ri = R[i];
            double s = ri.separation, vn = 0.0;
            if (ri.slotA >= 0) {
                const ExactBody& a = B[ri.slotA];
                s += dot3(ri.normal, a.moved) + dot3(a.turned, ri.axA);
                vn += dot3(ri.normal, a.v) + dot3(a.w, ri.axA);
            }
            if (ri.slotB >= 0) {
                const ExactBody& o = B[ri.slotB];
                s -= dot3(ri.normal, o.moved) + dot3(o.turned, ri.axB);
                vn -= dot3(ri.normal, o.v) + dot3(o.w, ri.axB);
            }
            double bias = 0.0;
            if (s > 0.0) {
                bias = s * invH;
            } else if (useBias) {
                const double rest = std::max(s + ri.slop, -ri.restDepth);
                bias = ri.biasScale * std::max(ri.biasRate * std::min(0.0, rest), -maxPush);
            }
            l0[i] = *ri.impulse;
            b[i] = vn + bias;
            on[i] = l0[i] > 0.0 ? 1 : 0;
        }
        // On a band, the rows beyond it hold no term (K is zero there).
        const bool band = exactBanded(is);
        const std::size_t bw = band ? is.band : n;
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0.0;
            const std::size_t last = std::min(n - 1, i + bw);
            for (std::size_t j = i > bw ? i - bw : 0; j <= last; ++j) sum += K[i * n + j] * l0[j];
            b[i] -= sum;
        }
        ExactSolve e;
        e.n = n;
        e.band = is.band;
        e.K = K;
        e.L = L;
        e.b = b;
        e.x = x;
        e.r = r;
        e.y = y;
        e.on = on;
        e.idx = idx;
        e.lo = lo;
        e.hi = hi;
        e.factored = factored;
        e.isFactored = &is.factored;
        if (band) {
            solveNormalsBand(e);
        } else {
            solveNormalsDense(e);
        }
        // The change of each row's impulse into the bodies, in row order.
        for (std::size_t i = 0; i < n; ++i) {
            const ExactRow& ri = R[i];
            const double total = std::isfinite(x[i]) ? std::max(x[i], 0.0) : l0[i];
            const double applied = total - l0[i];
            *ri.impulse = total;
            *ri.maxImpulse = std::max(*ri.maxImpulse, applied);
            if (ri.slotA >= 0) {
                const ExactBody& a = B[ri.slotA];
                const double la = applied * a.invMass;
                for (int c = 0; c < 3; ++c) {
                    a.v[c] += la * ri.normal[c];
                    a.w[c] += applied * ri.wA[c];
                }
            }
            if (ri.slotB >= 0) {
                const ExactBody& o = B[ri.slotB];
                const double lb = applied * o.invMass;
                for (int c = 0; c < 3; ++c) {
                    o.v[c] -= lb * ri.normal[c];
                    o.w[c] -= applied * ri.wB[c];
                }
            }
        }
    }
}

}  // namespace torvik::kit::detail
