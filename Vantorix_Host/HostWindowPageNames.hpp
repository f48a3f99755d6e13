#pragma once
// The raw names of the main window's pages ("permissions", "pair", "success", "devices",
// "history", "settings"), by which the windows and the menu name the page to show.

#include <optional>
#include <string_view>

#include "Vantorix_Host/HostTypes.hpp"

namespace kx {

std::string_view rawValue(HostWindowPage page);
// Exactly one of the raw names, else nothing.
std::optional<HostWindowPage> hostWindowPageFromRawValue(std::string_view raw);

}  // namespace kx
