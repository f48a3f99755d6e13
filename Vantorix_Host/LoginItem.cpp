#include "Vantorix_Host/LoginItem.hpp"

#include "Vantorix_Host/SettingsStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kx {

bool launchedAsLoginItem(std::span<const std::string> arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == LoginItem::loginLaunchFlag) return true;
    }
    return false;
}

XDGAutostartLoginItem::XDGAutostartLoginItem(std::filesystem::path entryFile)
    : file_(std::move(entryFile)) {}

std::optional<std::filesystem::path> XDGAutostartLoginItem::defaultEntryFile() {
    auto base = userConfigFolder();
    if (!base) return std::nullopt;
    return *base / "autostart" / entryName;
}

bool XDGAutostartLoginItem::isEnabled() const {
    std::ifstream in(file_);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Hidden=true") return false;
    }
    return true;
}

std::string desktopExecArgument(std::string_view argument) {
    // Exec quoting of desktop entries: the path in double quotes with '"', '`', '$' and '\'
    // escaped by a backslash, and '%' doubled (field codes); the escape backslashes are then
    // doubled once more because the value itself is a string with escapes.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else if (c == '\n' || c == '\r') {
            quoted += ' ';
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string XDGAutostartLoginItem::entryText(const std::filesystem::path& program) {
    const std::string quoted = desktopExecArgument(program.string());
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=VantorixHost\n"
        << "Exec=" << quoted << ' ' << LoginItem::loginLaunchFlag << '\n'
        << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

bool writeDesktopEntry(const std::filesystem::path& file, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto temporary = file.parent_path() / ("." + file.filename().string() + ".tmp");
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool XDGAutostartLoginItem::enable(const std::filesystem::path& program) {
    return writeDesktopEntry(file_, entryText(program)) && isEnabled();
}

bool XDGAutostartLoginItem::disable() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    return !std::filesystem::exists(std::filesystem::symlink_status(file_, ec));
}

}  // namespace kx
