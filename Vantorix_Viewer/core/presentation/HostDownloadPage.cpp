/*
 * Derives the display text and link file from one download address and tracks a copy confirmation
 * against times the caller passes in.
 */
#include "Vantorix_Viewer/core/presentation/HostDownloadPage.hpp"

namespace kx {

HostDownloadPage::HostDownloadPage(std::string url) : url_(std::move(url)) {}

std::string HostDownloadPage::addressText() const {
    const auto scheme = url_.find("://");
    return scheme == std::string::npos ? url_ : url_.substr(scheme + 3);
}

std::string HostDownloadPage::linkFileText() const {
    return "[Desktop Entry]\nType=Link\nName=Vantorix Host\nURL=" + url_ + "\n";
}

void HostDownloadPage::noteCopied(std::int64_t nowMs) {
    copiedUntilMs_ = nowMs + copyConfirmationMs;
}

// The end is exclusive: after a copy at 5000 this holds through 6999 and is false at 7000.
bool HostDownloadPage::isCopied(std::int64_t nowMs) const {
    return copiedUntilMs_ && nowMs < *copiedUntilMs_;
}

}  // namespace kx
