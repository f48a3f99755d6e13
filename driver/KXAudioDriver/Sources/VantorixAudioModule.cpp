// libpipewire-module-vantorix-audio: publishes the virtual microphone
// "com.vantorix.audio.remote-mic" as an Audio/Source node of the user's sound server and feeds it
// from the loopback ring.
//
// The module creates the ring as a sealed memory file (it can neither shrink nor grow, so no
// writer can make the server fault on a truncated mapping) and hands it over a Unix socket in
// a private folder of $XDG_RUNTIME_DIR to one writer at a time, of the module's own user. The
// writer's turn lasts as long as its connection. The node runs on the graph's clock; its
// real-time cycle applies the ring's read rule and nothing else.

#include <fcntl.h>
#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/utils/result.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "driver/KXAudioDriver/Sources/LoopbackRing.hpp"
#include "driver/KXAudioDriver/Sources/RingSocket.hpp"

namespace kx {
namespace {

struct Module {
    pw_impl_module* module = nullptr;
    pw_context* context = nullptr;
    pw_loop* loop = nullptr;
    spa_hook moduleListener{};

    pw_core* core = nullptr;
    spa_hook coreListener{};
    spa_hook coreProxyListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};

    int memfd = -1;
    LoopbackRingShared* ring = nullptr;
    LoopbackRingControl control;
    LoopbackReaderState reader;  // the real-time thread's alone

    std::string folder;
    std::string socketPath;
    int listenFd = -1;
    spa_source* listenSource = nullptr;
    int writerFd = -1;
    spa_source* writerSource = nullptr;
};

void onProcess(void* data) {
    auto* m = static_cast<Module*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(m->stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    if (d.data) {
        const std::uint32_t frameBytes = sizeof(float) * loopbackRingChannels;
        std::uint32_t frames = d.maxsize / frameBytes;
        if (b->requested > 0 && b->requested < frames)
            frames = static_cast<std::uint32_t>(b->requested);
        loopbackRingRead(*m->ring, m->control, m->reader, static_cast<float*>(d.data), frames);
        d.chunk->offset = 0;
        d.chunk->stride = static_cast<std::int32_t>(frameBytes);
        d.chunk->size = frames * frameBytes;
    }
    pw_stream_queue_buffer(m->stream, b);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* m = static_cast<Module*>(data);
    // A recorder (re)starts the node: what piled up meanwhile is not its sound.
    if (state == PW_STREAM_STATE_STREAMING) m->control.restartReader();
}

// Disconnecting the core destroys its streams.
void onStreamDestroy(void* data) {
    auto* m = static_cast<Module*>(data);
    spa_hook_remove(&m->streamListener);
    m->stream = nullptr;
}

const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.destroy = onStreamDestroy;
    e.state_changed = onStateChanged;
    e.process = onProcess;
    return e;
}();

void endWriter(Module* m) {
    if (m->writerSource) pw_loop_destroy_source(m->loop, m->writerSource);
    m->writerSource = nullptr;
    if (m->writerFd >= 0) close(m->writerFd);
    m->writerFd = -1;
    m->control.endWriter();
}

void onWriterEvent(void* data, int fd, std::uint32_t mask) {
    auto* m = static_cast<Module*>(data);
    char scratch[64];
    if (mask & SPA_IO_IN) {
        const auto n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) return;  // a writer has nothing to say; ignored
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    }
    endWriter(m);  // closed, hung up or failed: the turn is over
}

void onConnection(void* data, int fd, std::uint32_t) {
    auto* m = static_cast<Module*>(data);
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        close(client);  // only the module's own user may write the microphone
        return;
    }
    if (m->control.writerActive()) {
        sendRingRefusal(client);
        close(client);
        return;
    }
    // The turn begins before the hand-over, so the reader follows the writer's first frame.
    m->control.beginWriter(*m->ring);
    if (!sendRingHandover(client, m->memfd)) {
        m->control.endWriter();
        close(client);
        return;
    }
    m->writerFd = client;
    m->writerSource = pw_loop_add_io(m->loop, client, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false,
                                     onWriterEvent, m);
}

void releaseModule(Module* m) {
    if (m->stream) pw_stream_destroy(m->stream);
    if (m->core) {
        spa_hook_remove(&m->coreProxyListener);
        spa_hook_remove(&m->coreListener);
        pw_core_disconnect(m->core);
    }
    if (m->writerFd >= 0) endWriter(m);
    if (m->listenSource) pw_loop_destroy_source(m->loop, m->listenSource);
    if (m->listenFd >= 0) {
        close(m->listenFd);
        unlink(m->socketPath.c_str());
        rmdir(m->folder.c_str());
    }
    if (m->ring) munmap(m->ring, loopbackRingBytes);
    if (m->memfd >= 0) close(m->memfd);
    delete m;
}

void onModuleDestroy(void* data) {
    auto* m = static_cast<Module*>(data);
    spa_hook_remove(&m->moduleListener);
    releaseModule(m);
}

const pw_impl_module_events moduleEvents = [] {
    pw_impl_module_events e{};
    e.version = PW_VERSION_IMPL_MODULE_EVENTS;
    e.destroy = onModuleDestroy;
    return e;
}();

