/*
 * Looks up interface texts in the active translation table and fills their placeholders with typed
 * arguments. languageBundle reads a table from a JSON file, setActiveBundle makes it current, and
 * lookups then work on a copy of the shared pointer taken under a lock. A key without a
 * translation serves as its own text. The placeholders are parsed here and not handed to printf,
 * so the argument's own type decides how it is read, whatever a translation says.
 */
#include "Vantorix_Host/L10n.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "protocol/JSONValue.hpp"
#include "protocol/KXJSONCoding.hpp"

#ifndef KX_TRANSLATIONS_INSTALL_DIR
#define KX_TRANSLATIONS_INSTALL_DIR "/usr/local/share/vantorix/translations"
#endif

namespace kx {
namespace {

// Bundle and locale id change together under the lock, so a reader does not get the texts of one
// language with the number form of another. The bundle is never null, which lets readers skip the
// check.
struct ActiveLanguageBundleBox {
    std::mutex lock;
    std::shared_ptr<const LanguageBundle> bundle = std::make_shared<const LanguageBundle>();
    std::string localeId = "zh-Hans";
};

ActiveLanguageBundleBox& box() {
    // Built on first use and never deleted, so texts can still be looked up while static objects
    // are destroyed at exit.
    static ActiveLanguageBundleBox* instance = new ActiveLanguageBundleBox();
    return *instance;
}

std::pair<std::shared_ptr<const LanguageBundle>, std::string> activeCopy() {
    auto& b = box();
    std::lock_guard guard(b.lock);
    // The copied pointer keeps the table alive for the caller even if another thread sets a new
    // bundle right afterwards.
    return {b.bundle, b.localeId};
}

enum class PlaceholderKind { text, integer, unsignedInteger, real };

// For example, "%2$05d" gives begin 0, end 6, position 2, kind integer, width 5, zeroPadded true
// and precision -1, which means none was given.
struct Placeholder {
    std::size_t begin = 0;  // offset of the '%'
    std::size_t end = 0;    // one past the conversion character
    int position = 0;       // 1-based argument number
    PlaceholderKind kind = PlaceholderKind::text;
    int precision = -1;
    int width = 0;            // minimum width of an integer, at most maxIntegerWidth
    bool zeroPadded = false;  // the '0' flag: an integer padded with zeros, not spaces
};

// Limits how much padding a translation can ask for; a larger width makes the format invalid.
constexpr int maxIntegerWidth = 32;

// A parsed format: literal runs between placeholders; nothing when a '%' starts no known form.
struct ParsedFormat {
    // In the order of the text, which formatText needs to copy the literal runs between them.
    std::vector<Placeholder> placeholders;
    bool valid = true;
};

// A malformed placeholder clears valid and is not listed, but the scan goes on, so later ones are
// still found. formatText then shows the malformed one as literal text.
ParsedFormat parse(std::string_view text) {
    ParsedFormat out;
    int sequential = 0;
    std::size_t i = 0;
    while ((i = text.find('%', i)) != std::string_view::npos) {
        const std::size_t start = i++;
        if (i < text.size() && text[i] == '%') {
            ++i;
            continue;
        }
        auto readNumber = [&](int& value) {
            std::size_t digits = 0;
            long long v = 0;
            // Four digits at most keep the value within 9999, so it cannot overflow; a fifth digit
            // stays unread.
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
                v = v * 10 + (text[i] - '0');
                ++i;
                ++digits;
            }
            value = static_cast<int>(v);
            return digits > 0;
        };
        Placeholder p;
        p.begin = start;
        // Leading digits may be a position or a width, and only a following '$' tells which.
        // Without it the scan returns here: in "%5$d" the 5 is a position, in "%5d" it is read
        // again as a width.
        const std::size_t save = i;
        int number = 0;
        if (readNumber(number) && i < text.size() && text[i] == '$' && number > 0) {
            p.position = number;
            ++i;
        } else {
            i = save;
        }
        if (i < text.size() && text[i] == '0') {
            p.zeroPadded = true;
            ++i;
        }
        if (i < text.size() && text[i] >= '1' && text[i] <= '9' &&
            (!readNumber(p.width) || p.width > maxIntegerWidth)) {
            out.valid = false;
            continue;
        }
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (!readNumber(p.precision)) {
                out.valid = false;
                continue;
            }
        }
        // Length modifiers are skipped without effect, since the argument carries its own type.
        if (text.substr(i).starts_with("ll")) {
            i += 2;
        } else if (i < text.size() && (text[i] == 'l' || text[i] == 'q' || text[i] == 'z')) {
            ++i;
        }
        if (i >= text.size()) {
            out.valid = false;
            break;
        }
        switch (text[i]) {
            case '@':
            case 's':
                p.kind = PlaceholderKind::text;
                break;
            case 'd':
            case 'i':
                p.kind = PlaceholderKind::integer;
                break;
            case 'u':
                p.kind = PlaceholderKind::unsignedInteger;
                break;
            case 'f':
                p.kind = PlaceholderKind::real;
                break;
            default:
                // The unknown character is not consumed, so a '%' standing here is still examined
                // as a possible start.
                out.valid = false;
                continue;
        }
        // Precision belongs to 'f' alone, width and the '0' flag to integers alone. So "%.2f" and
        // "%05d" are valid, while "%.2d", "%5s" and "%05.2f" are not.
        if (p.precision >= 0 && p.kind != PlaceholderKind::real) {
            out.valid = false;
            continue;
        }
        const bool integer =
            p.kind == PlaceholderKind::integer || p.kind == PlaceholderKind::unsignedInteger;
        if ((p.zeroPadded || p.width > 0) && !integer) {
            out.valid = false;
            continue;
        }
        ++i;
        p.end = i;
        // Unnumbered placeholders keep their own count: in "%2$@ %@" the second one gets position
        // 1, not 3.
        if (p.position == 0) p.position = ++sequential;
        out.placeholders.push_back(p);
    }
    return out;
}

