#pragma once
// QtOwnTexts: the texts Qt itself draws in the windows (the file dialog's buttons, labels and
// columns, the standard buttons) in the interface language, from Qt's own translation
// catalogs when they are installed. Follows the owner's choice of language. Main thread.

#include <QTranslator>

#include <memory>
#include <string>
#include <vector>

#include "Vantorix_Host/AppLanguageManager.hpp"

class QCoreApplication;

namespace kx {

class QtOwnTexts {
  public:
    // Qt's catalogs for each language: the widgets' and standard texts, then Qt Quick's.
    static constexpr const char* catalogs[] = {"qtbase", "qtdeclarative"};

    // Installs the catalogs of the effective language (after the application's own
    // translator, so that they are asked first: they hold only Qt's contexts).
    QtOwnTexts(QCoreApplication& application, AppLanguageManager& languages);
    ~QtOwnTexts();
    QtOwnTexts(const QtOwnTexts&) = delete;
    QtOwnTexts& operator=(const QtOwnTexts&) = delete;

    // How many catalogs the current language found (none for English, or when not installed).
    std::size_t loadedCatalogs() const { return translators_.size(); }

    // The catalogs for a locale id ("zh-Hans", "zh-Hant", "de") from `folder`.
    static std::vector<std::unique_ptr<QTranslator>> load(const std::string& localeId,
                                                          const QString& folder);

  private:
    void follow();

    QCoreApplication& application_;
    AppLanguageManager& languages_;
    ObservationRegistry<AppLanguageManager::Property>::Token token_ = 0;
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

}  // namespace kx
