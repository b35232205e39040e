// Continuous collision for fast bodies: not yet; bodies are stepped
// discretely, with contacts made within the speculative distance.
#include "stages.hpp"

namespace torvik::kit::detail {

void sweepFastBodies(StageContext&, const ContactList&) {}

}  // namespace torvik::kit::detail
