// The scene's checks of a host's values, shared by its source files: each
// throws std::invalid_argument naming the call and the field.
#ifndef TORVIK_KIT_CHECKS_HPP
#define TORVIK_KIT_CHECKS_HPP

#include <string>

#include "torvik/kit.hpp"

namespace torvik::kit::detail {

[[noreturn]] void refuseCall(const char* where, const std::string& what);
void checkFinite(const char* where, const std::string& field, const Vec3& v);
void checkFinite(const char* where, const std::string& field, double v);
// Speeds a body may have, as addBox takes them.
void checkVelocity(const char* where, const std::string& field, const Vec3& v);
void checkSpin(const char* where, const std::string& field, const Vec3& w);
// The unit quaternion q of an orientation of any finite nonzero norm.
void checkOrientation(const char* where, const Quat& o, double* q);

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_CHECKS_HPP
