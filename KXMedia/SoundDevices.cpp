#include "KXMedia/SoundDevices.hpp"

namespace kx::sound {

bool isOwnDevice(std::string_view name) {
    return name == internalOutputDeviceUID || name == remoteMicDeviceUID ||
           name == internalOutputMonitor;
}

std::optional<std::string> systemSoundSource(std::string_view defaultSink,
                                             const std::vector<SinkEntry>& sinks) {
    const SinkEntry* fallback = nullptr;
    for (const auto& sink : sinks) {
        if (isOwnDevice(sink.name) || isOwnDevice(sink.monitorSource) ||
            sink.monitorSource.empty()) {
            continue;
        }
        if (sink.name == defaultSink) return sink.monitorSource;
        if (!fallback) fallback = &sink;
    }
    if (fallback) return fallback->monitorSource;
    return std::nullopt;
}

std::optional<std::string> microphoneSource(std::string_view defaultSource,
                                            const std::vector<SourceEntry>& sources) {
    const SourceEntry* fallback = nullptr;
    for (const auto& source : sources) {
        if (isOwnDevice(source.name)) continue;
        if (source.name == defaultSource) return source.name;
        if (!fallback && !source.isMonitor) fallback = &source;
    }
    if (fallback) return fallback->name;
    return std::nullopt;
}

}  // namespace kx::sound
