/*
 * Keeps Qt's own translators in step with the application's language. One routine does the whole
 * swap, at construction and again on each revision notice: take the old set out, load the new one,
 * install it. The application is handed plain pointers while this object owns the translators, so
 * they are withdrawn before the owning vector is replaced.
 */
#include "Vantorix_Host/ui/QtOwnTexts.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace kx {

QtOwnTexts::QtOwnTexts(QCoreApplication& application, AppLanguageManager& languages)
    : application_(application), languages_(languages) {
    follow();
    token_ = languages_.observations().observe([this](AppLanguageManager::Property property) {
        if (property == AppLanguageManager::Property::revision) follow();
    });
}

QtOwnTexts::~QtOwnTexts() {
    languages_.observations().remove(token_);
    for (const auto& translator : translators_) application_.removeTranslator(translator.get());
}

std::vector<std::unique_ptr<QTranslator>> QtOwnTexts::load(const std::string& localeId,
                                                           const QString& folder) {
    std::vector<std::unique_ptr<QTranslator>> loaded;
    // English is what Qt's texts are written in.
    const QLocale locale(QString::fromStdString(localeId));
    // English and the C locale end here with an empty result, which follow() installs as nothing.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return loaded;
    for (const char* catalog : catalogs) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(locale, QString::fromLatin1(catalog), QStringLiteral("_"), folder))
            loaded.push_back(std::move(translator));
    }
    return loaded;
}

void QtOwnTexts::follow() {
    for (const auto& translator : translators_) application_.removeTranslator(translator.get());
    translators_ = load(languages_.locale(), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Qt asks the latest installed translator first, so qtdeclarative is searched before qtbase.
    for (const auto& translator : translators_) application_.installTranslator(translator.get());
}

}  // namespace kx
