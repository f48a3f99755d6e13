#pragma once
// LoginItem: starting the host when the owner logs in. On Linux an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/com.vantorix.Host.desktop" whose command carries loginLaunchFlag,
// so that the program knows it was started by the session and opens no window. The entry is
// enabled while the file exists without "Hidden=true".

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx {

class LoginItem {
  public:
    static constexpr std::string_view loginLaunchFlag = "--login-launch";

    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // Installs the entry starting `program`; false when it could not be written.
    virtual bool enable(const std::filesystem::path& program) = 0;
    // Removes the entry; false when it is still there.
    virtual bool disable() = 0;
};

// One argument of a desktop entry's Exec key, quoted as the desktop-entry rules want it
// (the value's own string escapes included), so that any path reaches the program unchanged.
std::string desktopExecArgument(std::string_view argument);
// Writes a desktop entry whole (a temporary file renamed over it), making its folder; false
// when it could not be written.
bool writeDesktopEntry(const std::filesystem::path& file, std::string_view text);

// True when the launch arguments (program first) carry the login-launch flag.
bool launchedAsLoginItem(std::span<const std::string> arguments);

class XDGAutostartLoginItem final : public LoginItem {
  public:
    static constexpr std::string_view entryName = "com.vantorix.Host.desktop";

    explicit XDGAutostartLoginItem(std::filesystem::path entryFile);
    // $XDG_CONFIG_HOME (absolute) or $HOME/.config, + "/autostart/com.vantorix.Host.desktop".
    static std::optional<std::filesystem::path> defaultEntryFile();

    bool isEnabled() const override;
    bool enable(const std::filesystem::path& program) override;
    bool disable() override;

    // The entry's text for a program path, the path quoted for the Exec key.
    static std::string entryText(const std::filesystem::path& program);

  private:
    std::filesystem::path file_;
};

class FakeLoginItem final : public LoginItem {
  public:
    bool isEnabled() const override { return enabled; }
    bool enable(const std::filesystem::path&) override { return enabled = !failing; }
    bool disable() override { return !(enabled = failing && enabled); }
    bool enabled = false;
    bool failing = false;
};

}  // namespace kx
