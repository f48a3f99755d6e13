/*
 * Judges a connection from its round trip, loss and degraded flag, and gives each level its colour
 * and texts from one table. The labels are translated on each call, while the download address is
 * built once and kept.
 */
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"

#include <array>
#include <string_view>

#include "Vantorix_Host/L10n.hpp"

#ifndef KX_HOST_WEB_HOST
#define KX_HOST_WEB_HOST "www.vantorix.invalid"
#endif

namespace kx {

NetworkQualityLevel classifyNetworkQuality(double rttMs, double lossPct, bool isDegraded) {
    // The worst level is tested first, so a single bad figure decides: 20 ms with 3 % loss is
    // poor, 70 ms with no loss is fair.
    if (isDegraded || rttMs >= 160 || lossPct >= 3) return NetworkQualityLevel::poor;
    if (rttMs >= 65 || lossPct >= 1) return NetworkQualityLevel::fair;
    return NetworkQualityLevel::good;
}

namespace {

struct LevelLook {
    HostColor color;
    std::string_view label;
    std::string_view shortLabel;
};

// Indexed by the level: good, fair, poor.
constexpr std::array<LevelLook, 3> looks{{
    {{38, 215, 156}, "网络良好", "良好"},
    {{245, 184, 65}, "网络一般", "一般"},
    {{242, 95, 92}, "网络较差", "较差"},
}};

const LevelLook& look(NetworkQualityLevel level) {
    // The enumerator's value is the index, so the enumeration and the table must be reordered
    // together; at() throws for a value beyond the three rows.
    return looks.at(static_cast<std::size_t>(level));
}

}  // namespace

HostColor color(NetworkQualityLevel level) {
    return look(level).color;
}

std::string label(NetworkQualityLevel level) {
    return L10n::localized(look(level).label);
}

std::string shortLabel(NetworkQualityLevel level) {
    return L10n::localized(look(level).shortLabel);
}

const std::string& hostDownloadURL() {
    static const std::string url = std::string("https://") + KX_HOST_WEB_HOST + "/download";
    return url;
}

}  // namespace kx
