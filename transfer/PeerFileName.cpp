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

// Bytes of the control character at text[i], or 0: C0, DEL, C1 (U+0080 to U+009F) and the
// bidirectional embeddings, overrides (U+202A to U+202E) and isolates (U+2066 to U+2069).
std::size_t controlAt(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (at(0) < 0x20 || at(0) == 0x7F) return 1;
    if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
    if (at(0) == 0xE2 && ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) ||
                          (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9)))
        return 3;
    return 0;
}

[[noreturn]] void refuse(std::string_view reason) {
    throw FileTransferError(filetransfer::InvalidFileName{std::string(reason)});
}

}  // namespace

bool isUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong form
            if (lead == 0xED) high = 0x9F;  // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // no overlong form
            if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

std::string sanitize(std::string_view offered) {
    if (!isUTF8(offered)) refuse("notUTF8");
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

    std::string name;
    name.reserve(last.size());
    for (std::size_t i = 0; i < last.size();) {
        if (const std::size_t control = controlAt(last, i)) {
            name += '_';
            i += control;
        } else {
            name += last[i++];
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
