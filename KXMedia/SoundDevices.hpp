#pragma once
// The sound devices of the audio plug-in, and the echo guard around them: the host's system
// sound is never recorded from our own output's monitor and the viewer's microphone never from
// our virtual microphone, even when they have become the server's defaults (they do, where they
// are the first devices of a machine): else the viewer's own voice would come back to it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sound {

inline constexpr std::string_view internalOutputDeviceUID = "com.vantorix.audio.internal-out";
inline constexpr std::string_view remoteMicDeviceUID = "com.vantorix.audio.remote-mic";
inline constexpr std::string_view internalOutputMonitor = "com.vantorix.audio.internal-out.monitor";

struct SinkEntry {
    std::string name;
    std::string monitorSource;
};
struct SourceEntry {
    std::string name;
    bool isMonitor = false;
};

// True for our own output, its monitor and our virtual microphone.
bool isOwnDevice(std::string_view name);
// The monitor source to record system sound from: the default sink's unless it is ours, else
// the first sink that is not ours; none when only ours exist.
std::optional<std::string> systemSoundSource(std::string_view defaultSink,
                                             const std::vector<SinkEntry>& sinks);
// The microphone: the default source unless it is ours, else the first source that is neither
// ours nor a monitor; none when there is no such source.
std::optional<std::string> microphoneSource(std::string_view defaultSource,
                                            const std::vector<SourceEntry>& sources);

}  // namespace kx::sound
