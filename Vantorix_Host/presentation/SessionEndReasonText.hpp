#pragma once
// The text of how a session ended, in the interface language (host and viewer windows).

#include <string>
#include <string_view>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

// The key of a reason's text; no path and no relay quota share one.
std::string_view sessionEndReasonKey(SessionEndReason reason);
std::string sessionEndReasonText(SessionEndReason reason);

}  // namespace kx
