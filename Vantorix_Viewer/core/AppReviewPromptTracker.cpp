/*
 * Turns finished sessions into a yes or no on asking for a review. Each smooth session raises a
 * count kept in the settings store, and a yes also records the version there, so both survive this
 * object and the next decision reads them back.
 */
#include "Vantorix_Viewer/core/AppReviewPromptTracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Vantorix_Viewer/core/ViewerText.hpp"

namespace kx {
namespace {

using ViewerText::trimmed;

}  // namespace

// The explicit NaN test is needed because NaN < 0 is false; a NaN minimum would then make the
// duration comparison fail for every session.
AppReviewPromptTracker::AppReviewPromptTracker(SettingsStore& defaults, int requiredSmoothSessions,
                                               double minimumConnectedSeconds)
    : defaults_(defaults),
      requiredSmoothSessions_(std::max(requiredSmoothSessions, 1)),
      minimumConnectedSeconds_(std::isnan(minimumConnectedSeconds) || minimumConnectedSeconds < 0
                                   ? 0
                                   : minimumConnectedSeconds) {}

std::optional<int> AppReviewPromptTracker::smoothSessionCount() const {
    const auto stored = defaults_.value(smoothSessionCountKey);
    if (!stored) return std::nullopt;
    // A stored value of another type yields a null pointer here and reads as no count.
    const auto* count = stored->get<std::int64_t>();
    if (!count || *count < 1) return std::nullopt;
    // The cap keeps the cast within int and leaves room for the + 1 in noteFinishedSession.
    return static_cast<int>(std::min<std::int64_t>(*count, 1'000'000'000));
}

std::optional<std::string> AppReviewPromptTracker::lastPromptedAppVersion() const {
    auto stored = defaults_.string(lastPromptedAppVersionKey);
    if (!stored) return std::nullopt;
    std::string version = trimmed(*stored);
    if (version.empty()) return std::nullopt;
    return version;
}

bool AppReviewPromptTracker::noteFinishedSession(const ReviewSessionOutcome& outcome) {
    if (outcome.isSessionStillActive) return false;
    const bool smooth = outcome.endedByUserDisconnect && !outcome.hadRecoveryFailure &&
                        !outcome.hadSessionError &&
                        outcome.connectedDurationSeconds >= minimumConnectedSeconds_;
    if (!smooth) return false;
    // With three required, the first two smooth sessions return false and the third returns true.
    // The count is not cleared by a prompt, so after an update the next smooth session can prompt
    // at once.
    const int count = smoothSessionCount().value_or(0) + 1;
    defaults_.setValue(smoothSessionCountKey, JSONValue(count));
    const std::string version = trimmed(outcome.currentAppVersion);
    // The count is already stored by now, so a session with a blank version still counts towards a
    // later prompt.
    if (version.empty()) return false;
    if (count < requiredSmoothSessions_) return false;
    if (lastPromptedAppVersion() == version) return false;
    defaults_.setValue(lastPromptedAppVersionKey, JSONValue(version));
    return true;
}

void AppReviewPromptTracker::reset() {
    // The settings store keeps no removal: a null reads as absent for both keys.
    defaults_.setValue(smoothSessionCountKey, JSONValue(nullptr));
    defaults_.setValue(lastPromptedAppVersionKey, JSONValue(nullptr));
}

}  // namespace kx