bool usesDecimalComma(std::string_view localeId) {
    static constexpr std::array<std::string_view, 23> comma{
        "fr", "de", "es", "pt", "it", "ru", "id", "tr", "nl", "pl", "uk", "sv",
        "da", "fi", "nb", "cs", "sk", "hu", "ro", "el", "ca", "hr", "vi"};
    // The part before the first '-' or '_' decides, so "de-AT" is looked up as "de". A language
    // not listed gets the decimal point.
    const std::string_view language = localeId.substr(0, localeId.find_first_of("-_"));
    if (localeId == "es-MX") return false;
    return std::find(comma.begin(), comma.end(), language) != comma.end();
}

std::string numberText(double value, int precision, std::string_view localeId) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    // The longest result fits: 309 digits before the point, 20 after it, the point and a sign make
    // 331 characters. Without a precision 6 decimals are written. Digits are not grouped, so the
    // replacement below touches only the decimal point: 1234.5 with precision 2 in "fr" gives
    // "1234,50".
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 6 : std::min(precision, 20),
                  value);
    std::string out(buffer);
    if (usesDecimalComma(localeId)) std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// `text` widened to `width`: zeros after any sign for a number under the '0' flag, else spaces
// in front.
std::string padded(std::string text, int width, bool zeros) {
    const auto size = static_cast<std::size_t>(width);
    if (text.size() >= size) return text;
    // With width 4 and zeros asked for, "-7" becomes "-007". A text such as "ab" fails the digit
    // test and gets two spaces in front instead. The width counts bytes.
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool number =
        text.size() > sign && std::all_of(text.begin() + static_cast<long>(sign), text.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
    if (zeros && number) {
        text.insert(sign, size - text.size(), '0');
    } else {
        text.insert(0, size - text.size(), ' ');
    }
    return text;
}

std::string argumentText(const Placeholder& p, const L10nArgument* argument,
                         std::string_view localeId) {
    // An argument whose type differs from the placeholder is converted, not refused. The last
    // std::get of each case takes the type left over by the checks before it, so a new alternative
    // in L10nArgument needs its own check or that call throws.
    switch (p.kind) {
        case PlaceholderKind::text:
            if (auto s = std::get_if<std::string>(argument)) return *s;
            if (auto n = std::get_if<std::int64_t>(argument)) return std::to_string(*n);
            return numberText(std::get<double>(*argument), -1, localeId);
        case PlaceholderKind::integer:
        case PlaceholderKind::unsignedInteger:
            if (auto n = std::get_if<std::int64_t>(argument)) {
                if (p.kind == PlaceholderKind::unsignedInteger) {
                    // A negative value wraps to 64 bits: -1 becomes 18446744073709551615.
                    return std::to_string(static_cast<std::uint64_t>(*n));
                }
                return std::to_string(*n);
            }
            // The fraction is cut, not rounded: 2.9 gives "2" and -2.9 gives "-2".
            if (auto d = std::get_if<double>(argument))
                return numberText(std::trunc(*d), 0, localeId);
            return std::get<std::string>(*argument);
        case PlaceholderKind::real:
            if (auto d = std::get_if<double>(argument))
                return numberText(*d, p.precision, localeId);
            if (auto n = std::get_if<std::int64_t>(argument)) {
                return numberText(static_cast<double>(*n), p.precision, localeId);
            }
            return std::get<std::string>(*argument);
    }
    return {};
}

std::string placeholderText(const Placeholder& p, const L10nArgument* argument,
                            std::string_view localeId) {
    // A missing argument leaves nothing at all, not even the padding of its width.
    if (argument == nullptr) return {};
    return padded(argumentText(p, argument, localeId), p.width, p.zeroPadded);
}

std::vector<std::pair<int, PlaceholderKind>> signature(const ParsedFormat& f) {
    std::vector<std::pair<int, PlaceholderKind>> out;
    for (const auto& p : f.placeholders) out.emplace_back(p.position, p.kind);
    // Sorting lets a translation reorder its arguments: "%1$@ %2$d" and "%2$d: %1$@" both give
    // position 1 as text and 2 as integer. Width and precision are not compared.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<TranslationTable> readTable(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code form turns a failed file check into "no table" without an exception.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const JSONValue value = KXJSONCoding::decode<JSONValue>(text.str());
        const auto* object = value.get<JSONValue::Object>();
        if (object == nullptr) return std::nullopt;
        TranslationTable table;
        for (const auto& [key, entry] : *object) {
            const auto* translated = entry.get<std::string>();
            // One value that is not a string rejects the whole file, so languageBundle goes on to
            // its next candidate and no partial table is used.
            if (translated == nullptr) return std::nullopt;
            table.emplace(key, *translated);
        }
        return table;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace L10n {

std::string formatText(std::string_view text, std::string_view localeId,
                       const std::vector<L10nArgument>& arguments) {
    // For example, "%d%% of %@" with 40 and "disk" gives "40% of disk": the number, the literal
    // run with its "%%" folded, then the text.
    const ParsedFormat parsed = parse(text);
    std::string out;
    std::size_t at = 0;
    auto copyLiteral = [&](std::size_t until) {
        // Literal text with "%%" folded to "%".
        while (at < until) {
            if (text[at] == '%' && at + 1 < until && text[at + 1] == '%') {
                out.push_back('%');
                at += 2;
            } else {
                out.push_back(text[at++]);
            }
        }
    };
    for (const auto& p : parsed.placeholders) {
        copyLiteral(p.begin);
        // Positions start at 1, so the subtraction cannot wrap. A position past the last argument
        // yields a null pointer and thus an empty text.
        const auto index = static_cast<std::size_t>(p.position - 1);
        out += placeholderText(p, index < arguments.size() ? &arguments[index] : nullptr, localeId);
        at = p.end;
    }
    copyLiteral(text.size());
    return out;
}

bool samePlaceholders(std::string_view a, std::string_view b) {
    const ParsedFormat pa = parse(a);
    const ParsedFormat pb = parse(b);
    // A text with a malformed placeholder matches nothing, not even itself.
    return pa.valid && pb.valid && signature(pa) == signature(pb);
}

std::string localized(std::string_view key) {
    const auto [bundle, localeId] = activeCopy();
    // The text is returned as stored: placeholders stay unfilled and "%%" is not folded, unlike in
    // format.
    if (auto it = bundle->table.find(key); it != bundle->table.end()) return it->second;
    return std::string(key);
}

std::string format(std::string_view key, const std::vector<L10nArgument>& arguments) {
    const auto [bundle, localeId] = activeCopy();
    std::string_view text = key;
    if (auto it = bundle->table.find(key); it != bundle->table.end()) {
        // A translation with other placeholders than the key is passed over, since the arguments
        // were chosen to fit the key. The key is then formatted in its place, still with the
        // active locale's number form.
        if (samePlaceholders(key, it->second)) text = it->second;
    }
    return formatText(text, localeId, arguments);
}

void setActiveBundle(std::shared_ptr<const LanguageBundle> bundle, std::string localeId) {
    // A null bundle becomes an empty one, which keeps the rule that readers never meet null.
    if (!bundle) bundle = std::make_shared<const LanguageBundle>();
    auto& b = box();
    std::lock_guard guard(b.lock);
    b.bundle.swap(bundle);
    b.localeId.swap(localeId);
    // The old bundle and id are released here, outside the lock.
}

std::string activeLocaleId() {
    return activeCopy().second;
}

}  // namespace L10n

std::shared_ptr<const LanguageBundle> languageBundle(std::string_view localeId,
                                                     const std::filesystem::path& folder) {
    std::string id(localeId);
    std::string underscored = id;
    std::replace(underscored.begin(), underscored.end(), '-', '_');
    std::string lower = id;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string first;
    // Finds the first non-empty part between hyphens: "pt-BR" gives "pt" and "-fr" gives "fr". An
    // empty id, or one of hyphens only, leaves first empty and the loop below skips it.
    for (std::size_t start = 0; start <= id.size();) {
        std::size_t end = id.find('-', start);
        if (end == std::string::npos) end = id.size();
        if (end > start) {
            first = id.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    // The first file that reads as a table wins. For "pt-BR" the names tried are pt-BR.json,
    // pt_BR.json, pt-br.json and pt.json. If none serves, the empty bundle makes each text fall
    // back to its key.
    for (const std::string& candidate : {id, underscored, lower, first}) {
        // The candidate becomes a file name, so one with a '/' is skipped to keep the lookup
        // inside the folder.
        if (candidate.empty() || candidate.find('/') != std::string::npos || candidate == "." ||
            candidate == "..") {
            continue;
        }
        if (auto table = readTable(folder / (candidate + ".json"))) {
            return std::make_shared<const LanguageBundle>(
                LanguageBundle{candidate, std::move(*table)});
        }
    }
    return std::make_shared<const LanguageBundle>();
}

std::filesystem::path defaultTranslationsFolder() {
    // A non-empty variable is taken as it is, without a check that the folder exists. Next comes a
    // folder beside the running program, if there is one, and last the install folder.
    if (const char* configured = std::getenv("VANTORIX_TRANSLATIONS_DIR");
        configured && *configured) {
        return configured;
    }
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = program.parent_path() / "translations";
        if (std::filesystem::is_directory(beside, ec)) return beside;
    }
    return KX_TRANSLATIONS_INSTALL_DIR;
}

}  // namespace kx
