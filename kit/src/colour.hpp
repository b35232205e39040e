// The colours the solver goes through (see solver.cpp): the contacts of one
// colour share no body, so they can be solved in any order, or at once.
#ifndef TORVIK_KIT_COLOUR_HPP
#define TORVIK_KIT_COLOUR_HPP

#include <cstddef>

#include "torvik/contact.hpp"
#include "workspace.hpp"

namespace torvik::kit::detail {

// Colours a contact may take; one with none free goes into the last group.
constexpr int kColours = 64;

// The colours of the contact list: colourOrder holds the contacts colour by
// colour (in list order within each), colourStart where each colour begins;
// the last group (index kColours) holds the contacts that found none free.
// List order (greedy false): each contact takes the lowest colour above
// every colour its bodies' earlier contacts have, so that contacts sharing a
// body keep their list order (one that would need a colour past the last
// takes the first free one instead, and that order is lost). Greedy: each
// takes the first colour its bodies have free. Writes the
// workspace's colourOf, colourOrder, colourStart, colourFill and colourMask
// (`bodies` entries, those of the contacts' bodies set).
void colour(std::size_t bodies, SolverWorkspace& w, const ContactList& contacts, bool greedy);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_COLOUR_HPP
