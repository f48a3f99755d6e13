/*
 * Assembles the viewer core from its ports and settles whether this process may run it. Creation
 * fills one structure of parts step by step, hands it to the core with the lock's name and folder,
 * and gives back no core when another viewer holds the lock. Executors, timers and the engine
 * factory live in a heap block beside the core, which gets raw pointers into it, so that block has
 * to outlast the core. A later start probes with the same name and folder, which is how it finds
 * the holder. Starting the core is left to a separate call.
 */
#include "Vantorix_Viewer/program/ViewerProgramCore.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "KXSession/ApplicationFolders.hpp"
#include "Vantorix_Host/HostStartup.hpp"
#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/linux/LocalHostDetection.hpp"
#include "Vantorix_Viewer/linux/NoReviewRequester.hpp"
#include "Vantorix_Viewer/linux/PamUserAuthenticator.hpp"
#include "Vantorix_Viewer/linux/ViewerDesktopClipboard.hpp"
#include "Vantorix_Viewer/linux/ViewerIdentityStorage.hpp"
#include "Vantorix_Viewer/linux/ViewerNetworkSources.hpp"
#include "Vantorix_Viewer/linux/ViewerSignalingSession.hpp"
#include "crypto/FileDeviceKeyStorage.hpp"
#include "platform/PrivateFile.hpp"
#include "protocol/KXAppVersionInfo.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"

