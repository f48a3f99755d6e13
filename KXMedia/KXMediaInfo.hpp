#pragma once
// KXMediaInfo: the media module's own constant.

namespace kx::KXMediaInfo {

inline constexpr int version = 1;

}  // namespace kx::KXMediaInfo
