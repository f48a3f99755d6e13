/*
 * Turns each input call into one line of text appended to a single list, so a test can compare a
 * whole sequence, order included, with the strings it expects. The sending methods record whatever
 * they are given: the control flag only answers the permission query and holds nothing back. The
 * sizes and the flag are public fields a test can change between calls.
 */
#pragma once
// A local-input port for tests: every call recorded as one line of text.

#include <string>
#include <vector>

#include "Vantorix_Viewer/core/input/LocalInputTranslator.hpp"

namespace kx::test {

// Records every call as one line; the picture is a 200 × 100 video in the layer.
class RecordingInputPort final : public LocalInputPort {
  public:
    bool canSendInput() const override { return control; }
    ViewportTransform pictureTransform(double w, double h) const override {
        // Built anew on each call, so a changed videoW or videoH counts from the next call on.
        return ViewportTransform(w, h, videoW, videoH, 1, 0, 0, false);
    }
    void sendPointerMove(std::uint64_t seq, double x, double y) override {
        calls.push_back("move #" + std::to_string(seq) + " " + num(x) + "," + num(y));
    }
    void sendMouseButton(MouseButton b, bool down, double x, double y,
                         std::int64_t clicks) override {
        calls.push_back(std::string(wireString(b)) + (down ? " down " : " up ") + num(x) + "," +
                        num(y) + " x" + std::to_string(clicks));
    }
    // The last two numbers are unnamed and left out of the line, so a test can't check them here.
    void sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double,
                    double) override {
        calls.push_back("scroll " + num(dx) + "," + num(dy) + " " + std::string(wireString(unit)) +
                        " " + std::string(wireString(phase)));
    }
    void sendKey(std::uint32_t usage, bool down) override {
        calls.push_back("key " + std::to_string(usage) + (down ? " down" : " up"));
    }
    void sendModifiers(ModifiersMessage m) override {
        // Set flags follow in this fixed order; with none set the line is just "mods".
        calls.push_back(std::string("mods") + (m.shift ? " shift" : "") +
                        (m.control ? " control" : "") + (m.option ? " option" : "") +
                        (m.command ? " command" : "") + (m.capsLock ? " caps" : "") +
                        (m.fn ? " fn" : ""));
    }
    void releaseAll() override { calls.push_back("releaseAll"); }
    void enterBackground() override { calls.push_back("background"); }

    static std::string num(double v) {
        std::string s = std::to_string(v);
        // std::to_string writes six decimals: 0.5 gives "0.500000", cut to "0.5", and 200 gives
        // "200.000000", cut to "200." and then "200". The point stops the cut before the zeros of
        // the whole part.
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    bool control = true;
    double videoW = 200;
    double videoH = 100;
    std::vector<std::string> calls;
};

}  // namespace kx::test
