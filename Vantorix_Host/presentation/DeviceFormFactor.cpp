/*
 * Sorts a computer into one of three kinds and derives drawing sizes from that kind. The kind
 * comes either from searching name and model texts, or from the first line of the chassis file,
 * parsed as a number and mapped. Both ways fall back to mini when nothing matches, so the caller
 * gets a kind and no error report. One table, indexed by the enum, serves the conversions to and
 * from text.
 */
#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string>

namespace kx {
namespace {

// Maps only ASCII A–Z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters pass unchanged.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct FormFactorNames {
    std::string_view raw;
    std::string_view symbol;
};

// Indexed by the kind: mini, laptop, imac.
constexpr std::array<FormFactorNames, 3> names{{
    {"mini", "macmini"},
    {"laptop", "laptopcomputer"},
    {"imac", "desktopcomputer"},
}};

}  // namespace

std::string_view rawValue(VantorixDeviceFormFactor formFactor) {
    // at() throws std::out_of_range for a value cast from outside the enum; a new kind needs its
    // table row at the same position.
    return names.at(static_cast<std::size_t>(formFactor)).raw;
}

std::optional<VantorixDeviceFormFactor> formFactorFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].raw == raw) return static_cast<VantorixDeviceFormFactor>(i);
    }
    return std::nullopt;
}

std::string_view symbolName(VantorixDeviceFormFactor formFactor) {
    return names.at(static_cast<std::size_t>(formFactor)).symbol;
}

VantorixDeviceFormFactor detectFormFactor(std::string_view name, std::string_view model) {
    std::string joined(name);
    // The space stops a match from forming across the seam: a name ending in "i" before a model
    // starting with "mac" does not read as "imac".
    joined += ' ';
    joined += model;
    const std::string text = lowered(std::move(joined));
    if (text.find("book") != std::string::npos) return VantorixDeviceFormFactor::laptop;
    if (text.find("laptop") != std::string::npos) return VantorixDeviceFormFactor::laptop;
    if (text.find("imac") != std::string::npos) return VantorixDeviceFormFactor::imac;
    return VantorixDeviceFormFactor::mini;
}

VantorixDeviceFormFactor formFactorOfChassisType(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // Blank text must leave here, since substr() with npos as its start would throw.
    if (first == std::string_view::npos) return VantorixDeviceFormFactor::mini;
    const std::string_view digits = text.substr(first, last - first + 1);
    int type = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), type);
    // The whole trimmed text must be a number: "10\n" gives 10, while "10h" stops before the end
    // and a number too large for int sets the error.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return VantorixDeviceFormFactor::mini;
    }
    switch (type) {
        case 8:
        case 9:
        case 10:
        case 14:
            return VantorixDeviceFormFactor::laptop;
        case 13:
            return VantorixDeviceFormFactor::imac;
        default:
            return VantorixDeviceFormFactor::mini;
    }
}

VantorixDeviceFormFactor currentFormFactor(const std::filesystem::path& chassisTypeFile) {
    std::ifstream in(chassisTypeFile);
    std::string line;
    if (!in || !std::getline(in, line)) return VantorixDeviceFormFactor::mini;
    return formFactorOfChassisType(line);
}

DeviceArtworkLayout deviceArtworkLayout(VantorixDeviceFormFactor formFactor, bool compact,
                                        double width, double height) {
    DeviceArtworkLayout out;
    // For a 400 × 200 space, not compact, the height is 168, the width min(231.84, 368) = 231.84
    // and the corner radius 40.32. The floor of 60 can make the tile taller than a very low space.
    out.tileHeight = std::max(60.0, height * (compact ? 0.90 : 0.84));
    out.tileWidth = std::min(1.38 * out.tileHeight, 0.92 * width);
    out.cornerRadius = std::max(16.0, 0.24 * out.tileHeight);
    const bool mini = formFactor == VantorixDeviceFormFactor::mini;
    out.symbolMaxWidth = out.tileWidth * (mini ? 0.62 : 0.60);
    out.symbolMaxHeight = out.tileHeight * (mini ? 0.50 : 0.56);
    out.glowWidth = 1.28 * out.tileWidth;
    out.glowHeight = 1.18 * out.tileHeight;
    out.glowEndRadius = 0.68 * std::max(out.tileWidth, out.tileHeight);
    out.glowOpacity = compact ? 0.16 : 0.18;
    out.borderWidth = compact ? 1.0 : 1.25;
    out.shadowBlur = compact ? 12 : 24;
    out.shadowOffsetY = compact ? 6 : 12;
    out.symbolShadowBlur = compact ? 8 : 16;
    return out;
}

}  // namespace kx
