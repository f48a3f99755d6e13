// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include "Vantorix_Viewer/ui/tests/ViewerWindowBench.hpp"

#include <QTimer>

#include <map>

#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

namespace kx::test {

// Kept out of the header so that its users need not include the fakes, which must precede Qt
// headers. Member order matters: the password store exists before the fakes that take it, and the
// model and pump are destroyed before the fakes they use.
struct ViewerWindowBench::Parts {
    std::shared_ptr<RecordingCredentialStore> unlockPasswords =
        std::make_shared<RecordingCredentialStore>();
    ViewerCoreOnFakes fakes{unlockPasswords};
    std::unique_ptr<ViewerAppModel> model;
    QTimer pump;
};

// Both paired hosts are made online and controllable before the model is built, so it starts from
// that state. The edits are made on a copy and stored through the setter.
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
    // Stands in for the explicit runReady calls of the plain tests: jobs run when the Qt loop
    // turns, so a QML test has to wait for their effects.
    QObject::connect(&parts_->pump, &QTimer::timeout,
                     [this] { parts_->fakes.executor.runReady(); });
    parts_->pump.start(1);
}

// The pump stops first so that no job runs while the model is being torn down. The model refers to
// the core, so it goes before the fakes, whose destructor stops the core.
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
    // A line such as "session cancel" counts, while one starting with "pairing" does not. The log
    // is not cleared by startSession, so the count covers the whole life of the bench; compare it
    // before and after a step.
    for (const auto& line : *parts_->fakes.log)
        if (line.rfind("pairing", 0) != 0 && line.find(" cancel") != std::string::npos) ++count;
    return count;
}

// The password store outlives a session, so what an earlier test saved, and its failure flag, are
// reset here; the fakes reset only the core's state.
void ViewerWindowBench::startSession(bool live) {
    parts_->unlockPasswords->failSaves = false;
    parts_->unlockPasswords->saved.clear();
    parts_->unlockPasswords->passwords.clear();
    parts_->fakes.startSession(live);
}

// Changes the phase alone. The first-frame time and the rendered flag have their own setters, so a
// test can combine them freely. The name must be in the table: `at` throws on any other.
void ViewerWindowBench::setSessionPhase(const QString& phase) {
    using C = ViewerSessionPhase::Case;
    static const std::map<QString, C> phases{{"idle", C::idle},
                                             {"requesting", C::requesting},
                                             {"connecting", C::connecting},
                                             {"awaitingApproval", C::awaitingApproval},
                                             {"firstFrame", C::firstFrame},
                                             {"inputReady", C::inputReady},
                                             {"reconnecting", C::reconnecting}};
    parts_->fakes.core->state().setSessionPhase(ViewerSessionPhase::of(phases.at(phase)));
}

void ViewerWindowBench::setFirstFrameRecorded(bool recorded) {
    // 120 is the time startSession also records for a live session.
    parts_->fakes.core->state().setFirstFrameMs(recorded ? std::optional<std::int64_t>(120)
                                                         : std::nullopt);
}

void ViewerWindowBench::setAutoReconnecting(bool on) {
    parts_->fakes.core->state().setIsAutoReconnecting(on);
}

void ViewerWindowBench::setRenderedAnyFrame(bool rendered) {
    parts_->fakes.core->state().setHasRenderedAnyFrameInSession(rendered);
}

void ViewerWindowBench::setSessionError(const QString& text) {
    parts_->fakes.core->state().setSessionErrorText(
        text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

void ViewerWindowBench::setBusyConflict(bool busy) {
    parts_->fakes.core->state().setIsHostBusyConflict(busy);
}

// Call markUnlockSaved before this, as it reads the active host; savedUnlockPassword falls back to
// the selected host.
void ViewerWindowBench::setNoActiveHost() {
    parts_->fakes.core->state().setActiveHost(std::nullopt);
}

void ViewerWindowBench::setMicEnabled(bool on) {
    parts_->fakes.core->state().setIsMicEnabled(on);
}

void ViewerWindowBench::setScreenLocked(bool locked) {
    auto& state = parts_->fakes.core->state();
    // Starts from the current host state so that its displays and other fields survive; with none
    // yet, a default one is used.
    ControlHostState host = state.hostState().value_or(ControlHostState{});
    host.screenLocked = locked;
    state.setHostState(host);
}

void ViewerWindowBench::setNotice(const QString& text) {
    parts_->fakes.core->state().setSessionNoticeBanner(
        text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

void ViewerWindowBench::setUnlockError(const QString& text, bool needsUpdate) {
    auto& state = parts_->fakes.core->state();
    // An empty text is stored as an empty message here, not turned into none as in setNotice.
    state.setQuickUnlockErrorMessage(text.toStdString());
    state.setQuickUnlockNeedsPasswordUpdate(needsUpdate);
}

void ViewerWindowBench::setViewOnly(bool viewOnly) {
    parts_->fakes.core->state().setLocalViewOnlyOverride(viewOnly);
}

// Needs an active host. The id goes into both the store and the state, so the two agree without a
// reload. No password is recorded, so savedUnlockPassword stays empty unless one was really saved.
void ViewerWindowBench::markUnlockSaved() {
    auto& state = parts_->fakes.core->state();
    const std::string id = state.activeHost()->deviceId;
    parts_->unlockPasswords->saved.insert(id);
    auto saved = state.savedUnlockHostIds();
    saved.insert(id);
    state.setSavedUnlockHostIds(saved);
}

QString ViewerWindowBench::savedUnlockPassword() const {
    const auto& state = parts_->fakes.core->state();
    const auto host = state.activeHost() ? state.activeHost() : state.selectedHost();
    const auto& passwords = parts_->unlockPasswords->passwords;
    // With no host, `end()` stands for "not found", so a missing host and a missing password both
    // give an empty string.
    const auto found = host ? passwords.find(host->deviceId) : passwords.end();
    return found == passwords.end() ? QString() : QString::fromStdString(found->second);
}

// Read at each save, and in force until changed here or reset by startSession.
void ViewerWindowBench::setUnlockSavesFail(bool fail) {
    parts_->unlockPasswords->failSaves = fail;
}

QSizeF ViewerWindowBench::viewportSize() const {
    const auto size = parts_->fakes.core->state().activeViewportSize();
    return QSizeF(size.width, size.height);
}

QString ViewerWindowBench::pickedFile() const {
    const auto& file = parts_->fakes.core->transfers().activeSecurityScopedFileURL();
    return file ? QString::fromStdString(file->string()) : QString();
}

// Matches whole log lines, arguments included: "setMicEnabled false" is counted, but
// "setMicEnabled" alone would not match that line.
int ViewerWindowBench::sessionCalls(const QString& call) const {
    return parts_->fakes.sessionCalls(call.toStdString());
}

}  // namespace kx::test
