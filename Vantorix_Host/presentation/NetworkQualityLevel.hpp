#pragma once
// The good, fair or poor judgement of a session's connection, with its colour and labels; and
// the address of the host-download page.

#include <string>

#include "Vantorix_Host/presentation/HostPalette.hpp"

namespace kx {

enum class NetworkQualityLevel { good, fair, poor };

// Poor when degraded, rtt ≥ 160 ms or loss ≥ 3 %; else fair when rtt ≥ 65 ms or loss ≥ 1 %;
// else good. A value that is not a number raises nothing.
NetworkQualityLevel classifyNetworkQuality(double rttMs, double lossPct, bool isDegraded);
HostColor color(NetworkQualityLevel level);
// In the interface language.
std::string label(NetworkQualityLevel level);
std::string shortLabel(NetworkQualityLevel level);

// "https://<web host>/download", the web host a build setting.
const std::string& hostDownloadURL();

}  // namespace kx
