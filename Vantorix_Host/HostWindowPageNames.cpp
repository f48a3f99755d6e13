/*
 * Maps the main window's pages to their raw names and back through one table, which must list each
 * page and each name once for both directions to agree.
 */
#include "Vantorix_Host/HostWindowPageNames.hpp"

#include <array>

namespace kx {
namespace {

constexpr std::array<std::pair<HostWindowPage, std::string_view>, 6> names{{
    {HostWindowPage::permissions, "permissions"},
    {HostWindowPage::pair, "pair"},
    {HostWindowPage::success, "success"},
    {HostWindowPage::devices, "devices"},
    {HostWindowPage::history, "history"},
    {HostWindowPage::settings, "settings"},
}};

}  // namespace

std::string_view rawValue(HostWindowPage page) {
    for (const auto& [p, name] : names) {
        if (p == page) return name;
    }
    // Reached only for a value the table lacks.
    return "permissions";
}

std::optional<HostWindowPage> hostWindowPageFromRawValue(std::string_view raw) {
    for (const auto& [p, name] : names) {
        if (name == raw) return p;
    }
    return std::nullopt;
}

}  // namespace kx
