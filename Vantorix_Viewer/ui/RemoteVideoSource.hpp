#pragma once
// RemoteVideoSource: the session's video renderer proxy as a QML value, handed from the
// session's model to the video canvas (RemoteVideoItem), which attaches its frame slot to it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <memory>

#include "KXMedia/RemoteVideoRendererProxy.hpp"

namespace kx {

class RemoteVideoSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the session's model")

  public:
    explicit RemoteVideoSource(std::shared_ptr<RemoteVideoRendererProxy> proxy,
                               QObject* parent = nullptr);
    ~RemoteVideoSource() override;

    const std::shared_ptr<RemoteVideoRendererProxy>& proxy() const { return proxy_; }

  private:
    std::shared_ptr<RemoteVideoRendererProxy> proxy_;
};

}  // namespace kx
