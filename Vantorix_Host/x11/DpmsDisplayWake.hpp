#pragma once
// DpmsDisplayWake: a DisplayWake that also counts the display as asleep while the X server's
// power saving (DPMS) has it in standby, suspend or off; everything else goes to the wrapped
// one (the screen-saver service).

#include <string>

#include "Vantorix_Host/DisplayWake.hpp"

namespace kx {

class DpmsDisplayWake final : public DisplayWake {
  public:
    // displayName: an X display ("" for $DISPLAY).
    DpmsDisplayWake(DisplayWake& inner, std::string displayName = "");

    std::optional<std::uint32_t> holdDisplayAwake(std::string_view reason) override {
        return inner_.holdDisplayAwake(reason);
    }
    void release(std::uint32_t id) override { inner_.release(id); }
    bool reportUserActivity(std::string_view name) override {
        return inner_.reportUserActivity(name);
    }
    bool displayAsleep() override;

    // The X server's power saving has the monitor in another level than on; false without a
    // server or DPMS.
    static bool powerSaving(const std::string& displayName);

  private:
    DisplayWake& inner_;
    std::string displayName_;
};

}  // namespace kx
