/*
 * Keeps the selected language, its saved setting and the active translation bundle in step. Both
 * the constructor and `setSelectedLanguage` end up in `applyActiveBundle`, which loads the bundle
 * for the effective language, so following the system is resolved to a real language first.
 */
#include "Vantorix_Host/AppLanguageManager.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

AppLanguageManager::AppLanguageManager(SettingsStore& settings,
                                       std::filesystem::path translationsFolder,
                                       PreferredLanguages preferred)
    : settings_(settings),
      translationsFolder_(std::move(translationsFolder)),
      preferred_(std::move(preferred)) {
    const std::string saved = settings_.string(settingsKey).value_or("system");
    selected_ = appLanguageFromRawValue(saved).value_or(AppLanguage::system);
    applyActiveBundle();
}

void AppLanguageManager::setSelectedLanguage(AppLanguage language) {
    storeObservable(observations_, Property::selectedLanguage, selected_, language);
    settings_.setValue(settingsKey, JSONValue(std::string(rawValue(selected_))));
    applyActiveBundle();
    // Advanced last, so whoever reacts to the new revision finds the new bundle already active.
    setRevision(revision_ + 1);
}

void AppLanguageManager::setRevision(int revision) {
    storeObservable(observations_, Property::revision, revision_, revision);
}

AppLanguage AppLanguageManager::effectiveLanguage() const {
    if (selected_ != AppLanguage::system) return selected_;
    // The preferred languages are asked for anew on each call, not cached. Without a provider the
    // list is empty and the result is English.
    return resolveSystemLanguage(preferred_ ? preferred_() : std::vector<std::string>{});
}

std::string AppLanguageManager::locale() const {
    return std::string(rawValue(effectiveLanguage()));
}

AppLanguageManager::LayoutDirection AppLanguageManager::layoutDirection() const {
    return isRightToLeft(effectiveLanguage()) ? LayoutDirection::rightToLeft
                                              : LayoutDirection::leftToRight;
}

std::string AppLanguageManager::selectionLabel() const {
    if (selected_ != AppLanguage::system) return nativeName(selected_);
    // When following the system, the label also names the language in effect, for example "跟随系统
    // (Deutsch)" if no translation replaces the text.
    return L10n::localized("跟随系统") + " (" + nativeName(effectiveLanguage()) + ")";
}

void AppLanguageManager::applyActiveBundle() {
    const std::string localeId(rawValue(effectiveLanguage()));
    L10n::setActiveBundle(languageBundle(localeId, translationsFolder_), localeId);
}

}  // namespace kx
