#pragma once
// What the viewer core needs before its first connection: its folder, identity and store,
// with the host's rules under the viewer's own names (HostStartup): a key is created only
// where a storage answered "no record" with certainty; a locked keyring is waited for; else an
// unsaved identity with an error and pairing refused. An unreadable store leaves its file
// untouched and the viewer runs on a memory-only store with the error shown.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vantorix_Host/HostStartup.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx::ViewerStartup {

inline constexpr std::string_view folderName = "VantorixHostViewer";
inline constexpr std::string_view keychainService = "com.torvanelquist.hostviewer.identity";
inline constexpr std::string_view keychainAccount = "host-viewer-v1";
inline constexpr std::string_view identityFileName = "host-viewer-identity.json";
inline constexpr std::string_view keyringNoteFileName = "viewer-identity-in-keyring";
inline constexpr std::string_view storeFileName = "viewer-store.json";
inline constexpr int storeLogEntries = 100;
// One viewer core per user: the lock its creator holds (abstract socket name + uid).
inline constexpr std::string_view instanceLockPrefix = "com.vantorix.viewer.single-instance.";
// How long and how often a locked keyring is waited for before the identity stays unsaved.
inline constexpr int unlockRetries = 60;
inline constexpr std::int64_t unlockPauseMs = 2000;

std::string instanceLockName(unsigned uid);

// "<application data>/Vantorix/VantorixHostViewer", created 0700; none without a home or when
// it cannot be created.
std::optional<std::filesystem::path> viewerFolder();

// One resolution of the identity (production: on a worker thread, so that a slow keyring
// never freezes the window).
using IdentityAttempt = std::function<Task<HostStartup::HostIdentity>()>;

// Resolves the identity; while the keyring is locked and nothing saved could be had, asks again
// after each pause on `timers` (the main loop keeps running), `waiting` set once before the
// first pause. Without a folder (`attempt` none) the identity is unsaved with an error.
Task<HostStartup::HostIdentity> resolveIdentity(IdentityAttempt attempt, Timers* timers,
                                                CancelToken token, int retries,
                                                std::int64_t pauseMs,
                                                std::function<void()> waiting);

// The error shown when the user has no application-data folder.
std::string noFolderError();

}  // namespace kx::ViewerStartup
