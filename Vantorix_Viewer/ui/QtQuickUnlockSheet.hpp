#pragma once
// QtQuickUnlockSheet: the quick-unlock sheet's object for one presentation, over
// QuickUnlockSheetModel. The session screen presents it for the session's host, the home
// screen for the selected host. Typed text goes into the model's wiped buffer at once and is
// never handed back to QML; the toolkit's own copies of the field's text cannot be wiped.
// Main thread.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

#include <memory>

#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/presentation/QuickUnlockSheetModel.hpp"
#include "runtime/Task.hpp"

namespace kx {

class ViewerAppModel;

class QtQuickUnlockSheet : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(QuickUnlockSheetState)
    // The window's model; set once, before the sheet is complete.
    Q_PROPERTY(QObject* app READ app WRITE setApp NOTIFY changed)
    // Shown by the session screen (for the session's host) rather than the home screen.
    Q_PROPERTY(bool inLockedSession MEMBER inLockedSession_ NOTIFY changed)
    Q_PROPERTY(bool startInEditMode MEMBER startInEditMode_ NOTIFY changed)
    Q_PROPERTY(bool hasHost READ hasHost NOTIFY changed)
    Q_PROPERTY(bool showsSavedState READ showsSavedState NOTIFY changed)
    Q_PROPERTY(bool showsUnlockButton READ showsUnlockButton NOTIFY changed)
    Q_PROPERTY(bool showsCancel READ showsCancel NOTIFY changed)
    Q_PROPERTY(bool saveDisabled READ saveDisabled NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    Q_PROPERTY(QString headerLine READ headerLine NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString unlockTitle READ unlockTitle NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(QString switchSymbol READ switchSymbol NOTIFY changed)
    Q_PROPERTY(QString passwordSymbol READ passwordSymbol NOTIFY changed)
    Q_PROPERTY(bool revealPassword READ revealPassword NOTIFY changed)
    Q_PROPERTY(QString saveErrorText READ saveErrorText NOTIFY changed)
    Q_PROPERTY(bool autoPrompt READ autoPrompt WRITE setAutoPrompt NOTIFY changed)

  public:
    explicit QtQuickUnlockSheet(QObject* parent = nullptr);
    ~QtQuickUnlockSheet() override;

    QObject* app() const;
    void setApp(QObject* app);
    bool hasHost() const { return model_ != nullptr; }
    bool showsSavedState() const { return model_ && model_->showsSavedState(); }
    bool showsUnlockButton() const { return model_ && model_->showsUnlockButton(); }
    bool showsCancel() const { return model_ && model_->showsCancel(); }
    bool saveDisabled() const { return !model_ || model_->saveDisabled(); }
    QString headerTitle() const;
    QString headerLine() const;
    QString explanation() const;
    QString unlockTitle() const;
    QString saveTitle() const;
    QString switchSymbol() const;
    QString passwordSymbol() const;
    bool revealPassword() const { return model_ && model_->revealPassword(); }
    QString saveErrorText() const;
    bool autoPrompt() const;
    void setAutoPrompt(bool on);

    // The field's text after every edit.
    Q_INVOKABLE void setPasswordDraft(const QString& text);
    Q_INVOKABLE void toggleReveal();
    Q_INVOKABLE void save();
    Q_INVOKABLE void unlock();
    Q_INVOKABLE void startUpdate();
    Q_INVOKABLE void cancelEdit();
    Q_INVOKABLE void clear();

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void changed();
    // The draft was emptied: the field clears its text.
    void draftCleared();
    // The sheet is done: the presenter closes it.
    void closeRequested();

  private:
    void finishSave(bool saved);
    static Task<> saveTask(QPointer<QtQuickUnlockSheet> self, ViewerCore* core,
                           Wiped<std::string> password, bool andUnlock, PairedHostRecord host);

    QPointer<ViewerAppModel> app_;
    bool inLockedSession_ = false;
    bool startInEditMode_ = false;
    std::unique_ptr<QuickUnlockSheetModel> model_;
    ObservationRegistry<ViewerAppProperty>::Token observation_{};
};

}  // namespace kx
