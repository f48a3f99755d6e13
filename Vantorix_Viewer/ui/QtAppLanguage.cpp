#include "Vantorix_Viewer/ui/QtAppLanguage.hpp"

namespace kx {

QtAppLanguage::QtAppLanguage(AppLanguageManager& languages, QQmlEngine* engine, QObject* parent)
    : QObject(parent), languages_(languages), engine_(engine) {
    token_ = languages_.observations().observe([this](AppLanguageManager::Property p) {
        if (p != AppLanguageManager::Property::revision) return;
        if (engine_) engine_->retranslate();
        emit revisionChanged();
    });
}

QtAppLanguage::~QtAppLanguage() {
    languages_.observations().remove(token_);
}

bool QtAppLanguage::rightToLeft() const {
    return languages_.layoutDirection() == AppLanguageManager::LayoutDirection::rightToLeft;
}

}  // namespace kx
