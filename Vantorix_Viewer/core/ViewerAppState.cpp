/*
 * Loads the viewer's saved settings into memory, writes changes back, and works out the host list
 * that is shown. The constructor fills the fields directly, so loading announces nothing; later
 * setters go through setSetting, which stores first and then updates the observable field.
 * filteredHosts and selectedHost derive their results from pairedHosts_, searchQuery_ and
 * selectedHostId_ on each call and return copies, so there is no cache to refresh.
 */
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Viewer/core/ViewerText.hpp"

// A development signaling URL of this build; when set and not empty it replaces the built-in
// default.
#ifndef KX_VIEWER_DEV_SERVER_URL
#define KX_VIEWER_DEV_SERVER_URL ""
#endif

namespace kx {
namespace {

// Checked while compiling, so an unacceptable URL stops the build. Empty must pass, because
// buildDefaultServerURL then takes the built-in address.
static_assert(std::string_view(KX_VIEWER_DEV_SERVER_URL).empty() ||
                  HostServerURL::isAcceptableDefaultLiteral(KX_VIEWER_DEV_SERVER_URL),
              "the development server URL must be wss://, or ws:// to a loopback address");

std::string lowered(std::string text) {
    // The cast to unsigned char is needed: tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

using ViewerText::trimmed;

// A host never used ranks by its pairing time: paired at 500 and unused, it comes before one last
// used at 400.
std::int64_t recencyKey(const PairedHostRecord& host) {
    return host.lastUsedAtMs.value_or(host.pairedAtMs);
}

}  // namespace

bool settingsBoolean(const std::optional<JSONValue>& value) {
    if (!value) return false;
    if (const auto* b = value->get<bool>()) return *b;
    if (const auto* i = value->get<std::int64_t>()) return *i != 0;
    if (const auto* d = value->get<double>()) return *d != 0;
    if (const auto* s = value->get<std::string>()) {
        const std::string text = lowered(trimmed(*s));
        if (text == "true" || text == "yes") return true;
        char* end = nullptr;
        const long long number = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be a number: "12" and "-1" read as true, "0" and "12x" as false. The
        // empty check matters because strtoll stops at once on empty text, where *end is also
        // '\0'.
        return !text.empty() && end && *end == '\0' && number != 0;
    }
    return false;
}

std::string ViewerAppState::buildDefaultServerURL() {
    const std::string development = KX_VIEWER_DEV_SERVER_URL;
    return development.empty() ? HostServerURL::builtInDefault() : development;
}

ViewerAppState::ViewerAppState(SettingsStore& settings, std::string defaultURL)
    : settings_(settings) {
    namespace keys = ViewerSettingsKeys;
    const auto choice = HostServerURL::choose(settings_.string(keys::serverURL), defaultURL);
    serverURLString_ = choice.url;
    if (choice.refused) serverURLNotice_ = HostServerURL::refusedStoredNotice(*choice.refused);
    // Written back only when the choice replaced the stored address, so that the next start reads
    // the new one.
    if (choice.replaced) settings_.setValue(keys::serverURL, serverURLString_);
    appLockEnabled_ = settingsBoolean(settings_.value(keys::appLock));
    // A missing key must keep the field's initial true; settingsBoolean alone would read it as
    // false.
    if (auto stored = settings_.value(keys::autoPromptQuickUnlock))
        autoPromptQuickUnlock_ = settingsBoolean(stored);
    clipboardAutoSync_ = settingsBoolean(settings_.value(keys::clipAutoSync));
    // A missing or unknown text falls back to direct.
    defaultInputMode_ = settings_.string(keys::defaultInputMode) == "trackpad"
                            ? ViewerInputMode::trackpad
                            : ViewerInputMode::direct;
    // Copied once: a later setDefaultInputMode leaves the current inputMode_ as it is.
    inputMode_ = defaultInputMode_;
    if (auto stored = settings_.value(keys::aspectFill)) fillScreen_ = settingsBoolean(stored);
    if (auto stored = settings_.string(keys::cursorStyle))
        cursorStyle_ =
            fromWireString<VirtualCursorStyle>(*stored).value_or(VirtualCursorStyle::classicMac);
    muteOnConnect_ = settingsBoolean(settings_.value(keys::muteOnConnect));
    // With the lock enabled, each start begins locked.
    isAppLocked_ = appLockEnabled_;
}

void ViewerAppState::setServerURLString(std::string value) {
    // The notice has no observable property. Clearing it first means that an observer told of the
    // new address no longer finds it.
    serverURLNotice_.reset();
    // The value is copied into both arguments. Moving it into one could leave the other empty,
    // since the evaluation order of arguments is unspecified.
    setSetting(ViewerAppProperty::serverURLString, ViewerSettingsKeys::serverURL, serverURLString_,
               value, JSONValue(value));
}

bool ViewerAppState::setAppLockEnabled(bool value) {
    // The verified mark is not loaded from settings, so each process starts without it.
    if (value && !localUserVerified_) return false;
    setSetting(ViewerAppProperty::appLockEnabled, ViewerSettingsKeys::appLock, appLockEnabled_,
               value, JSONValue(value));
    return true;
}

void ViewerAppState::setAutoPromptQuickUnlock(bool value) {
    setSetting(ViewerAppProperty::autoPromptQuickUnlock, ViewerSettingsKeys::autoPromptQuickUnlock,
               autoPromptQuickUnlock_, value, JSONValue(value));
}

void ViewerAppState::setDefaultInputMode(ViewerInputMode value) {
    setSetting(ViewerAppProperty::defaultInputMode, ViewerSettingsKeys::defaultInputMode,
               defaultInputMode_, value, JSONValue(wireString(value)));
}

void ViewerAppState::setClipboardAutoSync(bool value) {
    setSetting(ViewerAppProperty::clipboardAutoSync, ViewerSettingsKeys::clipAutoSync,
               clipboardAutoSync_, value, JSONValue(value));
    if (clipboardAutoSyncSink_) clipboardAutoSyncSink_(value);
}

void ViewerAppState::setFillScreen(bool value) {
    setSetting(ViewerAppProperty::fillScreen, ViewerSettingsKeys::aspectFill, fillScreen_, value,
               JSONValue(value));
}

void ViewerAppState::setCursorStyle(VirtualCursorStyle value) {
    setSetting(ViewerAppProperty::cursorStyle, ViewerSettingsKeys::cursorStyle, cursorStyle_, value,
               JSONValue(wireString(value)));
}

void ViewerAppState::setMuteOnConnect(bool value) {
    setSetting(ViewerAppProperty::muteOnConnect, ViewerSettingsKeys::muteOnConnect, muteOnConnect_,
               value, JSONValue(value));
}

bool ViewerAppState::hostListOrder(const PairedHostRecord& a, const PairedHostRecord& b) {
    // Equal hosts compare false both ways, as std::stable_sort requires, and so keep their order
    // from pairedHosts_.
    if (a.favorite != b.favorite) return a.favorite;
    return recencyKey(a) > recencyKey(b);
}

std::vector<PairedHostRecord> ViewerAppState::filteredHosts() const {
    const std::string query = lowered(trimmed(searchQuery_));
    std::vector<PairedHostRecord> hosts;
    for (const auto& host : pairedHosts_) {
        if (query.empty() || lowered(host.name).find(query) != std::string::npos ||
            lowered(host.model).find(query) != std::string::npos)
            hosts.push_back(host);
    }
    std::stable_sort(hosts.begin(), hosts.end(), &ViewerAppState::hostListOrder);
    return hosts;
}

std::optional<PairedHostRecord> ViewerAppState::selectedHost() const {
    if (selectedHostId_) {
        // Searches the whole list, so a selected host stays selected while the query hides it. An
        // id no longer in the list falls through to the first filtered host.
        for (const auto& host : pairedHosts_)
            if (host.deviceId == *selectedHostId_) return host;
    }
    auto hosts = filteredHosts();
    if (hosts.empty()) return std::nullopt;
    return hosts.front();
}

std::int64_t ViewerAppState::wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace kx
