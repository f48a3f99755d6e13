/*
 * Writes the pairing link and reads it back in stages. checkedQuery rules on the characters, the
 * scheme and the version and hands on the raw query; queryValues splits and percent-decodes it;
 * parse picks out the four items and decodes the secret; the constructor then judges the ids. The
 * order matters, since percentDecode relies on escapes that checkedQuery has already found well
 * formed.
 */
#include "protocol/PairingQRPayload.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>

#include "protocol/Base64URL.hpp"
#include "protocol/HexEncoding.hpp"

namespace kx {
namespace {

// Writer and reader share both constants, and the reader compares them exactly, so KXPAIR:v1 is
// refused.
constexpr std::string_view kScheme = "kxpair";
constexpr std::string_view kVersion = "v1";

using Error = PairingQRPayload::Error;

[[noreturn]] void failSchemeOrVersion() {
    throw Error(pairingqr::InvalidSchemeOrVersion{});
}

// ---- The few URI rules the link needs ----------------------------------------------------

bool isAlpha(char c) {
    // Plain ranges, because std::isalpha depends on the locale and is undefined for negative char
    // values.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Path, query and fragment characters: unreserved, sub-delims, ":", "@", "/" (and "?" outside
// the path), and well-formed percent escapes.
bool isValidComponent(std::string_view text, bool allowQuestionMark) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must exist: for the text "%4", i + 2 equals the size, so it is refused
            // before text[i + 2] is read.
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
                return false;
            i += 2;
        } else if (!(isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' ||
                     (allowQuestionMark && c == '?'))) {
            return false;
        }
    }
    return true;
}

// Only for text that passed isValidComponent.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            // A plus sign stays a plus sign; it is not turned into a space.
            out += text[i];
        }
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (isUnreserved(c)) {
            out += c;
        } else {
            // char may be signed, and a negative value would index outside digits. As a byte, 0xE9
            // gives 14 and 9, hence "%E9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

// The query items that have a value ("name=value", both percent-decoded), first value of a
// name kept. Items without "=" have no value and are skipped.
std::map<std::string, std::string, std::less<>> queryValues(std::string_view query) {
    std::map<std::string, std::string, std::less<>> values;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // Without another "&" the item was the whole rest, so the query becomes empty and the loop
        // ends.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        // Splitting comes before decoding, so an escaped %26 or %3D lands inside a value instead
        // of cutting it. emplace does nothing for a name already present.
        values.emplace(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
    }
    return values;
}

// The query of a link after its scheme and version have been checked.
std::string_view checkedQuery(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) failSchemeOrVersion();
    const std::string_view scheme = text.substr(0, colon);
    const bool schemeSyntax =
        !scheme.empty() && isAlpha(scheme.front()) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        });
    if (!schemeSyntax || scheme != kScheme) failSchemeOrVersion();

    std::string_view rest = text.substr(colon + 1);
    // The fragment is cut off first because it may hold a question mark: in "v1#a?s=x" the text
    // after "?" is no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (!isValidComponent(rest.substr(hash + 1), true)) failSchemeOrVersion();
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    // An authority ("//host") leaves an empty path or one that starts with "/": never "v1".
    if (!isValidComponent(rest, false) || !isValidComponent(query, true) || rest != kVersion)
        failSchemeOrVersion();
    // Still percent-encoded, and a view into the caller's text.
    return query;
}

}  // namespace

PairingQRPayload::PairingQRPayload(std::string serverHost, std::string inviteId,
                                   std::span<const std::uint8_t> secretKey, std::string hostId)
    : serverHost_(std::move(serverHost)),
      inviteId_(std::move(inviteId)),
      hostId_(std::move(hostId)) {
    // The parameters have been moved from by now, so the checks read the members.
    if (serverHost_.empty()) throw Error(pairingqr::MissingParameter{"s"});
    if (!isLowercaseHexId(inviteId_)) throw Error(pairingqr::InvalidInviteId{});
    if (!isLowercaseHexId(hostId_)) throw Error(pairingqr::InvalidHostId{});
    if (secretKey.size() != secretKeyBytes) throw Error(pairingqr::InvalidSecret{});
    std::copy(secretKey.begin(), secretKey.end(), secretKey_.begin());
}

std::string PairingQRPayload::uriString() const {
    std::string text(kScheme);
    text += ':';
    text += kVersion;
    // Only the host can need escapes, as "a:1" becomes "a%3A1"; the ids and the Base64URL text
    // consist of unreserved characters.
    text += "?s=" + percentEncode(serverHost_);
    text += "&i=" + percentEncode(inviteId_);
    text += "&k=" + percentEncode(Base64URL::encode(secretKey_));
    text += "&h=" + percentEncode(hostId_);
    return text;
}

PairingQRPayload PairingQRPayload::parse(std::string_view text) {
    const auto values = queryValues(checkedQuery(text));
    const auto value = [&](std::string_view name) -> const std::string* {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    };
    // The first absent item in the order s, i, k, h names the error. An empty "s" counts as
    // absent, while the others go on to the later checks when empty.
    const std::string* s = value("s");
    if (!s || s->empty()) throw Error(pairingqr::MissingParameter{"s"});
    const std::string* i = value("i");
    if (!i) throw Error(pairingqr::MissingParameter{"i"});
    const std::string* k = value("k");
    if (!k) throw Error(pairingqr::MissingParameter{"k"});
    const std::string* h = value("h");
    if (!h) throw Error(pairingqr::MissingParameter{"h"});

    // The secret is judged before the constructor sees the ids, so a link with a bad secret and a
    // bad invite id reports InvalidSecret, where the constructor alone would report
    // InvalidInviteId.
    std::vector<std::uint8_t> secret;
    try {
        secret = Base64URL::decode(*k);
    } catch (const Base64URL::Error&) {
        throw Error(pairingqr::InvalidSecret{});
    }
    if (secret.size() != secretKeyBytes) throw Error(pairingqr::InvalidSecret{});
    return PairingQRPayload(*s, *i, secret, *h);
}

// Equality compares the secret too, so two unequal payloads can print the same text.
std::ostream& operator<<(std::ostream& out, const PairingQRPayload& payload) {
    return out << "PairingQRPayload(serverHost: \"" << payload.serverHost() << "\", inviteId: \""
               << payload.inviteId() << "\", secretKey: <redacted>, hostId: \"" << payload.hostId()
               << "\")";
}

}  // namespace kx
