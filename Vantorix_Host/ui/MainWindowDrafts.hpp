#pragma once
// The main window's own values that are no host state: for now the pair page's check box.
// Entering the pair page clears it and starts a code when none runs; another viewer answering
// clears it again.

#include <QObject>

#include "Vantorix_Host/HostAppState.hpp"

namespace kx {

class QtHostState;

class MainWindowDrafts final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sasMatchedChecked READ sasMatchedChecked WRITE setSasMatchedChecked NOTIFY
                   sasMatchedCheckedChanged)

  public:
    MainWindowDrafts(HostAppState& state, QtHostState& host, QObject* parent = nullptr);
    ~MainWindowDrafts() override;

    bool sasMatchedChecked() const { return sasMatchedChecked_; }
    void setSasMatchedChecked(bool value);

    // The window is shown for the first time, with the page already set.
    Q_INVOKABLE void windowShown();

  signals:
    void sasMatchedCheckedChanged();

  private:
    void enterPairPage(bool firstShow);

    HostAppState& state_;
    QtHostState& host_;
    ObservationRegistry<HostAppProperty>::Token token_ = 0;
    bool shown_ = false;
    bool sasMatchedChecked_ = false;
};

}  // namespace kx
