#pragma once
// LockScreenPasswordTypingPlan: the fixed sequence that types a login password into the lock
// screen: wake the display with a modifier tap, clear the password field, one step per
// user-perceived character (a base with its combining marks, an emoji sequence), Return.
// The characters stay in wiped buffers.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "input/WipingAllocator.hpp"

namespace kx {

struct LockScreenTypingStep {
    enum class Kind { unicodeCharacter, wakeModifierTap, selectAllAndDelete, pressReturn };
    Kind kind = Kind::wakeModifierTap;
    SecretUnits utf16;  // the character's UTF-16 units (unicodeCharacter only)

    bool operator==(const LockScreenTypingStep&) const = default;
};

class LockScreenPasswordTypingPlan {
  public:
    // No steps for an empty password.
    static std::vector<LockScreenTypingStep> steps(std::string_view password);
    // The password cut into user-perceived characters, each as its code points.
    static std::vector<SecretUnits> characters(std::string_view password);
};

}  // namespace kx
