#pragma once
// The host download page's address and its copy confirmation. The confirmation is one timer
// that every copy restarts, so each copy shows it for the full two seconds.

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Opens a web address in the desktop's handler for it.
class URLOpener {
  public:
    virtual ~URLOpener() = default;
    // False when no handler could be started.
    virtual bool open(const std::string& url) = 0;
};

class HostDownloadPage {
  public:
    static constexpr std::int64_t copyConfirmationMs = 2000;

    // The host's download address (https, path "/download").
    explicit HostDownloadPage(std::string url);

    // The full address, scheme included: what is opened, copied and shared.
    const std::string& address() const { return url_; }
    // The address without its scheme, as the link card shows it.
    std::string addressText() const;
    // The contents of a link file for the address (a desktop entry of type Link).
    std::string linkFileText() const;
    std::string linkFileName() const { return "Vantorix Host.desktop"; }

    // A copy at `nowMs`: the confirmation shows until two seconds later.
    void noteCopied(std::int64_t nowMs);
    bool isCopied(std::int64_t nowMs) const;
    std::optional<std::int64_t> copiedUntilMs() const { return copiedUntilMs_; }

  private:
    std::string url_;
    std::optional<std::int64_t> copiedUntilMs_;
};

}  // namespace kx
