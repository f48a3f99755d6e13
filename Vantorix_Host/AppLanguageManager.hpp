#pragma once
// AppLanguageManager: the owner's choice of interface language, kept in the settings under
// "vantorix.appLanguage", and the active translation bundle that follows it. Main thread.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Vantorix_Host/AppLanguage.hpp"
#include "Vantorix_Host/ObservationRegistry.hpp"
#include "Vantorix_Host/SettingsStore.hpp"

namespace kx {

class AppLanguageManager {
  public:
    static constexpr std::string_view settingsKey = "vantorix.appLanguage";

    enum class Property { selectedLanguage, revision };
    enum class LayoutDirection { leftToRight, rightToLeft };

    using PreferredLanguages = std::function<std::vector<std::string>()>;

    // Reads the saved choice (absent or unknown → `system`) and applies its bundle.
    AppLanguageManager(
        SettingsStore& settings, std::filesystem::path translationsFolder,
        PreferredLanguages preferred = [] { return systemPreferredLanguages(); });

    AppLanguage selectedLanguage() const { return selected_; }
    // Stores the choice (announced only when it differs), then always saves it, re-applies the
    // bundle and advances `revision`.
    void setSelectedLanguage(AppLanguage language);

    int revision() const { return revision_; }
    void setRevision(int revision);

    // The selected language, or the system's when following it; never `system`.
    AppLanguage effectiveLanguage() const;
    // The locale identifier of the effective language ("de", "zh-Hant").
    std::string locale() const;
    LayoutDirection layoutDirection() const;
    std::string selectionLabel() const;

    ObservationRegistry<Property>& observations() { return observations_; }

  private:
    void applyActiveBundle();

    SettingsStore& settings_;
    std::filesystem::path translationsFolder_;
    PreferredLanguages preferred_;
    AppLanguage selected_ = AppLanguage::system;
    int revision_ = 0;
    ObservationRegistry<Property> observations_;
};

}  // namespace kx
