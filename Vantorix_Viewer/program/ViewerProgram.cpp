/*
 * Ties the viewer core to its window and carries both from creation to an awaited end. Creation
 * goes core, window, listener on the instance lock, then start; destruction takes the window
 * before the core it refers to. Changes of the core's state and of the window's model reach
 * observers that read the current value and pass it on as a line. Shut-down is one coroutine on
 * the main executor, and two flags, running and finished, decide whether a caller starts it, waits
 * for it or is answered at once.
 */
#include "Vantorix_Viewer/program/ViewerProgram.hpp"

#include <QMetaObject>

#include <utility>

#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {
namespace {

// How long a close's end of the session is waited for before it is asked for again.
constexpr int endWaitSteps = 50;
// 50 steps of 60 ms make about 3 seconds at most; a session gone after the third step costs only
// some 180 ms.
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
    return ViewerProgramCore::askHolderToComeForward();
}

ViewerProgram::ViewerProgram(std::unique_ptr<ViewerProgramCore> core, QQmlEngine& engine,
                             Executor& main, AppLanguageManager& languages)
    : main_(main), core_(std::move(core)) {
    window_ = std::make_unique<ViewerProgramWindow>(engine, core_->core(), main, languages);
    // The listener's thread ends with the lock, in the core, before this object goes.
    core_->core().instanceLock().startListening([this](const std::string& message) {
        // This runs on the listener's thread, so the window is touched only in the call queued to
        // this object's thread, which Qt drops if the object is gone by then.
        if (message != SingleInstance::activateMessage) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Listening begins in the constructor, before sayChanges can have set this.
                if (say_) say_("instance: a later start asked for the window");
                window_->showOrFront();
            },
            Qt::QueuedConnection);
    });
}

ViewerProgram::~ViewerProgram() {
    window_.reset();
    core_.reset();
}

void ViewerProgram::sayChanges(std::function<void(const std::string&)> say) {
    say_ = say;
    auto& state = core().state();
    (void)state.observations().observe([&state, say](ViewerAppProperty property) {
        switch (property) {
            case ViewerAppProperty::signalingConnected:
                say(std::string("signaling: ") +
                    (state.signalingConnected() ? "connected" : "disconnected"));
                break;
            case ViewerAppProperty::pendingPairing:
                if (const auto& pending = state.pendingPairing())
                    say("pairing: safety number " + pending->sasCode + " (host " +
                        pending->hostName + ")");
                break;
            case ViewerAppProperty::recentlyPairedHost:
                if (const auto& paired = state.recentlyPairedHost())
                    say("pairing: paired with " + paired->name);
                break;
            case ViewerAppProperty::pairingError:
                if (const auto& error = state.pairingError()) say("pairing: " + *error);
                break;
            default:
                break;
        }
    });
    // The last phase reported, shared by the handler's copies. It starts empty, so the first
    // signal reports even "home", and "home" twice in a row gives one line.
    auto shown = std::make_shared<QString>();
    ViewerAppModel& model = window_->model();
    connect(&model, &ViewerAppModel::sessionChanged, this, [&model, say, shown] {
        const QString now = model.isShowingSession() ? model.sessionPhase() : QString("home");
        if (now == *shown) return;
        *shown = now;
        say("session: " + now.toStdString());
    });
}

void ViewerProgram::shutDown(bool endAskedFor, std::function<void()> done) {
    if (stopped_) {
        if (done) done();
        return;
    }
    // Queued before the running check, so a second caller is told at the end too; only the first
    // call's endAskedFor counts.
    if (done) whenStopped_.push_back(std::move(done));
    if (shuttingDown_) return;
    shuttingDown_ = true;
    spawnCatching(main_, runShutDown(this, endAskedFor), "viewer shut-down");
}

Task<> ViewerProgram::runShutDown(ViewerProgram* self, bool endAskedFor) {
    ViewerCore& core = self->core_->core();
    Timers& timers = self->core_->timers();
    try {
        // With endAskedFor false the loop is skipped and a session on screen is disconnected at
        // once.
        for (int step = 0; endAskedFor && step < endWaitSteps && core.state().isShowingSession();
             ++step)
            co_await sleepFor(timers, endWaitStepMs, CancelToken{});
        if (core.state().isShowingSession()) co_await core.sessions().disconnect(true);
        co_await self->core_->stop();
    } catch (const std::exception&) {
        // The program ends all the same.
    }
    // Set before the callbacks, so one that calls shutDown again is answered at once; the exchange
    // empties the list before the loop walks it.
    self->stopped_ = true;
    for (auto& done : std::exchange(self->whenStopped_, {})) done();
}

}  // namespace kx