void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* m = static_cast<Module*>(data);
    pw_log_error("vantorix-audio: error id:%u: %s (%s)", id, message, spa_strerror(res));
    // The daemon went away: the service process ends (its own main loop quits on SIGTERM), so
    // that nothing idles on without the microphone and its starter can bring it back.
    if (id == PW_ID_CORE && res == -EPIPE) {
        pw_impl_module_schedule_destroy(m->module);
        kill(getpid(), SIGTERM);
    }
}

// The context disconnects its cores before it destroys its modules: the core is gone then.
void onCoreDestroy(void* data) {
    auto* m = static_cast<Module*>(data);
    spa_hook_remove(&m->coreProxyListener);
    spa_hook_remove(&m->coreListener);
    m->core = nullptr;
    pw_impl_module_schedule_destroy(m->module);
}

const pw_proxy_events coreProxyEvents = [] {
    pw_proxy_events e{};
    e.version = PW_VERSION_PROXY_EVENTS;
    e.destroy = onCoreDestroy;
    return e;
}();

const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

int createRing(Module* m) {
    m->memfd = memfd_create("vantorix-audio-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m->memfd < 0) return -errno;
    if (ftruncate(m->memfd, loopbackRingBytes) != 0) return -errno;
    void* page = mmap(nullptr, loopbackRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m->memfd, 0);
    if (page == MAP_FAILED) return -errno;
    m->ring = new (page) LoopbackRingShared;
    initLoopbackRing(*m->ring);
    if (fcntl(m->memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return -errno;
    return 0;
}

int openSocket(Module* m) {
    const auto place = ringSocketPlace();
    if (!place) return -ENOENT;
    m->folder = place->folder;
    m->socketPath = place->socket;
    if (mkdir(m->folder.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    struct stat st {};
    if (lstat(m->folder.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return -EPERM;
    if ((st.st_mode & 0777) != 0700 && chmod(m->folder.c_str(), 0700) != 0) return -errno;
    // Another service of this user answers there: this one is not needed.
    if (const int probe = connectRingSocket(m->socketPath); probe >= 0) {
        close(probe);
        return -EEXIST;
    }
    unlink(m->socketPath.c_str());
    m->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m->listenFd < 0) return -errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m->socketPath.size() >= sizeof address.sun_path) return -ENAMETOOLONG;
    std::memcpy(address.sun_path, m->socketPath.c_str(), m->socketPath.size() + 1);
    if (bind(m->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m->listenFd, 4) != 0) {
        const int error = -errno;
        close(m->listenFd);
        m->listenFd = -1;
        return error;
    }
    m->listenSource = pw_loop_add_io(m->loop, m->listenFd, SPA_IO_IN, false, onConnection, m);
    return 0;
}

int createNode(Module* m) {
    m->core = pw_context_connect(m->context, nullptr, 0);
    if (!m->core) return -errno;
    pw_core_add_listener(m->core, &m->coreListener, &coreEvents, m);
    pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(m->core), &m->coreProxyListener,
                          &coreProxyEvents, m);

    pw_properties* props = pw_properties_new(
        PW_KEY_NODE_NAME, "com.vantorix.audio.remote-mic", PW_KEY_NODE_DESCRIPTION, "远程麦克风",
        PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_DEVICE_VENDOR_NAME, "Vantorix",
        PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_LATENCY, "256/48000", PW_KEY_NODE_RATE, "1/48000",
        // Below every real microphone: it never takes the default input from one.
        PW_KEY_PRIORITY_SESSION, "1", PW_KEY_PRIORITY_DRIVER, "1", nullptr);
    m->stream = pw_stream_new(m->core, "vantorix-audio", props);
    if (!m->stream) return -errno;
    pw_stream_add_listener(m->stream, &m->streamListener, &streamEvents, m);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = loopbackRingSampleRate;
    info.channels = loopbackRingChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int res = pw_stream_connect(
        m->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (res < 0) return res;
    // The latency the node reports: the writer's fill target, in reader cycles (not 0).
    spa_latency_info latency = SPA_LATENCY_INFO(SPA_DIRECTION_OUTPUT);
    latency.min_quantum = latency.max_quantum = static_cast<float>(loopbackRingTargetCycles);
    builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* latencyParams[1] = {spa_latency_build(&builder, SPA_PARAM_Latency, &latency)};
    return pw_stream_update_params(m->stream, latencyParams, 1);
}

}  // namespace
}  // namespace kx

extern "C" SPA_EXPORT int pipewire__module_init(pw_impl_module* module, const char*) {
    using namespace kx;
    auto* m = new (std::nothrow) Module;
    if (!m) return -ENOMEM;
    m->module = module;
    m->context = pw_impl_module_get_context(module);
    m->loop = pw_context_get_main_loop(m->context);
    int res = createRing(m);
    if (res == 0) res = openSocket(m);
    if (res == 0) res = createNode(m);
    if (res < 0) {
        pw_log_error("vantorix-audio: cannot start: %s", spa_strerror(res));
        releaseModule(m);
        return res;
    }
    pw_impl_module_add_listener(module, &m->moduleListener, &moduleEvents, m);
    static const spa_dict_item info[] = {{PW_KEY_MODULE_AUTHOR, "Vantorix"},
                                         {PW_KEY_MODULE_DESCRIPTION, "The remote microphone"}};
    static const spa_dict dict = SPA_DICT_INIT_ARRAY(info);
    pw_impl_module_update_properties(module, &dict);
    return 0;
}
