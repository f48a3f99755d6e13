#pragma once
// SettingsStore: the program's small key → value settings (what other systems call user
// defaults), kept as one JSON object.
//
// FileSettingsStore keeps them in "$XDG_CONFIG_HOME/Vantorix/settings.json" (default
// "~/.config"), rewritten atomically and privately on every change, over the file's current
// content (several stores in one account may share the file). A file that exists but
// cannot be read or does not hold a JSON object is never overwritten: the store then runs from
// memory only and reports why through loadError(), so that the owner's settings are not lost
// to a passing fault. InMemorySettingsStore is the same without a file, for tests.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/JSONValue.hpp"

namespace kx {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; nothing without a home.
std::optional<std::filesystem::path> userConfigFolder();

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    virtual std::optional<JSONValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, JSONValue value) = 0;

    // Typed reads: a value of another type reads as absent.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
};

class InMemorySettingsStore final : public SettingsStore {
  public:
    std::optional<JSONValue> value(std::string_view key) const override;
    void setValue(std::string_view key, JSONValue value) override;
    int writeCount() const;

  private:
    mutable std::mutex mutex_;
    JSONValue::Object values_;
    int writes_ = 0;
};

class FileSettingsStore final : public SettingsStore {
  public:
    static constexpr std::string_view fileName = "settings.json";

    explicit FileSettingsStore(std::filesystem::path file);

    // $XDG_CONFIG_HOME when absolute, else $HOME/.config, + "/Vantorix/settings.json"; nothing
    // without a home.
    static std::optional<std::filesystem::path> defaultURL();

    std::optional<JSONValue> value(std::string_view key) const override;
    void setValue(std::string_view key, JSONValue value) override;

    const std::filesystem::path& file() const { return file_; }
    // Why the file was left alone (memory-only store), or nothing.
    std::optional<std::string> loadError() const;
    // The last failed save, or nothing; the value stays in memory.
    std::optional<std::string> lastSaveError() const;

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    JSONValue::Object values_;
    std::optional<std::string> loadError_;
    std::optional<std::string> saveError_;
};

}  // namespace kx
