#pragma once
// A started viewer core on the core's fakes, on manual time, with its store in a private folder
// and two paired hosts ("书房" and "客厅"): what the window's object and its pictures run over.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Host/tests/TestFolder.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx::test {

// Counts the review prompts asked for.
struct CountingReviewRequester final : ReviewRequester {
    void requestReview() override { ++requests; }
    int requests = 0;
};

// The unlock passwords of a keyring: kept in the clear for the test to read back; a save
// fails while `failSaves` is set.
struct RecordingCredentialStore final : ViewerCredentialStore {
    Task<std::optional<std::set<std::string>>> savedHostIds() override { co_return saved; }
    Task<bool> savePassword(Wiped<std::string> password, std::string hostId) override {
        if (failSaves) co_return false;
        passwords[hostId] = password.value;
        saved.insert(hostId);
        co_return true;
    }
    Task<bool> deletePassword(std::string hostId) override {
        passwords.erase(hostId);
        saved.erase(hostId);
        co_return true;
    }
    Task<MacUnlockCredentialLoadResult> loadPrimaryWithSinglePrompt(std::string,
                                                                    std::string) override {
        co_return MacUnlockCredentialLoadResult::of(MacUnlockCredentialLoadResult::Case::failed);
    }
    std::set<std::string> saved;
    std::map<std::string, std::string> passwords;
    bool failSaves = false;
};

struct ViewerCoreOnFakes : ViewerStateBase {
    // `unlockPasswords`: the viewer's unlock credentials (none: the in-memory store).
    explicit ViewerCoreOnFakes(std::shared_ptr<ViewerCredentialStore> unlockPasswords = nullptr) {
        ViewerCoreParts p = coreParts();
        if (unlockPasswords) p.credentials = std::move(unlockPasswords);
        p.storeFile = folder.path() / "store" / "paired-devices.json";
        std::filesystem::create_directory(folder.path() / "store");
        p.connections = [this](const SignalingServerURL& url, const DeviceIdentity&,
                               std::shared_ptr<LocalPairedDeviceStore>, const std::string&) {
            return std::make_shared<FakeViewerConnection>(log, url.host,
                                                          [this] { return timers.nowMs(); });
        };
        p.localHostInstalled = [] { return false; };
        p.reviewRequester = reviews;
        static int made = 0;
        core = ViewerCore::create(std::move(p), "com.vantorix.viewer.test.window." +
                                                    std::to_string(::getpid()) + "." +
                                                    std::to_string(++made))
                   .core;
        core->start();
        executor.runReady();
        run([](ViewerCore* c) -> Task<> {
            co_await c->hosts().store()->upsertHost(
                hostRecord("mac-1", "书房", 1, false, std::nullopt, "MacBook Pro"));
            co_await c->hosts().store()->upsertHost(hostRecord("mac-2", "客厅", 2));
            co_await c->hosts().reloadHosts();
        }(core.get()));
    }
    ~ViewerCoreOnFakes() { run(core->stop()); }

    // A session with the first host on screen: control and every grant, a scripted controller
    // (logging as "session"), the host's screen unlocked, and with `firstFrame` its first frame
    // drawn (live), else still connecting.
    void startSession(bool firstFrame) {
        auto& s = core->state();
        s.setSessionErrorText(std::nullopt);
        s.setIsAutoReconnecting(false);
        s.setIsHostBusyConflict(false);
        s.setTakenOverByPeerName(std::nullopt);
        s.setIsMicEnabled(false);
        s.setSessionNoticeBanner(std::nullopt);
        s.setQuickUnlockErrorMessage(std::nullopt);
        s.setLocalViewOnlyOverride(false);
        s.setSavedUnlockHostIds({});
        controller = std::make_shared<FakeViewerController>(log, "session");
        s.setActiveHost(s.pairedHosts().front());
        s.setSessionController(controller);
        s.setActiveGrants(SessionGrants{AccessLevel::control, true, true, true});
        ControlHostState host;
        host.screenLocked = false;
        s.setHostState(host);
        using C = ViewerSessionPhase::Case;
        s.setHasRenderedAnyFrameInSession(firstFrame);
        s.setFirstFrameMs(firstFrame ? std::optional<std::int64_t>(120) : std::nullopt);
        s.setSessionPhase(ViewerSessionPhase::of(firstFrame ? C::inputReady : C::connecting));
        s.setIsShowingSession(true);
    }
    // How many of the session controller's calls were `call`.
    int sessionCalls(const std::string& call) const {
        return static_cast<int>(std::count(log->begin(), log->end(), "session " + call));
    }
    std::shared_ptr<FakeViewerController> controller;

    TestFolder folder;
    std::shared_ptr<CountingReviewRequester> reviews = std::make_shared<CountingReviewRequester>();
    std::shared_ptr<ViewerCore> core;
};

}  // namespace kx::test
