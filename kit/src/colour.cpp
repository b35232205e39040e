// The contacts' colours; see colour.hpp.
#include "colour.hpp"

namespace torvik::kit::detail {

void colour(std::size_t bodies, SolverWorkspace& w, const ContactList& contacts, bool greedy) {
    // Only the masks of the contacts' bodies are read: only they are
    // cleared, so that a step costs its contacts here, not the scene.
    w.colourMask.resize(bodies, 0u);
    for (const Contact& k : contacts) {
        w.colourMask[static_cast<std::size_t>(k.bodyA)] = 0u;
        if (k.bodyB >= 0) w.colourMask[static_cast<std::size_t>(k.bodyB)] = 0u;
    }
    w.colourOf.resize(contacts.size());
    w.colourStart.assign(kColours + 2, 0u);
    for (std::size_t c = 0; c < contacts.size(); ++c) {
        const Contact& k = contacts[c];
        std::uint64_t& ma = w.colourMask[static_cast<std::size_t>(k.bodyA)];
        std::uint64_t used = ma;
        if (k.bodyB >= 0) used |= w.colourMask[static_cast<std::size_t>(k.bodyB)];
        int col = kColours;
        // Above every colour the two bodies already have: contacts that
        // share a body keep their list order. Greedy: the first free one.
        int floor = 0;
        while (!greedy && floor < 64 && (used >> floor) != 0u) ++floor;
        if (greedy || floor >= kColours) {
            floor = kColours;  // none free: the last group
            if (~used != 0u) {
                floor = 0;
                while ((used >> floor) & 1u) ++floor;
            }
        }
        if (floor < kColours) {
            col = floor;
            const std::uint64_t bit = std::uint64_t{1} << col;
            ma |= bit;
            if (k.bodyB >= 0) w.colourMask[static_cast<std::size_t>(k.bodyB)] |= bit;
        }
        w.colourOf[c] = static_cast<std::uint8_t>(col);
        ++w.colourStart[static_cast<std::size_t>(col) + 1];
    }
    for (int col = 0; col <= kColours; ++col)
        w.colourStart[static_cast<std::size_t>(col) + 1] +=
            w.colourStart[static_cast<std::size_t>(col)];
    w.colourOrder.resize(contacts.size());
    std::vector<std::uint32_t>& at = w.colourFill;
    at.assign(w.colourStart.begin(), w.colourStart.end() - 1);
    for (std::size_t c = 0; c < contacts.size(); ++c)
        w.colourOrder[at[w.colourOf[c]]++] = static_cast<std::uint32_t>(c);
}

}  // namespace torvik::kit::detail
