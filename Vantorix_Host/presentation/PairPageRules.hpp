#pragma once
// What the pair page and the pairing-success page show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KXSession/PairedViewerRecord.hpp"
#include "Vantorix_Host/HostTypes.hpp"

namespace kx {

// A pending confirmation wins over an open invite; without either the invite has expired.
enum class PairPageState { confirmation, invite, expired };
PairPageState pairPageState(bool hasPendingPairing, bool hasActiveInvite);

// A 6-character code as "123 456"; any other code unchanged.
std::string groupCode(std::string_view code);

// "m:ss 后失效" in the interface language; a negative count shows as 0:00.
std::string countdownText(std::int64_t remainingSeconds);

// "iphone" when the model names an iPhone in any letter case, else "ipad".
std::string_view viewerSymbol(std::string_view viewerModel);

// Where the page error goes in each state: the expired state shows it as its subtitle, the
// confirmation and invite states as a warning line (so a failed refresh of an open invite is
// not silent).
struct PairPageError {
    std::optional<std::string> subtitle;
    std::optional<std::string> line;
    bool operator==(const PairPageError&) const = default;
};
PairPageError pairPageError(PairPageState state, const std::optional<std::string>& message);

// The expired state's subtitle: the error when there is one, else the hint to make a new code.
std::string expiredSubtitle(const std::optional<std::string>& pairingErrorMessage);

// The invite state's way back: "取消" to the paired devices once any viewer is paired, else
// "上一步" to the permissions page. The page is also where rejecting and cancelling lead.
std::string inviteBackTitle(bool hasPairedViewers);
HostWindowPage pairLeavePage(bool hasPairedViewers);

// What entering the pair page does to the window's drafts: the check box is cleared, and a
// code is generated only while neither an invite nor a pending confirmation exists. The
// window's first showing does either only when it generates.
struct PairPageEntry {
    bool untick = false;
    bool generate = false;
    bool operator==(const PairPageEntry&) const = default;
};
PairPageEntry pairPageEntry(bool firstShow, bool hasActiveInvite, bool hasPendingPairing);

struct SuccessRows {
    std::string subtitle;
    std::string accessValue;
    std::string confirmationValue;
    std::string hint;
    bool operator==(const SuccessRows&) const = default;
};
SuccessRows successRows(const std::optional<PairedViewerRecord>& lastCompletedViewer);

}  // namespace kx
