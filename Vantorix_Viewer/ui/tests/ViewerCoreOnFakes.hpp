#pragma once
// A started viewer core on the core's fakes, on manual time, with its store in a private folder
// and two paired hosts ("书房" and "客厅"): what the window's object and its pictures run over.

#include <unistd.h>

#include <filesystem>
#include <memory>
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

struct ViewerCoreOnFakes : ViewerStateBase {
    ViewerCoreOnFakes() {
        ViewerCoreParts p = coreParts();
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

    TestFolder folder;
    std::shared_ptr<CountingReviewRequester> reviews = std::make_shared<CountingReviewRequester>();
    std::shared_ptr<ViewerCore> core;
};

}  // namespace kx::test