namespace kx {
namespace fs = std::filesystem;

namespace {

// The lock folder's name in the user's runtime folder (the host's is the product's own).
constexpr std::string_view lockFolderName = "Vantorix-Viewer";

std::string readFile(const fs::path& path) {
    // Binary mode and the stream-buffer iterators keep the bytes as they are, line ends and white
    // space included.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the certificate file " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data folder of the caller's choice keeps its identity in a file of its own: a test run's
// viewer never shares the user's keyring entry.
ViewerStartup::IdentityAttempt fileIdentity(const fs::path& folder) {
    // The path lives in the closure, not in the coroutine's frame, so the function object must
    // still exist while its task reads it.
    return
        [file = folder /
                std::string(ViewerStartup::identityFileName)]() -> Task<HostStartup::HostIdentity> {
            FileDeviceKeyStorage keys(file);
            co_return HostStartup::HostIdentity{
                DeviceIdentity::loadOrCreate(keys, "device", DeviceKeyPreference::softwareOnly),
                HostStartup::IdentitySource::file, std::nullopt};
        };
}

}  // namespace

// Members go in reverse order: the factory before the engine timers it was built on, and the
// session executor last.
struct ViewerProgramCore::Parts {
    std::shared_ptr<SerialExecutor> actors =
        std::make_shared<SerialExecutor>("com.vantorix.viewer.session");
    TimerService timers{TimerClock::continuous};
    // The engines' timers and the audio engine's queue outlive every controller.
    TimerService engineTimers;
    SerialExecutor audioQueue{"com.vantorix.viewer.audio"};
    std::shared_ptr<NativeWebRTCEngineFactory> engines =
        std::make_shared<NativeWebRTCEngineFactory>(engineTimers);
};

std::string ViewerProgramCore::lockName() {
    const char* name = std::getenv("VANTORIX_VIEWER_INSTANCE_NAME");
    // A variable that is set but empty counts as unset, so the name then comes from the user's id.
    return name && *name ? std::string(name) : ViewerStartup::instanceLockName(::getuid());
}

std::filesystem::path ViewerProgramCore::lockFolder() {
    // Only a folder that a later start finds again: none without a runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value counts as no runtime folder.
    if (!runtime || *runtime != '/') return {};
    try {
        // A runtime folder that is not this user's private one gets a fresh temporary folder
        // instead, which no later start would find: then none.
        auto folder = ApplicationFolders::privateTemporaryFolder(lockFolderName);
        // With a runtime folder of /run/user/1000, only a folder directly inside it passes; one
        // made elsewhere has another parent.
        if (folder.parent_path() == std::filesystem::path(runtime)) return folder;
        // The error_code form does not throw, and remove takes a directory only when it is empty;
        // either way the answer below is an empty path.
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
    } catch (const std::exception&) {
    }
    return {};
}

bool ViewerProgramCore::askHolderToComeForward() {
    // A lock of our own finds where the holder listens: under the name, or in the folder
    // when someone else holds the name. Taken after all, no viewer runs any more.
    SingleInstance probe(lockName(), lockFolder());
    // The order matters: a probe that gets the lock itself has nobody to notify, so the second
    // call is skipped and the result is false.
    return !probe.tryBecomePrimary() && probe.notifyPrimary();
}

ViewerProgramCore::Made ViewerProgramCore::create(ViewerProgramOptions options, Executor& main,
                                                  SettingsStore& settings) {
    // A do-nothing function stands in for an unset one, so the calls below need no check.
    auto say = options.say ? options.say : [](const std::string&) {};
    // Read first, so an unreadable file throws before any part is made or the lock is tried.
    const std::string caPEM = options.caFile ? readFile(*options.caFile) : std::string();
    auto parts = std::make_unique<Parts>();

    ViewerCoreParts core;
    core.actors = parts->actors;
    core.main = &main;
    core.timers = &parts->timers;
    core.settings = &settings;
    // The caller's folder wins, then the user's viewer folder. With neither, the core gets no
    // identity attempt and no store file from here.
    std::optional<fs::path> folder = options.folder;
    if (folder) {
        PrivateFile::ensurePrivateDirectory(*folder);
        core.identityAttempt = fileIdentity(*folder);
    } else if ((folder = ViewerStartup::viewerFolder())) {
        core.identityAttempt = ViewerIdentityStorage::keyringAttempt(*folder);
    }
    if (folder) core.storeFile = *folder / std::string(ViewerStartup::storeFileName);

    // The connection is made after the core: it reaches the core's video proxy through this.
    auto made = std::make_shared<std::weak_ptr<ViewerCore>>();
    // The core keeps this function, so a strong pointer back to the core would be a cycle that
    // never frees; hence the weak one, filled in after creation. The executor and the factory are
    // shared, but the timers are a bare pointer into the parts and rely on them living longer.
    core.connections = [made, caPEM, loopbackOnly = options.loopbackOnly,
                        version = KXAppVersionInfo::resolveCurrent(), actors = parts->actors,
                        timers = &parts->timers, engines = parts->engines](
                           const SignalingServerURL& url, const DeviceIdentity& id,
                           std::shared_ptr<LocalPairedDeviceStore> store,
                           const std::string& serverURLString) {
        // Empty before the core is made and after it is gone; the session then gets no video
        // renderer.
        auto owner = made->lock();
        ViewerSignalingSessionParts session{
            .executor = actors,
            .timers = timers,
            .identity = id,
            .store = std::move(store),
            .client = viewerClientSettings(version.version, version.build),
            .viewerName = viewerPairingName(),
            .viewerModel = HostStartup::hostModel(),
            .controller = viewerControllerConfig(version.version),
            .engineFactory = engines,
            .probeEnvironment =
                loopbackOnly ? LocalProbeEnvironment{} : LocalProbeEnvironment::system(),
            .diagnostics = nullptr,  // the process's log
            .videoRenderer = owner ? owner->media().videoProxy() : nullptr,
        };
        session.client.extraTrustedCertificatesPEM = caPEM;
        // The flag acts in two places: the empty probe environment above and the controller's own
        // setting here.
        session.controller.loopbackOnlyForTesting = loopbackOnly;
        return std::make_shared<ViewerSignalingSession>(session, url, serverURLString);
    };
    // The places are worked out once, now; whether a host is present is checked anew at each call.
    core.localHostInstalled = [places = LocalHostDetection::Places::ofThisProcess()] {
        return LocalHostDetection::isPresent(places);
    };
    core.reviewRequester = std::make_shared<NoReviewRequester>();
    // A missing monitor or clipboard is reported and creation goes on without it.
    if (const auto error = useSystemNetworkSources(core))
        say("network monitor: unavailable (" + *error + ")");
    if (const auto error = useDesktopClipboard(core)) say("clipboard: " + *error);
    // One authenticator serves both the application lock and the stored credentials.
    auto authenticator = std::make_shared<PamUserAuthenticator>(parts->timers);
    core.localAuthenticator = authenticator;
    core.credentials = MacUnlockCredentialStore::onDesktopKeyring(authenticator, nullptr);
    core.media.audioBackend = std::make_shared<PulseViewerAudioBackend>();
    // The real backend is moved into the wrapper, and the core sees only what the wrapper returns.
    if (options.wrapAudioBackend)
        core.media.audioBackend = options.wrapAudioBackend(std::move(core.media.audioBackend));
    core.testing.eventTap = std::move(options.eventTap);
    core.media.audioQueue = &parts->audioQueue;

    auto created = ViewerCore::create(std::move(core), lockName(), lockFolder());
    // The parts made above are released on this return, as no core took them into use.
    if (!created.core) return {nullptr, true};
    *made = created.core;
    // The proxy belongs to the core, so the tap can go in only now. It is held weakly and these
    // options end with the call, so the caller must keep its own share of the tap.
    if (options.frameTap) created.core->media().videoProxy()->setFrameTap(options.frameTap);
    // Set before the notice is read, so the notice reflects the address given at this start and
    // not only the stored one.
    if (options.server) created.core->state().setServerURLString(*options.server);
    if (const auto& notice = created.core->state().serverURLNotice())
        say("signaling server: " + *notice);
    // Moving the unique_ptr leaves the block itself in place, so the addresses the core was given
    // stay valid. Plain new is used because make_unique cannot reach the private constructor.
    return {std::unique_ptr<ViewerProgramCore>(
                new ViewerProgramCore(std::move(parts), std::move(created.core))),
            false};
}

ViewerProgramCore::ViewerProgramCore(std::unique_ptr<Parts> parts, std::shared_ptr<ViewerCore> core)
    : parts_(std::move(parts)), core_(std::move(core)) {}

ViewerProgramCore::~ViewerProgramCore() {
    // The core lets go while the timers and the audio queue it points to still exist. Whoever took
    // a copy of shared() has to drop it before this, or the core outlives them.
    core_.reset();
}

Timers& ViewerProgramCore::timers() {
    // The reference is good only as long as this object lives.
    return parts_->timers;
}

void ViewerProgramCore::start() {
    core_->start();
}

Task<> ViewerProgramCore::stop() {
    return core_->stop();
}

}  // namespace kx
