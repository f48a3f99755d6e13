/*
 * Edits session descriptions as lists of lines: split the text, find the first section of the
 * wanted kind, change its lines and join them again. The rewriting functions work on their own
 * copy, so an early return can hand back the untouched input even after some lines were edited.
 * Sections run from one m= line to the next, and payload numbers are compared as text throughout.
 * The functions share no state and need no particular order among themselves.
 */
#include "KXMedia/SDPTransformer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kx::SDPTransformer {

namespace {

using Lines = std::vector<std::string>;

// With keepEmpty, "a", CR LF, "b", CR LF gives "a", "b" and an empty last line, which lets
// joinLines restore the final break. Without it blank lines are dropped.
Lines splitLines(std::string_view sdp, bool keepEmpty) {
    std::string text;
    text.reserve(sdp.size());
    for (std::size_t i = 0; i < sdp.size(); ++i) {
        // Drops only the CR directly before an LF, so CR CR LF leaves one CR in the line.
        if (sdp[i] == '\r' && i + 1 < sdp.size() && sdp[i + 1] == '\n') continue;
        text.push_back(sdp[i]);
    }
    Lines lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
        if (keepEmpty || !piece.empty()) lines.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string joinLines(const Lines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i];
    }
    // Adds a break only when the text does not already end with one, as it does after an empty
    // last line.
    if (!out.ends_with("\r\n")) out += "\r\n";
    return out;
}

std::string_view trimmed(std::string_view s, std::string_view set) {
    const std::size_t first = s.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "96 VP8/90000" -> ("96", "VP8/90000"): leading spaces skipped, the first run of non-spaces,
// then everything after the one space that ends it. None unless both pieces are non-empty.
std::optional<std::pair<std::string_view, std::string_view>> splitTwo(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t space = text.find(' ', start);
    if (space == std::string_view::npos || space + 1 >= text.size()) return std::nullopt;
    return std::pair{text.substr(start, space - start), text.substr(space + 1)};
}

// Index of the first line starting with prefix, or none.
std::optional<std::size_t> findLine(const Lines& lines, std::string_view prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with(prefix)) return i;
    return std::nullopt;
}

// End (exclusive) of the section whose m= line is at index start.
std::size_t sectionEnd(const Lines& lines, std::size_t start) {
    std::size_t end = start + 1;
    while (end < lines.size() && !lines[end].starts_with("m=")) ++end;
    return end;
}

// Membership by set: a peer's SDP may list thousands of payloads.
using Names = std::set<std::string, std::less<>>;
bool contains(const Names& names, std::string_view item) {
    return names.find(item) != names.end();
}

// Names must be lower case, because they are compared with lowered items. Missing ones are
// appended in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> opusParameters{{
    {"minptime", "10"},
    {"useinbandfec", "1"},
    {"stereo", "1"},
    {"sprop-stereo", "1"},
    {"maxaveragebitrate", "128000"},
    {"maxplaybackrate", "48000"},
}};

}  // namespace

std::string removingCandidates(std::string_view sdp) {
    Lines kept;
    for (auto& line : splitLines(sdp, true)) {
        const std::string_view bare = trimmed(line, " \t");
        // Only the test uses the trimmed view; a kept line retains its own spaces and tabs.
        if (bare.starts_with("a=candidate:") || bare == "a=end-of-candidates") continue;
        kept.push_back(std::move(line));
    }
    return joinLines(kept);
}

