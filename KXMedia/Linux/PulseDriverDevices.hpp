#pragma once
// The audio driver on a PulseAudio server that is not PipeWire's: our output, a null sink
// "com.vantorix.audio.internal-out", with the remap source "com.vantorix.audio.remote-mic" on its
// monitor as the virtual microphone. The host loads them itself, puts back the defaults the
// server had (a new sink or source can become the default), and unloads what it loaded.

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

class PulseDriverDevices {
  public:
    // server: a server address ("" for the default).
    explicit PulseDriverDevices(std::string server = "");
    ~PulseDriverDevices();  // unloads what load() loaded
    PulseDriverDevices(const PulseDriverDevices&) = delete;
    PulseDriverDevices& operator=(const PulseDriverDevices&) = delete;

    // The server's kind; none when no server answers.
    enum class Server { pulseAudio, pipeWire };
    std::optional<Server> server() const;

    // Loads the two devices unless they exist already; the defaults stay as they were. True
    // when both exist afterwards. Never on PipeWire's pulse server, where the module publishes
    // the microphone and no output device of ours is wanted.
    bool load();
    // Unloads the devices that load() loaded.
    void unload();
    // Leaves them loaded for the server's lifetime (an installation by a program that ends).
    void keepLoaded() {
        sinkModule_.reset();
        sourceModule_.reset();
    }

  private:
    std::string server_;
    std::optional<std::uint32_t> sinkModule_;
    std::optional<std::uint32_t> sourceModule_;
};

}  // namespace kx
