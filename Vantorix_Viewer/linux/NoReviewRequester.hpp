#pragma once
// The review request on Linux: no application store exists to ask in, so nothing happens.

#include "Vantorix_Viewer/core/ViewerPorts.hpp"

namespace kx {

class NoReviewRequester final : public ReviewRequester {
  public:
    void requestReview() override {}
};

}  // namespace kx
