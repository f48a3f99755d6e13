#include "KXMedia/Linux/PulseDriverDevices.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <vector>

#include "KXMedia/SoundDevices.hpp"

namespace kx {

namespace {

// A context on a plain main loop, driven by this thread with a deadline for every step, so
// that a server that stops answering cannot hold the host.
class Session {
  public:
    explicit Session(const std::string& server) {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Vantorix");
        if (!context_ || pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                                            PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        ready_ = runUntil([this] {
                     const auto state = pa_context_get_state(context_);
                     return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                 }) &&
                 pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    ~Session() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    bool finish(pa_operation* operation) {
        if (!operation) return false;
        const bool done = runUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

  private:
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (pa_mainloop_iterate(loop_, 0, nullptr) < 0) return false;
            if (!done()) {
                pa_mainloop_prepare(loop_, 50'000);
                pa_mainloop_poll(loop_);
                pa_mainloop_dispatch(loop_);
            }
        }
        return true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct ServerFacts {
    std::string name;
    std::string defaultSink;
    std::string defaultSource;
    bool haveSink = false;
    bool haveSource = false;
};

std::optional<ServerFacts> facts(Session& session) {
    ServerFacts f;
    if (!session.finish(pa_context_get_server_info(
            session.context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* f = static_cast<ServerFacts*>(data);
                if (!info) return;
                f->name = info->server_name ? info->server_name : "";
                f->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                f->defaultSource = info->default_source_name ? info->default_source_name : "";
            },
            &f)))
        return std::nullopt;
    const std::string sink(sound::internalOutputDeviceUID);
    const std::string source(sound::remoteMicDeviceUID);
    session.finish(pa_context_get_sink_info_by_name(
        session.context(), sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            if (!eol && info) static_cast<ServerFacts*>(data)->haveSink = true;
        },
        &f));
    session.finish(pa_context_get_source_info_by_name(
        session.context(), source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            if (!eol && info) static_cast<ServerFacts*>(data)->haveSource = true;
        },
        &f));
    return f;
}

std::optional<std::uint32_t> loadModule(Session& session, const char* name,
                                        const std::string& arguments) {
    std::uint32_t index = PA_INVALID_INDEX;
    session.finish(pa_context_load_module(
        session.context(), name, arguments.c_str(),
        [](pa_context*, std::uint32_t idx, void* data) {
            *static_cast<std::uint32_t*>(data) = idx;
        },
        &index));
    if (index == PA_INVALID_INDEX) return std::nullopt;
    return index;
}

void unloadModule(Session& session, std::uint32_t index) {
    session.finish(pa_context_unload_module(session.context(), index, nullptr, nullptr));
}

}  // namespace

PulseDriverDevices::PulseDriverDevices(std::string server) : server_(std::move(server)) {}

PulseDriverDevices::~PulseDriverDevices() {
    unload();
}

std::optional<PulseDriverDevices::Server> PulseDriverDevices::server() const {
    Session session(server_);
    if (!session.ready()) return std::nullopt;
    const auto f = facts(session);
    if (!f) return std::nullopt;
    return f->name.find("PipeWire") != std::string::npos ? Server::pipeWire : Server::pulseAudio;
}

bool PulseDriverDevices::load() {
    Session session(server_);
    if (!session.ready()) return false;
    const auto before = facts(session);
    if (!before || before->name.find("PipeWire") != std::string::npos) return false;
    if (before->haveSink && before->haveSource) return true;
    const std::string sink(sound::internalOutputDeviceUID);
    if (!before->haveSink) {
        sinkModule_ = loadModule(session, "module-null-sink",
                                 "sink_name=" + sink +
                                     " rate=48000 format=float32le channels=2 "
                                     "sink_properties='device.description=\"Vantorix Internal "
                                     "Audio Bridge\"'");
        if (!sinkModule_) return false;
    }
    if (!before->haveSource) {
        sourceModule_ = loadModule(session, "module-remap-source",
                                   "source_name=" + std::string(sound::remoteMicDeviceUID) +
                                       " master=" + std::string(sound::internalOutputMonitor) +
                                       " source_properties='device.description=\"远程麦克风\"'");
        if (!sourceModule_) {
            unload();
            return false;
        }
    }
    // The server may have made our new devices its defaults: put its own back.
    if (!before->defaultSink.empty())
        session.finish(pa_context_set_default_sink(session.context(), before->defaultSink.c_str(),
                                                   nullptr, nullptr));
    if (!before->defaultSource.empty())
        session.finish(pa_context_set_default_source(
            session.context(), before->defaultSource.c_str(), nullptr, nullptr));
    return true;
}

void PulseDriverDevices::unload() {
    if (!sinkModule_ && !sourceModule_) return;
    Session session(server_);
    if (session.ready()) {
        // The source first: it hangs on the sink's monitor.
        if (sourceModule_) unloadModule(session, *sourceModule_);
        if (sinkModule_) unloadModule(session, *sinkModule_);
    }
    sinkModule_.reset();
    sourceModule_.reset();
}

}  // namespace kx
