#pragma once
// The interface language as the windows see it: the layout direction and locale of the chosen
// language, announced again when the owner picks another one. Every text then is looked up
// afresh (the QML engine retranslates, the host state announces its texts).

#include <QObject>
#include <QString>
#include <functional>

#include "Vantorix_Host/AppLanguageManager.hpp"

namespace kx {

class QtAppLanguage final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY languageChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
    Q_PROPERTY(QString locale READ locale NOTIFY languageChanged)

  public:
    // `retranslate` runs on every change, before the change is announced.
    QtAppLanguage(AppLanguageManager& languages, std::function<void()> retranslate,
                  QObject* parent = nullptr);
    ~QtAppLanguage() override;

    int revision() const { return languages_.revision(); }
    bool rightToLeft() const;
    QString locale() const;

  signals:
    void languageChanged();

  private:
    AppLanguageManager& languages_;
    std::function<void()> retranslate_;
    ObservationRegistry<AppLanguageManager::Property>::Token token_ = 0;
};

}  // namespace kx
