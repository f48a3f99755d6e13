// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include "Vantorix_Viewer/ui/tests/ViewerWindowBench.hpp"

#include <QTimer>

#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

namespace kx::test {

struct ViewerWindowBench::Parts {
    ViewerCoreOnFakes fakes;
    std::unique_ptr<ViewerAppModel> model;
    QTimer pump;
};

ViewerWindowBench::ViewerWindowBench() : parts_(std::make_unique<Parts>()) {
    auto& state = parts_->fakes.core->state();
    auto hosts = state.pairedHosts();
    for (auto& host : hosts) {
        host.lastKnownStatus = PresenceStateStatus::online;
        host.lastKnownPermissions.screen = true;
        host.lastKnownPermissions.input = true;
        host.access = AccessLevel::control;
    }
    state.setPairedHosts(hosts);
    state.setSignalingConnected(true);
    parts_->model = std::make_unique<ViewerAppModel>(*parts_->fakes.core, parts_->fakes.executor);
    QObject::connect(&parts_->pump, &QTimer::timeout,
                     [this] { parts_->fakes.executor.runReady(); });
    parts_->pump.start(1);
}

ViewerWindowBench::~ViewerWindowBench() {
    parts_->pump.stop();
    parts_->model.reset();
}

QObject* ViewerWindowBench::model() {
    return parts_->model.get();
}

void ViewerWindowBench::setLocked(bool locked) {
    parts_->fakes.core->state().setIsAppLocked(locked);
}

void ViewerWindowBench::setShowingSession(bool showing) {
    parts_->fakes.core->state().setIsShowingSession(showing);
}

int ViewerWindowBench::disconnects() const {
    int count = 0;
    for (const auto& line : *parts_->fakes.log)
        if (line.rfind("pairing", 0) != 0 && line.find(" cancel") != std::string::npos) ++count;
    return count;
}

}  // namespace kx::test
