#pragma once
// ScreenSaverDisplayWake: DisplayWake over org.freedesktop.ScreenSaver on the session bus; each
// call waits at most callTimeoutMs.

#include <string>

#include "Vantorix_Host/DisplayWake.hpp"

namespace kx {

class ScreenSaverDisplayWake final : public DisplayWake {
  public:
    static constexpr int callTimeoutMs = 3000;
    static constexpr std::string_view application = "VantorixHost";

    std::optional<std::uint32_t> holdDisplayAwake(std::string_view reason) override;
    void release(std::uint32_t id) override;
    bool reportUserActivity(std::string_view name) override;
    bool displayAsleep() override;
};

}  // namespace kx
