#pragma once
// Test support: a desktop entry's Exec key read back as a desktop environment reads it.

#include <string>
#include <vector>

namespace kx::test {

// The Exec key read back as a desktop environment reads it: the value's string escapes, then
// the quoting of arguments.
inline std::vector<std::string> execArguments(const std::string& entry) {
    const auto at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    const auto end = entry.find('\n', at + 1);
    const std::string raw = entry.substr(at + 6, end - at - 6);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char c = raw[++i];
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            value += raw[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
                current += value[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) arguments.push_back(current);
    return arguments;
}

}  // namespace kx::test
