#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"

namespace kx {

RemoteVideoSource::RemoteVideoSource(std::shared_ptr<RemoteVideoRendererProxy> proxy,
                                     QObject* parent)
    : QObject(parent), proxy_(std::move(proxy)) {}

RemoteVideoSource::~RemoteVideoSource() = default;

}  // namespace kx
