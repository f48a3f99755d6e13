#include "transfer/PeerFileName.hpp"

#include "transfer/FileTransferError.hpp"

namespace kx::PeerFileName {
namespace {

constexpr std::string_view partSuffix = ".kxpart";
// " (9999)": the longest conflict suffix.
constexpr std::size_t suffixRoom = 7;

struct Split {
    std::string_view base;
    std::string_view extension;  // without its "."; empty when none is kept
};

// The extension is what follows the last "." that is neither the first nor the last byte; one
// too long to leave room for a base and a suffix counts as part of the base.
Split split(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    const auto extension = name.substr(dot + 1);
    if (extension.size() + 1 + suffixRoom + 1 > maxBytes) return {name, {}};
    return {name.substr(0, dot), extension};
}

// The longest prefix of text within limit bytes that does not end inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string join(std::string_view base, std::string_view suffix, std::string_view extension) {
    std::string name(base);
    name += suffix;
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

std::string fitted(std::string_view name, std::string_view suffix) {
    const Split parts = split(name);
    const std::size_t tail =
        suffix.size() + (parts.extension.empty() ? 0 : parts.extension.size() + 1);
    return join(cutAtCharacter(parts.base, maxBytes - tail), suffix, parts.extension);
}

bool isPartFileName(std::string_view name) {
    return name.size() > partSuffix.size() && name.front() == '.' && name.ends_with(partSuffix);
}

[[noreturn]] void refuse(std::string_view reason) {
    throw FileTransferError(filetransfer::InvalidFileName{std::string(reason)});
}

}  // namespace

std::string sanitize(std::string_view offered) {
    if (offered.find('\0') != std::string_view::npos) refuse("containsNul");
    std::string_view last;
    std::size_t start = 0;
    while (start <= offered.size()) {
        const auto end = offered.find_first_of("/\\", start);
        const auto component = offered.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!component.empty()) last = component;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (last.empty()) refuse("empty");
    if (last == "." || last == "..") refuse("reservedName");

    // C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8) become "_".
    std::string name;
    name.reserve(last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
        const auto byte = static_cast<unsigned char>(last[i]);
        const auto following = i + 1 < last.size() ? static_cast<unsigned char>(last[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            name += '_';
        } else if (byte == 0xC2 && following >= 0x80 && following <= 0x9F) {
            name += '_';
            ++i;
        } else {
            name += last[i];
        }
    }
    name = fitted(name, "");
    if (isPartFileName(name)) refuse("partFileName");
    return name;
}

std::string conflictCandidate(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    return fitted(name, " (" + std::to_string(n) + ")");
}

}  // namespace kx::PeerFileName
