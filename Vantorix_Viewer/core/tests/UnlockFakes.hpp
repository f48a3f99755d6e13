#pragma once
// Fakes for quick unlock and the application lock: a scripted credential store, a local user
// check and the viewer's password sheet, each recording what was asked of it. A call that is
// held waits until the test releases it.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Vantorix_Viewer/core/LocalUserAuthenticator.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "runtime/OneShot.hpp"

namespace kx::test {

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
        if (loadCase == Load::Case::loaded)
            co_return Load::loaded(Wiped<std::string>(std::string(loadedPassword)));
        co_return Load::of(loadCase);
    }

    std::optional<std::set<std::string>> listing = std::set<std::string>{};  // none: no answer
    bool saveSucceeds = true;
    Load::Case loadCase = Load::Case::loaded;
    std::string loadedPassword = "remote-secret";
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

}  // namespace kx::test
