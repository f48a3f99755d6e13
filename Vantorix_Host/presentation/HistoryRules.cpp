/*
 * Words connection-log entries for the history page. An entry with a kind is built from its
 * fields; one without has its stored summary taken apart to recover the name or reason, which then
 * goes through the same formats. Sharing the format keys makes both sorts of entry read alike in
 * the interface language.
 */
#include "Vantorix_Host/presentation/HistoryRules.hpp"

#include <string_view>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/SessionEndReasonText.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {

namespace {

constexpr std::string_view pairedFormat = "已配对 %@";
constexpr std::string_view controlFormat = "%@ 开始控制";
constexpr std::string_view viewFormat = "%@ 开始查看";
constexpr std::string_view endedText = "会话已结束";
constexpr std::string_view takenOverFormat = "会话结束（已被「%@」接管）";
constexpr std::string_view endedWithReasonFormat = "会话结束（%@）";

std::string endedWith(SessionEndReason reason) {
    return L10n::format(endedWithReasonFormat, {sessionEndReasonText(reason)});
}

// Between `prefix` and `suffix`, when the text has both and they do not overlap.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix,
                                        std::string_view suffix) {
    // Without this length test, a short text could meet the prefix and the suffix with the same
    // bytes, and the length passed to substr() below would wrap around.
    if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

std::string rewordedSummary(std::string_view summary) {
    // An empty suffix accepts any ending, so "已配对 iPad" yields "iPad".
    if (auto name = between(summary, "已配对 ", "")) {
        return L10n::format(pairedFormat, {std::string(*name)});
    }
    if (auto name = between(summary, "", " 开始控制")) {
        return L10n::format(controlFormat, {std::string(*name)});
    }
    if (auto name = between(summary, "", " 开始查看")) {
        return L10n::format(viewFormat, {std::string(*name)});
    }
    // Has to come before the general ended pattern, which a takeover text also matches; there
    // "已被「X」接管" would be taken for the reason and the peer's name would not reach its format.
    if (auto peer = between(summary, "会话结束（已被「", "」接管）")) {
        return L10n::format(takenOverFormat, {std::string(*peer)});
    }
    if (auto raw = between(summary, "会话结束（", "）")) {
        // An unknown reason still tells that the session ended, without showing the raw text.
        if (auto reason = fromWireString<SessionEndReason>(*raw)) return endedWith(*reason);
        return L10n::localized(endedText);
    }
    return std::string(summary);
}

}  // namespace

std::string historyEventText(const ConnectionLogEntry& entry) {
    if (!entry.eventKind) return rewordedSummary(entry.summary);
    const std::string name = entry.deviceName ? *entry.deviceName : L10n::localized("设备");
    switch (*entry.eventKind) {
        case ConnectionLogEventKind::paired:
            return L10n::format(pairedFormat, {name});
        case ConnectionLogEventKind::sessionStarted:
            return L10n::format(entry.access == AccessLevel::control ? controlFormat : viewFormat,
                                {name});
        case ConnectionLogEventKind::sessionEnded:
            if (!entry.endReason) return L10n::localized(endedText);
            // A takeover whose peer name is missing or empty goes on to the reason's own text, so
            // the quotes are never shown empty.
            if (*entry.endReason == SessionEndReason::takenOver && entry.takeoverPeerName &&
                !entry.takeoverPeerName->empty()) {
                return L10n::format(takenOverFormat, {*entry.takeoverPeerName});
            }
            return endedWith(*entry.endReason);
    }
    // Reached only by a kind value outside the cases above.
    return std::string(entry.summary);
}

std::string historyHeadName(const ConnectionLogEntry& entry) {
    return entry.deviceName ? *entry.deviceName : L10n::localized("系统");
}

}  // namespace kx
