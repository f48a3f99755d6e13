#include "Vantorix_Host/SettingsStore.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/PrivateFile.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {
namespace {

// The file's object; none when there is no file. Throws when it cannot be read or holds no
// JSON object.
std::optional<JSONValue::Object> readSettingsFile(const std::filesystem::path& file) {
    auto bytes = PrivateFile::read(file, 1024 * 1024);
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    JSONValue parsed = KXJSONCoding::decode<JSONValue>(text);
    auto* object = parsed.get<JSONValue::Object>();
    if (object == nullptr)
        throw std::runtime_error("settings file is not a JSON object: " + file.string());
    return std::move(*object);
}

}  // namespace

std::optional<std::string> SettingsStore::string(std::string_view key) const {
    auto v = value(key);
    if (v) {
        if (const auto* s = v->get<std::string>()) return *s;
    }
    return std::nullopt;
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    auto v = value(key);
    if (v) {
        if (const auto* b = v->get<bool>()) return *b;
    }
    return std::nullopt;
}

std::optional<JSONValue> InMemorySettingsStore::value(std::string_view key) const {
    std::lock_guard guard(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return std::nullopt;
}

void InMemorySettingsStore::setValue(std::string_view key, JSONValue value) {
    std::lock_guard guard(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
    ++writes_;
}

int InMemorySettingsStore::writeCount() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {
    try {
        // No file yet: an empty store that saves on the first change.
        if (auto object = readSettingsFile(file_)) values_ = std::move(*object);
    } catch (const std::exception& error) {
        loadError_ = std::string(error.what());
    }
}

std::optional<std::filesystem::path> userConfigFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> FileSettingsStore::defaultURL() {
    auto base = userConfigFolder();
    if (!base) return std::nullopt;
    return *base / "Vantorix" / fileName;
}

std::optional<JSONValue> FileSettingsStore::value(std::string_view key) const {
    std::lock_guard guard(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return std::nullopt;
}

void FileSettingsStore::setValue(std::string_view key, JSONValue value) {
    std::lock_guard guard(mutex_);
    if (!loadError_) {
        // Another writer of the same file (the viewer core and the host, say) may have saved
        // keys since: take the file's content first, so that no writer drops the other's keys.
        try {
            if (auto object = readSettingsFile(file_)) values_ = std::move(*object);
        } catch (const std::exception&) {
            // A file that cannot be read now is rewritten from this store's own copy.
        }
    }
    values_.insert_or_assign(std::string(key), std::move(value));
    if (loadError_) return;  // memory only: the unreadable file stays as it is
    try {
        const std::string text = KXJSONCoding::encode(JSONValue(values_));
        PrivateFile::write(
            file_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        saveError_.reset();
    } catch (const std::exception& error) {
        saveError_ = std::string(error.what());
    }
}

std::optional<std::string> FileSettingsStore::loadError() const {
    std::lock_guard guard(mutex_);
    return loadError_;
}

std::optional<std::string> FileSettingsStore::lastSaveError() const {
    std::lock_guard guard(mutex_);
    return saveError_;
}

}  // namespace kx
