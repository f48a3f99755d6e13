#pragma once
// The viewer window's QML tests' bench: a viewer core on fakes with the window's object over
// it (the core's jobs run on the Qt loop), and setters for the core's state.

#include <QObject>
#include <memory>

namespace kx::test {

class ViewerWindowBench final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model CONSTANT)

  public:
    ViewerWindowBench();
    ~ViewerWindowBench() override;

    QObject* model();
    Q_INVOKABLE void setLocked(bool locked);
    Q_INVOKABLE void setShowingSession(bool showing);
    // How many times the session controller was asked to end its session.
    Q_INVOKABLE int disconnects() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kx::test
