#pragma once
// AppReviewPromptTracker: decides when to ask the owner for a review, once per application
// version, after enough smooth sessions. The counters live in the settings store.

#include <optional>
#include <string>
#include <string_view>

#include "Vantorix_Host/SettingsStore.hpp"

namespace kx {

struct ReviewSessionOutcome {
    double connectedDurationSeconds = 0;
    bool endedByUserDisconnect = false;
    bool hadRecoveryFailure = false;
    bool hadSessionError = false;
    bool isSessionStillActive = false;
    std::string currentAppVersion;
    bool operator==(const ReviewSessionOutcome&) const = default;
};

class AppReviewPromptTracker {
  public:
    static constexpr std::string_view smoothSessionCountKey = "vantorix.review.smoothSessionCount";
    static constexpr std::string_view lastPromptedAppVersionKey =
        "vantorix.review.lastPromptedAppVersion";
    static constexpr int defaultRequiredSmoothSessions = 3;
    static constexpr double defaultMinimumConnectedSeconds = 120;

    // A required count below 1 gives 1; a negative or not-a-number minimum gives 0.
    AppReviewPromptTracker(SettingsStore& defaults,
                           int requiredSmoothSessions = defaultRequiredSmoothSessions,
                           double minimumConnectedSeconds = defaultMinimumConnectedSeconds);

    // Counts a smooth finished session; true when the owner is to be asked now.
    bool noteFinishedSession(const ReviewSessionOutcome& outcome);
    // The stored count, none when below 1.
    std::optional<int> smoothSessionCount() const;
    // The stored version trimmed, none when empty or missing.
    std::optional<std::string> lastPromptedAppVersion() const;
    void reset();

    int requiredSmoothSessions() const { return requiredSmoothSessions_; }
    double minimumConnectedSeconds() const { return minimumConnectedSeconds_; }

  private:
    SettingsStore& defaults_;
    int requiredSmoothSessions_;
    double minimumConnectedSeconds_;
};

}  // namespace kx
