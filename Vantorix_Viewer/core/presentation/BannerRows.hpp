#pragma once
// BannerRows: which status rows the session screen shows over the picture, top to bottom: the
// microphone chip, the quick-unlock pill or its set-up banner, the unlock error, the view-only
// badge and the notice. Rebuilt from the state on every change; keeps nothing.

#include <optional>
#include <string>

#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

enum class QuickUnlockRow { none, pill, setupBanner };

struct BannerRows {
    bool micChip = false;
    QuickUnlockRow quickUnlock = QuickUnlockRow::none;
    // The pill while an unlock runs: disabled, a spinner and its own text.
    bool pillBusy = false;
    std::string unlockIcon;  // the pill's and the set-up banner's symbol
    std::string pillTitle;   // in the interface language
    std::optional<std::string> errorText;
    bool offersPasswordUpdate = false;
    bool viewOnlyBadge = false;
    std::optional<std::string> notice;

    // `panelOpen`: a drawer panel is open, which hides every row but the notice.
    static BannerRows from(const ViewerAppState& state, bool panelOpen,
                           MacUnlockBiometryKind kind = MacUnlockCredentialStore::biometryKind());
    bool operator==(const BannerRows&) const = default;
};

namespace BannerTexts {
inline constexpr std::string_view unlocking = "正在解锁 Mac…";
inline constexpr std::string_view setUp = "设置快捷解锁";
inline constexpr std::string_view updatePassword = "更新密码";
inline constexpr std::string_view viewOnly = "仅查看";
inline constexpr std::string_view micOn = "麦克风开启";
}  // namespace BannerTexts

}  // namespace kx
