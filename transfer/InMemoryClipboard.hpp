#pragma once
// InMemoryClipboard: a clipboard held in this process, for tests and runs without a desktop.

#include <mutex>
#include <optional>
#include <string>

#include "transfer/SystemClipboard.hpp"

namespace kx {

class InMemoryClipboard final : public SystemClipboard {
  public:
    std::optional<std::string> readText() override {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void writeText(std::string text) override {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    // Another application emptied the clipboard or put something other than text on it.
    void clear() {
        std::lock_guard lock(mutex_);
        text_.reset();
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace kx
