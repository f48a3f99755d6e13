#pragma once
// The kind of computer a device is (a small desktop box, a laptop, an all-in-one), found from
// its texts or, for this computer, from its firmware's chassis type; and the layout of its
// drawn artwork.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kx {

enum class VantorixDeviceFormFactor { mini, laptop, imac };

// "mini", "laptop", "imac".
std::string_view rawValue(VantorixDeviceFormFactor formFactor);
// Exactly one of the raw values (case-sensitive), else nothing.
std::optional<VantorixDeviceFormFactor> formFactorFromRawValue(std::string_view raw);
// The name of the drawn symbol of the kind: "macmini", "laptopcomputer", "desktopcomputer".
std::string_view symbolName(VantorixDeviceFormFactor formFactor);

// A device's kind from its display name and model text, tested together: "book" or "laptop"
// anywhere gives a laptop, then "imac" the all-in-one, else the small box.
VantorixDeviceFormFactor detectFormFactor(std::string_view name, std::string_view model);

inline constexpr std::string_view defaultChassisTypePath = "/sys/class/dmi/id/chassis_type";

// The kind of an SMBIOS chassis type number written as text: portable, laptop, notebook and
// sub-notebook (8, 9, 10, 14) are laptops, all-in-one (13) the all-in-one; anything else, or
// no number, the small box.
VantorixDeviceFormFactor formFactorOfChassisType(std::string_view text);
// This computer's kind from the chassis type file; an unreadable file gives the small box.
VantorixDeviceFormFactor currentFormFactor(
    const std::filesystem::path& chassisTypeFile = defaultChassisTypePath);

// Lengths of the device artwork laid out in a W × H space, in points.
struct DeviceArtworkLayout {
    double tileWidth = 0;
    double tileHeight = 0;
    double cornerRadius = 0;
    double symbolMaxWidth = 0;
    double symbolMaxHeight = 0;
    double glowWidth = 0;
    double glowHeight = 0;
    double glowStartRadius = 4;
    double glowEndRadius = 0;
    double glowOpacity = 0;  // of the first stop; the second is 0.07, the third clear
    double borderWidth = 0;
    double shadowBlur = 0;
    double shadowOffsetY = 0;
    double symbolShadowBlur = 0;
    double symbolShadowOffsetY = 2;
};

DeviceArtworkLayout deviceArtworkLayout(VantorixDeviceFormFactor formFactor, bool compact,
                                        double width, double height);

}  // namespace kx
