#pragma once
// The user-visible text of each way a session can end, in the interface language.

#include <string>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

// One key per reason ("no path" and "relay without quota" share one), then its translation.
std::string sessionEndReasonText(SessionEndReason reason);

}  // namespace kx
