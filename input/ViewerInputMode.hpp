#pragma once
// The viewer's pointer input mode (its default is a setting stored as the raw text) and how the
// remote video lies in the view. Raw texts match exactly, case-sensitively.

#include <array>
#include <string_view>

#include "protocol/WireEnum.hpp"

namespace kx {

enum class ViewerInputMode { direct, trackpad };
template <>
struct WireEnum<ViewerInputMode> {
    static constexpr std::string_view name = "ViewerInputMode";
    static constexpr auto cases = std::to_array<WireCase<ViewerInputMode>>({
        {ViewerInputMode::direct, "direct"},
        {ViewerInputMode::trackpad, "trackpad"},
    });
};

enum class VideoDisplayMode { fit, fill };
template <>
struct WireEnum<VideoDisplayMode> {
    static constexpr std::string_view name = "VideoDisplayMode";
    static constexpr auto cases = std::to_array<WireCase<VideoDisplayMode>>({
        {VideoDisplayMode::fit, "fit"},
        {VideoDisplayMode::fill, "fill"},
    });
};

}  // namespace kx