std::string addingVideoStartBitrate(std::string_view codec, std::string_view sdp) {
    Lines lines = splitLines(sdp, true);
    const auto video = findLine(lines, "m=video ");
    if (!video) return std::string(sdp);
    const std::size_t end = sectionEnd(lines, *video);
    // The slash ends the name, so "vp8" matches "VP8/90000" but not a longer name that begins with
    // VP8.
    const std::string wanted = upper(codec) + "/";

    std::vector<std::string> preferred;
    Names preferredNames;
    for (std::size_t i = *video + 1; i < end; ++i) {
        if (!lines[i].starts_with("a=rtpmap:")) continue;
        const auto pieces = splitTwo(std::string_view(lines[i]).substr(9));
        if (pieces && upper(pieces->second).starts_with(wanted)) {
            preferred.emplace_back(pieces->first);
            preferredNames.emplace(pieces->first);
        }
    }
    if (preferred.empty()) return std::string(sdp);

    std::vector<std::string> retransmissions;
    // A second pass, because an fmtp line may stand before the rtpmap line that makes its payload
    // a preferred one.
    for (std::size_t i = *video + 1; i < end; ++i) {
        std::string& line = lines[i];
        if (!line.starts_with("a=fmtp:")) continue;
        const auto pieces = splitTwo(std::string_view(line).substr(7));
        if (!pieces) continue;
        const std::string type(pieces->first);
        const std::string_view parameters = pieces->second;
        const std::size_t apt = parameters.find("apt=");
        if (apt == std::string_view::npos) {
            // The check for an existing value keeps a repeated call from adding a second one. The
            // append must stay the last use of this line, since pieces and parameters are views
            // into its text.
            if (contains(preferredNames, type) &&
                line.find("x-google-start-bitrate") == std::string::npos)
                line += ";x-google-start-bitrate=3000";
        } else {
            // Reads the digits after "apt=": "a=fmtp:97 apt=96" makes 97 a retransmission payload
            // if 96 is preferred.
            std::size_t digits = apt + 4;
            while (digits < parameters.size() && parameters[digits] >= '0' &&
                   parameters[digits] <= '9')
                ++digits;
            if (contains(preferredNames, parameters.substr(apt + 4, digits - apt - 4)))
                retransmissions.push_back(type);
        }
    }

    std::vector<std::string> fields;
    {
        std::string_view rest = lines[*video];
        while (!rest.empty()) {
            const std::size_t space = rest.find(' ');
            // An empty field is skipped, so a run of spaces counts as one separator.
            if (space != 0) fields.emplace_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
    }
    // The first three fields are media, port and protocol; without payloads after them there is
    // nothing to reorder, and the bitrate edits are dropped too.
    if (fields.size() <= 3) return std::string(sdp);

    std::vector<std::string> order = preferred;
    order.insert(order.end(), retransmissions.begin(), retransmissions.end());
    const Names listed(fields.begin() + 3, fields.end());
    const Names ordered(order.begin(), order.end());
    std::string mLine = fields[0] + " " + fields[1] + " " + fields[2];
    // Payloads the m= line did not list are not added, even if an rtpmap names them. With 96 97 98
    // 99 listed, 98 preferred and 99 its retransmission, the result is 98 99 96 97.
    for (const auto& type : order)
        if (contains(listed, type)) mLine += " " + type;
    // The rest follow in their old order, so no listed payload is lost.
    for (auto type = fields.begin() + 3; type != fields.end(); ++type)
        if (!contains(ordered, *type)) mLine += " " + *type;
    lines[*video] = std::move(mLine);
    return joinLines(lines);
}

std::string applyingOpusParameters(std::string_view sdp) {
    Lines lines = splitLines(sdp, true);
    const auto audio = findLine(lines, "m=audio ");
    if (!audio || *audio + 1 >= lines.size()) return std::string(sdp);
    const std::size_t end = sectionEnd(lines, *audio);

    std::optional<std::size_t> rtpmap;
    std::string type;
    for (std::size_t i = *audio + 1; i < end && !rtpmap; ++i) {
        if (!lines[i].starts_with("a=rtpmap:")) continue;
        const auto pieces = splitTwo(std::string_view(lines[i]).substr(9));
        // A prefix test, so the usual "opus/48000/2" with its channel count matches.
        if (pieces && lower(pieces->second).starts_with("opus/48000")) {
            rtpmap = i;
            type = pieces->first;
        }
    }
    if (!rtpmap) return std::string(sdp);
    // The closing space keeps payload 11 from matching the fmtp line of payload 111.
    const std::string prefix = "a=fmtp:" + type + " ";

    std::optional<std::size_t> fmtp;
    for (std::size_t i = *audio + 1; i < end && !fmtp; ++i)
        if (lines[i].starts_with(prefix)) fmtp = i;

    std::vector<std::string> items;
    if (fmtp) {
        std::string_view rest = std::string_view(lines[*fmtp]).substr(prefix.size());
        while (true) {
            const std::size_t semicolon = rest.find(';');
            // Trimming lets "; stereo=0" be recognised below, and empty items from doubled or
            // trailing semicolons disappear.
            const std::string_view item = trimmed(rest.substr(0, semicolon), " \t");
            if (!item.empty()) items.emplace_back(item);
            if (semicolon == std::string_view::npos) break;
            rest.remove_prefix(semicolon + 1);
        }
    }
    for (const auto& [name, value] : opusParameters) {
        const std::string key = std::string(name) + "=";
        const std::string entry = key + std::string(value);
        // The key includes "=" and must start the item, so "stereo=" does not hit
        // "sprop-stereo=1". A match is replaced in place: "minptime=20;x=1" becomes
        // "minptime=10;x=1" followed by the five missing entries.
        const auto match = std::find_if(items.begin(), items.end(), [&](const std::string& item) {
            return lower(item).starts_with(key);
        });
        if (match != items.end())
            *match = entry;
        else
            items.push_back(entry);
    }
    std::string line = prefix;
    for (std::size_t i = 0; i < items.size(); ++i) line += (i ? ";" : "") + items[i];
    if (fmtp)
        lines[*fmtp] = std::move(line);
    else
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*rtpmap) + 1, std::move(line));
    return joinLines(lines);
}

std::string firstMid(std::string_view sdp) {
    // Searches the whole text, whatever the section. An "a=mid:" line with no value gives an empty
    // string; "0" is only for having no such line.
    for (const auto& line : splitLines(sdp, false))
        if (line.starts_with("a=mid:"))
            return std::string(trimmed(std::string_view(line).substr(6), " \t\r\n\v\f"));
    return "0";
}

}  // namespace kx::SDPTransformer
