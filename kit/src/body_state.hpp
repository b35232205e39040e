// The body state of BodyArrays::bodyState that the kit's steps test for.
#ifndef TORVIK_KIT_BODY_STATE_HPP
#define TORVIK_KIT_BODY_STATE_HPP

namespace torvik::kit::detail {

// Resting: not integrated until something wakes it (any other state moves).
constexpr int kResting = -1;

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_BODY_STATE_HPP
