#pragma once
// PanelTexts: the computed texts and measures of the drawer's panels: display rows, the zoom
// and volume headings, file progress, the picture size and the network detail rows. Texts are
// in the interface language.

#include <cstdint>
#include <string>
#include <vector>

#include "Vantorix_Host/presentation/HostPalette.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

struct DisplayRow {
    std::string id;
    std::string label;  // "主显示器 (3024×1964)", "显示器 2 (1920×1080)"
    bool checked = false;
    bool operator==(const DisplayRow&) const = default;
};

struct DetailRow {
    std::string label;
    std::string value;
    std::optional<HostColor> dot;  // the quality row's dot and value colour
    bool operator==(const DetailRow&) const = default;
};

namespace PanelTexts {

// One row per display of the host state, in its order; none before the first host state.
std::vector<DisplayRow> displayRows(const ViewerAppState& state);
// "缩放 · 199%" for 1.999: the fraction dropped.
std::string zoomHeading(double zoomScale);
// "本机播放音量 · 99%" for 0.999.
std::string volumeHeading(double volume);
// 0…100, truncated; 100 for an empty file and for more sent than the total.
std::int64_t filePercent(std::uint64_t transferred, std::uint64_t total);
std::string fileProgressLine(std::uint64_t transferred, std::uint64_t total);
// A file name as shown: control, format and direction-override characters each replaced by
// U+FFFD, so a name cannot reorder or hide the text around it (the transfer keeps the name).
std::string displayFileName(const std::string& name);
// The bar's fill in a bar `barWidth` wide, never narrower than 8.
double fileBarFill(std::uint64_t transferred, std::uint64_t total, double barWidth);
// The host's reported size when there are statistics, else the video's, fractions dropped;
// width, " × " (U+00D7), height.
std::string pictureSize(const ViewerAppState& state);
// Network status and picture size.
std::vector<DetailRow> detailRows(const ViewerAppState& state);

// The input panel's note: pass-through while input may be sent, else what view only stops.
std::string inputNote(const ViewerAppState& state);
// The view-only switch is offered only when the host granted control.
bool viewOnlySwitchDisabled(const ViewerAppState& state);
// The microphone switch needs the grant and the view-only switch off.
bool microphoneSwitchDisabled(const ViewerAppState& state);
// The audio panel's note: how to install the host's driver when the host reports it missing,
// else (no host state yet, installed, or an error) where to choose the microphone.
std::string microphoneNote(const ViewerAppState& state);

}  // namespace PanelTexts

}  // namespace kx
