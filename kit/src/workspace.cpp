// The scene's handle on the solver step's workspace.
#include "workspace.hpp"

#include "torvik/kit.hpp"

namespace torvik::kit::detail {

// Owns one heap-allocated solver workspace per handle: copies are deep, move construction leaves
// the source null, and get() makes a null one anew.
Workspace::Workspace() : p_(new SolverWorkspace) {}
Workspace::Workspace(const Workspace& o)
    : p_(new SolverWorkspace(o.p_ != nullptr ? *o.p_ : SolverWorkspace{})) {}
Workspace::Workspace(Workspace&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
Workspace::~Workspace() { delete p_; }

Workspace& Workspace::operator=(const Workspace& o) {
    if (this != &o) {
        // Copied before the delete, so a throwing allocation leaves this handle unchanged.
        SolverWorkspace* copy = new SolverWorkspace(o.p_ != nullptr ? *o.p_ : SolverWorkspace{});
        delete p_;
        p_ = copy;
    }
    return *this;
}

Workspace& Workspace::operator=(Workspace&& o) noexcept {
    // A swap: o takes the old workspace and frees it later; self-move changes nothing.
    SolverWorkspace* const mine = p_;
    p_ = o.p_;
    o.p_ = mine;
    return *this;
}

SolverWorkspace& Workspace::get() {
    if (p_ == nullptr) p_ = new SolverWorkspace;
    return *p_;
}

const SolverWorkspace& Workspace::get() const {
    // Can allocate even when const, so first calls after a move must not overlap.
    if (p_ == nullptr) p_ = new SolverWorkspace;
    return *p_;
}

}  // namespace torvik::kit::detail
