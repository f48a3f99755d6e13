#pragma once
// The interface language for QML: its revision, locale and writing direction. Every revision
// retranslates the engine's qsTr() bindings, so open windows change language at once.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include "Vantorix_Host/AppLanguageManager.hpp"

namespace kx {

class QtAppLanguage : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppLanguage)
    QML_UNCREATABLE("made by the program")
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY revisionChanged)
    Q_PROPERTY(QString locale READ locale NOTIFY revisionChanged)

  public:
    QtAppLanguage(AppLanguageManager& languages, QQmlEngine* engine, QObject* parent = nullptr);
    ~QtAppLanguage() override;

    int revision() const { return languages_.revision(); }
    bool rightToLeft() const;
    QString locale() const { return QString::fromStdString(languages_.locale()); }
    AppLanguageManager& manager() { return languages_; }

  signals:
    void revisionChanged();

  private:
    AppLanguageManager& languages_;
    QPointer<QQmlEngine> engine_;
    ObservationRegistry<AppLanguageManager::Property>::Token token_{};
};

}  // namespace kx
