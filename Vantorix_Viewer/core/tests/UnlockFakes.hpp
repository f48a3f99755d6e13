#pragma once
// Fakes for quick unlock and the application lock: a scripted credential store, a local user
// check and the viewer's password sheet, each recording what was asked of it. A call that is
// held waits until the test releases it.

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Vantorix_Viewer/core/LocalUserAuthenticator.hpp"
#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "runtime/BlockingWorkers.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/OneShot.hpp"

namespace kx::test {

// Runs `task` on `executor` to its end, letting the workers it starts finish between turns.
template <class T>
std::optional<T> runWithWorkers(ManualExecutor& executor, BlockingWorkers& workers, Task<T> task) {
    std::optional<T> out;
    spawnCatching(
        executor,
        [](Task<T> t, std::optional<T>* out) -> Task<> { out->emplace(co_await std::move(t)); }(
                                                 std::move(task), &out),
        "test");
    for (int turn = 0; turn < 100 && !out; ++turn) {
        executor.runReady();
        if (!out) workers.drain();
    }
    return out;
}

// Calls that wait for the test.
class Gates {
  public:
    Task<> pass() {
        if (!hold) co_return;
        auto gate = std::make_shared<OneShot<std::monostate>>();
        gates_.push_back(gate);
        co_await gate->wait();
    }
    void release() {
        hold = false;
        for (auto& gate : std::exchange(gates_, {})) gate->resume(std::monostate{});
    }
    bool hold = false;

  private:
    std::vector<std::shared_ptr<OneShot<std::monostate>>> gates_;
};

class ScriptedCredentials final : public ViewerCredentialStore {
  public:
    using Load = MacUnlockCredentialLoadResult;

    Task<std::optional<std::set<std::string>>> savedHostIds() override {
        calls.push_back("list");
        co_return listing;
    }
    Task<bool> savePassword(Wiped<std::string> password, std::string hostId) override {
        calls.push_back("save " + hostId + " " + password.value);
        if (saveSucceeds && listing) listing->insert(hostId);
        co_return saveSucceeds;
    }
    Task<bool> deletePassword(std::string hostId) override {
        calls.push_back("delete " + hostId);
        if (listing) listing->erase(hostId);
        co_return true;
    }
    Task<Load> loadPrimaryWithSinglePrompt(std::string hostId, std::string reason) override {
        calls.push_back("load " + hostId + " " + reason);
        co_await loads.pass();
        if (loadThrows) throw std::runtime_error("the sheet could not open");
        if (loadCase == Load::Case::loaded)
            co_return Load::loaded(Wiped<std::string>(std::string(loadedPassword)));
        co_return Load::of(loadCase);
    }

    std::optional<std::set<std::string>> listing = std::set<std::string>{};  // none: no answer
    bool saveSucceeds = true;
    Load::Case loadCase = Load::Case::loaded;
    std::string loadedPassword = "remote-secret";
    bool loadThrows = false;
    Gates loads;
    std::vector<std::string> calls;
};

// Accepts `rightPassword` only, or answers `unavailable` when told.
class FakeAuthenticator final : public LocalUserAuthenticator {
  public:
    Task<LocalUserAuthResult> authenticate(Wiped<std::string> password) override {
        checked.push_back(password.value);
        co_await checks.pass();
        if (unavailable) co_return LocalUserAuthResult::unavailable;
        co_return password.value == rightPassword ? LocalUserAuthResult::succeeded
                                                  : LocalUserAuthResult::failed;
    }
    std::string rightPassword = "local-login";
    bool unavailable = false;
    Gates checks;
    std::vector<std::string> checked;
};

// Answers every sheet with `typed`; nothing: the user dismissed it.
class FakePrompt final : public LocalPasswordPrompt {
  public:
    Task<std::optional<Wiped<std::string>>> askLocalPassword(std::string reason) override {
        reasons.push_back(reason);
        if (!typed) co_return std::nullopt;
        co_return Wiped<std::string>(std::string(*typed));
    }
    std::optional<std::string> typed = "local-login";
    std::vector<std::string> reasons;
};

// The credential store on `Keyring` with a local check and a sheet that accept "local-login",
// its host list on the state base's store, and keyring calls run to their end.
template <class Keyring>
struct CredentialStoreBase : ViewerStateBase {
    CredentialStoreBase() { unlockHosts->setStore(store); }

    template <class T>
    T runToEnd(Task<T> task) {
        auto out = runWithWorkers(executor, workers, std::move(task));
        EXPECT_TRUE(out) << "the task did not end";
        return std::move(*out);
    }
    bool save(std::string password, const std::string& hostId) {
        return runToEnd(unlock->savePassword(Wiped<std::string>(std::move(password)), hostId));
    }
    MacUnlockCredentialLoadResult load(const std::string& hostId) {
        return runToEnd(unlock->loadPrimaryWithSinglePrompt(hostId, "验证身份以解锁「Desk」"));
    }
    void reload() {
        runToEnd([](std::shared_ptr<ViewerHostList> hosts) -> Task<bool> {
            co_await hosts->reloadHosts();
            co_return true;
        }(unlockHosts));
    }

    BlockingWorkers workers;
    std::shared_ptr<Keyring> keyring = std::make_shared<Keyring>();
    std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
    std::shared_ptr<FakePrompt> prompt = std::make_shared<FakePrompt>();
    std::shared_ptr<MacUnlockCredentialStore> unlock =
        std::make_shared<MacUnlockCredentialStore>(keyring, authenticator, prompt, workers);
    std::shared_ptr<ViewerHostList> unlockHosts =
        std::make_shared<ViewerHostList>(state, executor, unlock);
};

}  // namespace kx::test
