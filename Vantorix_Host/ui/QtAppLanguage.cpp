/*
 * Passes a new language revision on to the windows: the retranslate callback runs first, so that
 * texts are renewed before languageChanged makes the bindings read the direction and locale again.
 */
#include "Vantorix_Host/ui/QtAppLanguage.hpp"

namespace kx {

QtAppLanguage::QtAppLanguage(AppLanguageManager& languages, std::function<void()> retranslate,
                             QObject* parent)
    : QObject(parent), languages_(languages), retranslate_(std::move(retranslate)) {
    token_ = languages_.observations().observe([this](AppLanguageManager::Property property) {
        // The other properties of the manager are ignored here.
        if (property != AppLanguageManager::Property::revision) return;
        if (retranslate_) retranslate_();
        emit languageChanged();
    });
}

QtAppLanguage::~QtAppLanguage() {
    // The observer captures this and must not outlive it.
    languages_.observations().remove(token_);
}

bool QtAppLanguage::rightToLeft() const {
    return languages_.layoutDirection() == AppLanguageManager::LayoutDirection::rightToLeft;
}

QString QtAppLanguage::locale() const {
    return QString::fromStdString(languages_.locale());
}

}  // namespace kx
