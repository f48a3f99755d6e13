#include "Vantorix_Viewer/program/ViewerProgram.hpp"

#include <QMetaObject>

#include "Vantorix_Host/SingleInstance.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {
namespace {

// How long a close's end of the session is waited for before it is asked for again.
constexpr int endWaitSteps = 50;
constexpr std::int64_t endWaitStepMs = 60;

}  // namespace

ViewerProgram::Made ViewerProgram::create(ViewerProgramOptions options, QQmlEngine& engine,
                                          Executor& main, SettingsStore& settings,
                                          AppLanguageManager& languages) {
    auto made = ViewerProgramCore::create(std::move(options), main, settings);
    if (!made.program) return {nullptr, true};
    std::unique_ptr<ViewerProgram> program(
        new ViewerProgram(std::move(made.program), engine, main, languages));
    program->core_->start();
    return {std::move(program), false};
}

bool ViewerProgram::askHolderToComeForward() {
    return SingleInstance::notifyPrimary(ViewerProgramCore::lockName());
}

ViewerProgram::ViewerProgram(std::unique_ptr<ViewerProgramCore> core, QQmlEngine& engine,
                             Executor& main, AppLanguageManager& languages)
    : main_(main), core_(std::move(core)) {
    window_ = std::make_unique<ViewerProgramWindow>(engine, core_->core(), main, languages);
    // The listener's thread ends with the lock, in the core, before this object goes.
    core_->core().instanceLock().startListening([this](const std::string& message) {
        if (message != SingleInstance::activateMessage) return;
        QMetaObject::invokeMethod(
            this, [this] { window_->showOrFront(); }, Qt::QueuedConnection);
    });
}

ViewerProgram::~ViewerProgram() {
    window_.reset();
    core_.reset();
}

void ViewerProgram::shutDown(bool endAskedFor, std::function<void()> done) {
    if (shuttingDown_) return;
    shuttingDown_ = true;
    spawnCatching(main_, runShutDown(this, endAskedFor, std::move(done)), "viewer shut-down");
}

Task<> ViewerProgram::runShutDown(ViewerProgram* self, bool endAskedFor,
                                  std::function<void()> done) {
    ViewerCore& core = self->core_->core();
    Timers& timers = self->core_->timers();
    try {
        for (int step = 0; endAskedFor && step < endWaitSteps && core.state().isShowingSession();
             ++step)
            co_await sleepFor(timers, endWaitStepMs, CancelToken{});
        if (core.state().isShowingSession()) co_await core.sessions().disconnect(true);
        co_await self->core_->stop();
    } catch (const std::exception&) {
        // The program ends all the same.
    }
    if (done) done();
}

}  // namespace kx
