#pragma once
// The video canvas's test bench: a session video proxy behind a RemoteVideoSource and frames
// of one colour pushed into it from a thread of their own, as the engine's frame thread does.

#include <QColor>
#include <QObject>
#include <memory>

#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx::test {

class VideoTestBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* source READ source CONSTANT)

  public:
    explicit VideoTestBench(QObject* parent = nullptr);
    ~VideoTestBench() override;

    QObject* source() const { return source_; }
    // A width × height I420 frame of `colour` into the proxy from another thread; with
    // `bottom` valid, the frame's lower half (height even) has that colour.
    Q_INVOKABLE void pushFrame(int width, int height, const QColor& colour,
                               const QColor& bottom = QColor());

  private:
    ManualExecutor main_;  // the proxy's main executor, drained after every push
    std::shared_ptr<RemoteVideoRendererProxy> proxy_;
    RemoteVideoSource* source_;
    std::int64_t timestamp_ = 0;
};

}  // namespace kx::test
