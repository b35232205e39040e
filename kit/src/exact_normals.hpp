// The normal impulses of small, stiff islands solved at once (exact_normals.cpp).
//
// Sequential impulses settle a contact between a heavy box and a light one
// slowly: each pass moves the light box almost alone, so that the heavy one's
// weight reaches the floor only a little more each pass; a tall stack of
// equal boxes passes its weight down one box a pass. Where that shows, the
// solver solves the normal impulses of a whole island of touching boxes as
// one complementarity problem before its passes, in each sub-step before
// the passes with the push and again before the relax: the island's
// Delassus matrix (the normal rows' inverse masses), factored on the rows
// that push, rows dropped or taken in until no impulse pulls and no point
// closes. The passes then start from those impulses and settle the friction
// (and what it asks of the normals) on top of them.
//
// An island is a set of responding bodies joined by contacts between two of
// them; what does not respond (static geometry, a resting box) ends it, but
// its contacts with the island's bodies are rows of the island. An island is
// solved so when no moving kinematic box touches it, and either it has at
// most kExactRatioRowsMax points and its heaviest and its lightest body
// differ in mass by kExactRatio or more, or it is tall and has at most
// kExactRowsMax points: it stands on what does not respond, has at most
// kExactTallLinks contacts between two of its bodies per body (a column),
// and a body of it stands kExactTallFrom levels high or more (each level a
// contact further).
// (A heap of boxes is wide and low and its matrix large: the passes settle
// it well enough, and a dense solve of it would cost more than they.)
//
// Everything here runs the same in both of the solver's paths: the lanes
// and their contact-by-contact twin bind the rows to where each keeps its
// impulses and the bodies to where each keeps its velocities; the islands
// come in the order of their lowest body, the rows in contact list order,
// and each island is solved by one thread alone, so the bits depend on
// neither path nor thread count.
#ifndef TORVIK_KIT_EXACT_NORMALS_HPP
#define TORVIK_KIT_EXACT_NORMALS_HPP

#include <cstddef>

#include "stages.hpp"

namespace torvik::kit::detail {

constexpr int kExactRowsMax = 128;
constexpr int kExactRatioRowsMax = 48;
constexpr double kExactRatio = 4.0;
constexpr int kExactTallFrom = 8;
constexpr double kExactTallLinks = 1.25;

// Finds the islands solved exactly (before the rows are prepared): sets
// w.exactFirstRow for every contact (kSolvedNone: solved by the passes
// alone), the islands, their body slots, and sizes the rows and matrices.
void findExactIslands(const StageContext& c, const ContactList& contacts);

// Whether contact ci is in an island solved exactly.
inline bool inExactIsland(const SolverWorkspace& w, std::size_t ci) {
    return !w.exactFirstRow.empty() && w.exactFirstRow[ci] != kSolvedNone;
}

// The rows of contact ci from its prepared rows (rows[q] for point q).
void setExactRows(SolverWorkspace& w, const Contact& k, std::size_t ci, const PointRows* rows,
                  const StepPlan& plan);

// Each island's matrix, once its rows are set.
void buildExactMatrices(SolverWorkspace& w);

// Whether an island's matrix is solved on its band: narrow against its rows
// (a column, its rows in contact list order, each contact's rows next to its
// neighbours'). Only the band of such a matrix is built.
inline bool exactBanded(const ExactIsland& is) { return 2 * is.band + 2 <= is.rows; }

// One solve of an island's rows: K (n x n, row-major; zero where i and j are
// more than band rows apart), b the rows' closing speeds without the
// island's impulses, on the rows that push to start with; x the impulses.
// L (n x n) keeps the factor of the rows factored marks while isFactored;
// r, y, idx, lo, hi are scratch of n each.
struct ExactSolve {
    std::size_t n, band;
    const double* K;
    double* L;
    const double* b;
    double *x, *r, *y;
    int *on, *idx, *lo, *hi, *factored;
    bool* isFactored;
};

// The solve on the whole matrix, and the same on its band alone: the band
// skips only products with K's zeros (and the factor's, which stay zero
// beyond the band), in the same order, so both give the same bits.
void solveNormalsDense(const ExactSolve& e);
void solveNormalsBand(const ExactSolve& e);

// The normal impulses of islands [from, to) solved at once against the
// velocities as they are: with the bias of the current separation (useBias),
// or without (the relax). The change goes into the impulses and velocities
// the rows and bodies are bound to.
void solveExactIslands(SolverWorkspace& w, double invH, double maxPush, bool useBias,
                       std::size_t from, std::size_t to);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_EXACT_NORMALS_HPP
