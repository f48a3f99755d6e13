/*
 * Saves, lists, deletes and loads host passwords through a keyring whose blocking calls run on
 * worker threads while the coroutines wait. Exceptions from the keyring end here and become false,
 * nothing or a failed result. Loading is the strict path: it looks for the item, asks for the
 * local login password, has it checked, and only then reads the secret. Passwords pass the same
 * UTF-8 check on their way in and out.
 */
#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"

#include <span>
#include <vector>

#include "Vantorix_Host/L10n.hpp"
#include "platform/DeadlinePasswordStore.hpp"
#include "platform/SecretServicePasswordStore.hpp"
#include "runtime/RunBlocking.hpp"

namespace kx {
namespace {

using Load = MacUnlockCredentialLoadResult;
using Bytes = Wiped<std::vector<std::uint8_t>>;

constexpr const char* workerName = "unlock-keyring";

}  // namespace

// Decodes one sequence per turn of the loop. For the bytes C3 A9 the lead gives length 2 and the
// bits 03, and the second byte adds 29, which makes E9. Empty text is valid.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length. A continuation byte in the lead position
        // (80 to BF) matches no row and gets 0, which is refused below.
        const std::size_t len = b < 0x80           ? 1
                                : (b >> 5) == 0x6  ? 2
                                : (b >> 4) == 0xe  ? 3
                                : (b >> 3) == 0x1e ? 4
                                                   : 0;
        // Also refuses a sequence cut off by the end of the text, so the inner loop never reads
        // past it.
        if (len == 0 || i + len > text.size()) return false;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont >> 6) != 0x2) return false;
            c = (c << 6) | (cont & 0x3f);
        }
        // Smallest value that needs each length, indexed by length. C0 AF decodes to 2F, which is
        // below 80 and so an overlong form that is refused.
        static constexpr char32_t minOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < minOfLength[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

MacUnlockCredentialStore::MacUnlockCredentialStore(
    std::shared_ptr<GenericPasswordStore> keyring,
    std::shared_ptr<LocalUserAuthenticator> authenticator,
    std::shared_ptr<LocalPasswordPrompt> prompt, BlockingWorkers& workers)
    : keyring_(std::move(keyring)),
      authenticator_(std::move(authenticator)),
      prompt_(std::move(prompt)),
      workers_(workers) {}

std::shared_ptr<MacUnlockCredentialStore> MacUnlockCredentialStore::onDesktopKeyring(
    std::shared_ptr<LocalUserAuthenticator> authenticator,
    std::shared_ptr<LocalPasswordPrompt> prompt) {
    return std::make_shared<MacUnlockCredentialStore>(
        std::make_shared<DeadlinePasswordStore>(std::make_shared<SecretServicePasswordStore>(),
                                                keyringCallTimeoutMs),
        std::move(authenticator), std::move(prompt));
}

Task<std::optional<std::set<std::string>>> MacUnlockCredentialStore::savedHostIds() {
    // The closure takes its own reference to the keyring, so the worker does not depend on this
    // object staying alive during the call.
    auto keyring = keyring_;
    try {
        auto accounts = co_await runBlocking(
            [keyring] { return keyring->accounts(primaryService); }, workerName, workers_);
        co_return std::set<std::string>(accounts.begin(), accounts.end());
    } catch (const std::exception&) {
        // Nothing is distinct from an empty set: loadPrimaryWithSinglePrompt answers failed for
        // the first and notFound for the second.
        co_return std::nullopt;
    }
}

Task<bool> MacUnlockCredentialStore::savePassword(Wiped<std::string> password, std::string hostId) {
    if (password.value.empty() || !isValidUTF8(password.value)) co_return false;
    auto keyring = keyring_;
    // Shared so that the closure carries a pointer: copying it makes no further copy of the
    // password, and the buffer lives until the last holder lets go.
    auto held = std::make_shared<Wiped<std::string>>(std::move(password));
    try {
        // One call replaces an existing item: a failure leaves the saved password in place.
        co_await runBlocking(
            [keyring, held, hostId] {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(held->value.data());
                keyring->store(primaryService, hostId, itemLabel,
                               std::span<const std::uint8_t>(bytes, held->value.size()));
            },
            workerName, workers_);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

Task<bool> MacUnlockCredentialStore::deletePassword(std::string hostId) {
    auto keyring = keyring_;
    try {
        co_await runBlocking([keyring, hostId] { keyring->remove(primaryService, hostId); },
                             workerName, workers_);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

// The order of the steps is the rule to keep: no sheet appears for a host without an item, and the
// secret is not read until the authenticator has answered succeeded. Each early return leaves the
// secret unread.
Task<MacUnlockCredentialLoadResult> MacUnlockCredentialStore::loadPrimaryWithSinglePrompt(
    std::string hostId, std::string localizedReason) {
    auto keyring = keyring_;
    // Whether an item exists, without a prompt and without reading it.
    std::optional<std::set<std::string>> saved = co_await savedHostIds();
    if (!saved) co_return Load::of(Load::Case::failed);
    if (!saved->contains(hostId)) co_return Load::of(Load::Case::notFound);

    // The local user check: without a sheet or an authenticator nothing is read.
    if (!prompt_ || !authenticator_) co_return Load::of(Load::Case::failed);
    std::optional<Wiped<std::string>> typed =
        co_await prompt_->askLocalPassword(std::move(localizedReason));
    // Dismissing the sheet is cancelled, while an empty entry is failed and never reaches the
    // authenticator.
    if (!typed) co_return Load::of(Load::Case::cancelled);
    if (typed->value.empty()) co_return Load::of(Load::Case::failed);
    const LocalUserAuthResult checked = co_await authenticator_->authenticate(std::move(*typed));
    // A wrong password and an unavailable check both end as failed, so the caller cannot tell them
    // apart from this result.
    if (checked != LocalUserAuthResult::succeeded) co_return Load::of(Load::Case::failed);

    std::optional<Bytes> secret;
    try {
        secret = co_await runBlocking(
            [keyring, hostId]() -> std::optional<Bytes> {
                auto found = keyring->find(primaryService, hostId);
                // A missing item is passed on as an empty optional, apart from the exceptions that
                // mean the keyring failed.
                if (!found) return std::nullopt;
                return Bytes(std::move(*found));
            },
            workerName, workers_);
    } catch (const std::exception&) {
        co_return Load::of(Load::Case::failed);
    }
    // Deleted between the check and the read.
    if (!secret) co_return Load::of(Load::Case::notFound);
    Wiped<std::string> password(std::string(secret->value.begin(), secret->value.end()));
    // The keyring's bytes are held to the rule savePassword applies, so an empty or malformed item
    // is failed rather than handed on as a password.
    if (password.value.empty() || !isValidUTF8(password.value))
        co_return Load::of(Load::Case::failed);
    co_return Load::loaded(std::move(password));
}

// The switch has no default, which lets a compiler warn when an enumerator is added; the passcode
// case leaves the switch to share the final return.
std::string MacUnlockCredentialStore::biometryDisplayName(MacUnlockBiometryKind kind) {
    switch (kind) {
        case MacUnlockBiometryKind::faceID:
            return L10n::localized("面容 ID");
        case MacUnlockBiometryKind::touchID:
            return L10n::localized("触控 ID");
        case MacUnlockBiometryKind::devicePasscode:
            break;
    }
    return L10n::localized("设备密码");
}

std::string MacUnlockCredentialStore::quickUnlockTitle(MacUnlockBiometryKind kind) {
    switch (kind) {
        case MacUnlockBiometryKind::faceID:
            return L10n::localized("面容 ID 解锁 Mac");
        case MacUnlockBiometryKind::touchID:
            return L10n::localized("触控 ID 解锁 Mac");
        case MacUnlockBiometryKind::devicePasscode:
            break;
    }
    return L10n::localized("快捷解锁 Mac");
}

std::string_view MacUnlockCredentialStore::quickUnlockSymbol(MacUnlockBiometryKind kind) {
    switch (kind) {
        case MacUnlockBiometryKind::faceID:
            return "faceid";
        case MacUnlockBiometryKind::touchID:
            return "touchid";
        case MacUnlockBiometryKind::devicePasscode:
            break;
    }
    return "lock.open.fill";
}

}  // namespace kx
