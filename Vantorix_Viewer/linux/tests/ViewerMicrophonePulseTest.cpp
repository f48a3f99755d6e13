// Under a private PulseAudio server that has no microphone (with-pulse.sh --no-microphone).
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "runtime/SerialExecutor.hpp"

namespace kx::test {
namespace {

// The output of a pactl command; empty when it failed.
std::string pactl(const std::string& arguments) {
    std::string output;
    // The command's stderr is dropped, and a non-zero exit status clears what was read, so callers
    // can take an empty string as failure. A command that succeeds without printing looks the
    // same.
    if (FILE* pipe = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        if (pclose(pipe) != 0) output.clear();
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

// The first column of the line of `listing` ("pactl list short ...") whose column `column`
// is `value`.
std::string firstColumnWhere(const std::string& listing, std::size_t column,
                             const std::string& value) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Splits at tabs, so values with spaces stay whole. A line with too few columns is passed
        // over: for column 1 it needs at least two fields.
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; std::getline(words, word, '\t');) fields.push_back(word);
        if (fields.size() > column && fields[column] == value) return fields[0];
    }
    return {};
}

// The index of the recording stream on the source named `source`; empty when none.
std::string recordingOf(const std::string& source) {
    // Two lookups, because a recording stream names its source by index: column 1 of the sources
    // is the name and gives the index, and column 1 of the source outputs is that index and gives
    // the stream's own.
    const std::string sourceIndex = firstColumnWhere(pactl("list short sources"), 1, source);
    if (sourceIndex.empty()) return {};
    return firstColumnWhere(pactl("list short source-outputs"), 1, sourceIndex);
}

// Ends one recording stream from the server's side, as a failing device would; false when the
// server refused.
bool killRecording(std::uint32_t index) {
    // A connection of its own with a private main loop, driven by hand on the calling thread.
    // Callbacks run inside pa_mainloop_iterate, so `killed` needs no lock.
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "kx-test");
    bool killed = false;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Ends when the context is ready or has failed. After a failure the kill request below
        // yields no operation and `killed` stays false.
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
               pa_context_get_state(context) != PA_CONTEXT_READY) {
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        pa_operation* operation = pa_context_kill_source_output(
            context, index,
            [](pa_context*, int success, void* done) { *static_cast<bool*>(done) = success != 0; },
            &killed);
        // The callback writes to the local `killed`, so the operation has to be finished before
        // this function returns.
        while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_mainloop_iterate(loop, 1, nullptr);
        if (operation) pa_operation_unref(operation);
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed;
}

// Runs the real PulseAudio backend beneath the media controls, with a fake session controller
// whose calls land in the log. SetUp wires the callbacks and grants the microphone before it
// starts the session audio, so each test begins with a session in which the microphone may be
// switched on.
class ViewerMicrophonePulseTest : public ::testing::Test, public ViewerStateBase {
  protected:
    void SetUp() override {
        if (!std::getenv("KX_PULSE_TESTS")) GTEST_SKIP() << "no private PulseAudio server";
        controls->wireMediaCallbacks();
        state.setSessionController(controller);
        SessionGrants grants;
        grants.mic = true;
        state.setActiveGrants(grants);
        startSessionAudio(state);
    }
    // Runs the main thread's jobs until `done` holds; false after 10 s.
    template <class F>
    bool runUntil(F done) {
        // Real time, because the audio queue and the PulseAudio server work outside the test's
        // executor. The short sleep lets them get on between two rounds of main thread jobs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runReady();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Both have to hold: the switch is off again and the banner gives the failure as the reason.
    bool switchedOffWithTheNotice() {
        return !state.isMicEnabled() &&
               state.sessionNoticeBanner() == std::string(ViewerMediaTexts::microphoneFailed);
    }

    // Declared before the controls, which hold a bare pointer to it: members are destroyed in
    // reverse order, so the queue outlives them.
    SerialExecutor audioQueue{"com.vantorix.viewer.audio"};
    std::shared_ptr<ViewerMediaControls> controls = std::make_shared<ViewerMediaControls>(
        state, executor, timers,
        ViewerMediaParts{std::make_shared<PulseViewerAudioBackend>(), &audioQueue, nullptr});
    std::shared_ptr<FakeViewerController> controller =
        std::make_shared<FakeViewerController>(log, "c");
};

TEST_F(ViewerMicrophonePulseTest, EnablingTheMicrophoneEndsWithTheNotice) {
    run(controls->setMicEnabled(true));
    EXPECT_TRUE(runUntil([&] { return switchedOffWithTheNotice(); }));
    EXPECT_FALSE(controls->audioEngine()->micEnabled());
    // The order shows that the controller was first told of the microphone as enabled and that the
    // failure was handled after it.
    EXPECT_EQ(*log,
              (std::vector<std::string>{"c setMicEnabled true", "c enterBackgroundOrInterrupt"}));
}

TEST_F(ViewerMicrophonePulseTest, AMicrophoneStreamTheServerEndsEndsWithTheNotice) {
    // The sine source serves as a plugged-in microphone. pactl prints the index of the loaded
    // module, which the unload at the end needs.
    const std::string module =
        pactl("load-module module-sine-source source_name=kx-test-plugged rate=48000");
    ASSERT_FALSE(module.empty());
    // A successful set-default-source prints nothing, which pactl() could not tell from a failure;
    // the echo after && gives output on success.
    ASSERT_FALSE(pactl("set-default-source kx-test-plugged && echo set").empty());
    run(controls->setMicEnabled(true));
    // Waits for the input to be running: before that the server might have no recording stream to
    // kill.
    ASSERT_TRUE(runUntil([&] { return controls->audioEngine()->hasInputTap(); }));
    EXPECT_TRUE(state.isMicEnabled());
    EXPECT_EQ(state.sessionNoticeBanner(), std::nullopt);

    // The server ends the recording, as when the device fails.
    const std::string index = recordingOf("kx-test-plugged");
    ASSERT_FALSE(index.empty());
    ASSERT_TRUE(killRecording(static_cast<std::uint32_t>(std::stoul(index))));
    EXPECT_TRUE(runUntil([&] { return switchedOffWithTheNotice(); }));
    EXPECT_EQ(log->back(), "c enterBackgroundOrInterrupt");
    // The default moves to another source before the module that provides the current one is
    // unloaded.
    pactl("set-default-source com.vantorix.audio.remote-mic");
    pactl("unload-module " + module);
}

}  // namespace
}  // namespace kx::test
