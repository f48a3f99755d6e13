/*
 * Holds the table of interface languages and picks one of them from a list of locale ids. The
 * lookups by language index the table directly, while the lookups by id search it. On the system
 * side, `systemPreferredLanguages` turns environment variables into an ordered list of ids, and
 * `resolveSystemLanguage` takes such a list and returns the first language it can match. The two
 * meet only in the plain id strings, where underscores may still stand in place of hyphens.
 */
#include "Vantorix_Host/AppLanguage.hpp"

#include <cstdlib>

#include "Vantorix_Host/L10n.hpp"

namespace kx {
namespace {

struct LanguageRow {
    AppLanguage language;
    std::string_view raw;
    std::string_view native;
    std::string_view english;
};

// The rows must stand in the enum's declaration order, because `row` uses the enum value as the
// index. A new language therefore needs its row at the same position as its enum case, and
// `appLanguageCount` raised with it. Row 0 stays `system`, which the search in
// `resolveSystemLanguage` skips by starting at 1.
constexpr std::array<LanguageRow, appLanguageCount> rows{{
    {AppLanguage::system, "system", "", "Follow System"},
    {AppLanguage::zhHans, "zh-Hans", "简体中文", "Chinese (Simplified)"},
    {AppLanguage::zhHant, "zh-Hant", "繁體中文", "Chinese (Traditional)"},
    {AppLanguage::en, "en", "English (US)", "English (US)"},
    {AppLanguage::enGB, "en-GB", "English (UK)", "English (UK)"},
    {AppLanguage::enAU, "en-AU", "English (Australia)", "English (Australia)"},
    {AppLanguage::enCA, "en-CA", "English (Canada)", "English (Canada)"},
    {AppLanguage::ja, "ja", "日本語", "Japanese"},
    {AppLanguage::ko, "ko", "한국어", "Korean"},
    {AppLanguage::fr, "fr", "Français", "French"},
    {AppLanguage::frCA, "fr-CA", "Français (Canada)", "French (Canada)"},
    {AppLanguage::de, "de", "Deutsch", "German"},
    {AppLanguage::es, "es", "Español", "Spanish"},
    {AppLanguage::esMX, "es-MX", "Español (México)", "Spanish (Mexico)"},
    {AppLanguage::ptBR, "pt-BR", "Português (Brasil)", "Portuguese (Brazil)"},
    {AppLanguage::ptPT, "pt-PT", "Português (Portugal)", "Portuguese (Portugal)"},
    {AppLanguage::it, "it", "Italiano", "Italian"},
    {AppLanguage::ru, "ru", "Русский", "Russian"},
    {AppLanguage::ar, "ar", "العربية", "Arabic"},
    {AppLanguage::hi, "hi", "हिन्दी", "Hindi"},
    {AppLanguage::th, "th", "ไทย", "Thai"},
    {AppLanguage::vi, "vi", "Tiếng Việt", "Vietnamese"},
    {AppLanguage::id, "id", "Bahasa Indonesia", "Indonesian"},
    {AppLanguage::ms, "ms", "Bahasa Melayu", "Malay"},
    {AppLanguage::tr, "tr", "Türkçe", "Turkish"},
    {AppLanguage::nl, "nl", "Nederlands", "Dutch"},
    {AppLanguage::pl, "pl", "Polski", "Polish"},
    {AppLanguage::uk, "uk", "Українська", "Ukrainian"},
    {AppLanguage::sv, "sv", "Svenska", "Swedish"},
    {AppLanguage::da, "da", "Dansk", "Danish"},
    {AppLanguage::fi, "fi", "Suomi", "Finnish"},
    {AppLanguage::nb, "nb", "Norsk Bokmål", "Norwegian Bokmal"},
    {AppLanguage::cs, "cs", "Čeština", "Czech"},
    {AppLanguage::sk, "sk", "Slovenčina", "Slovak"},
    {AppLanguage::hu, "hu", "Magyar", "Hungarian"},
    {AppLanguage::ro, "ro", "Română", "Romanian"},
    {AppLanguage::el, "el", "Ελληνικά", "Greek"},
    {AppLanguage::he, "he", "עברית", "Hebrew"},
    {AppLanguage::ca, "ca", "Català", "Catalan"},
    {AppLanguage::hr, "hr", "Hrvatski", "Croatian"},
}};

// The index isn't checked, so the argument must be one of the declared cases.
const LanguageRow& row(AppLanguage language) {
    return rows[static_cast<std::size_t>(language)];
}

// Changes only ASCII letters and ignores the C locale, so the same id gives the same result on
// each system.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The first non-empty part before a "-".
std::string firstPart(std::string_view id) {
    std::size_t start = 0;
    while (start <= id.size()) {
        std::size_t end = id.find('-', start);
        if (end == std::string_view::npos) end = id.size();
        if (end > start) return std::string(id.substr(start, end - start));
        // Empty parts are stepped over: "-de" has nothing before its hyphen, so the search
        // restarts at 1 and returns "de". Text made only of hyphens ends in an empty string.
        start = end + 1;
    }
    return {};
}

std::optional<AppLanguage> byPrefix(const std::string& lower) {
    struct Prefix {
        std::string_view prefix;
        AppLanguage language;
    };
    // The first match wins, so longer prefixes must stand before the shorter ones they begin with.
    // "zh-hant-hk" stops at "zh-hant", while "zh-hans-cn" and "zh-sg" fall through to "zh"; with
    // "zh" on top, Traditional Chinese could never be chosen. The entries are lower case, as is
    // the text they are compared with.
    static constexpr std::array<Prefix, 15> prefixes{{
        {"zh-hant", AppLanguage::zhHant},
        {"zh-tw", AppLanguage::zhHant},
        {"zh-hk", AppLanguage::zhHant},
        {"zh-mo", AppLanguage::zhHant},
        {"zh", AppLanguage::zhHans},
        {"en-gb", AppLanguage::enGB},
        {"en-au", AppLanguage::enAU},
        {"en-ca", AppLanguage::enCA},
        {"fr-ca", AppLanguage::frCA},
        {"es-mx", AppLanguage::esMX},
        {"es-419", AppLanguage::esMX},
        {"pt-pt", AppLanguage::ptPT},
        {"pt", AppLanguage::ptBR},
        {"no", AppLanguage::nb},
        {"nb", AppLanguage::nb},
    }};
    for (const auto& p : prefixes) {
        if (lower.starts_with(p.prefix)) return p.language;
    }
    return std::nullopt;
}

}  // namespace

const std::array<AppLanguage, appLanguageCount>& allAppLanguages() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const auto all = [] {
        std::array<AppLanguage, appLanguageCount> out{};
        for (std::size_t i = 0; i < appLanguageCount; ++i) out[i] = rows[i].language;
        return out;
    }();
    return all;
}

std::string_view rawValue(AppLanguage language) {
    return row(language).raw;
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw) {
    for (const auto& r : rows) {
        if (r.raw == raw) return r.language;
    }
    return std::nullopt;
}

std::string nativeName(AppLanguage language) {
    // The `system` row has an empty native name, since its text depends on the active interface
    // language.
    if (language == AppLanguage::system) return L10n::localized("跟随系统");
    return std::string(row(language).native);
}

std::string_view englishName(AppLanguage language) {
    return row(language).english;
}

bool isRightToLeft(AppLanguage language) {
    return language == AppLanguage::ar || language == AppLanguage::he;
}

// Each id goes through three tests, from strict to loose, before the next id gets its turn. A
// loose match on the first id thus beats an exact match on the second: {"de-AT", "fr"} gives
// German.
AppLanguage resolveSystemLanguage(const std::vector<std::string>& preferred) {
    for (const auto& original : preferred) {
        std::string id = original;
        for (char& c : id) {
            // Environment ids use underscores and the table uses hyphens: "pt_BR" becomes "pt-BR"
            // and then matches exactly.
            if (c == '_') c = '-';
        }
        // "system" is a valid raw value but no real language, so it's turned down here to keep the
        // promise that `system` is never returned.
        if (auto exact = appLanguageFromRawValue(id); exact && *exact != AppLanguage::system) {
            return *exact;
        }
        const std::string lower = lowered(id);
        if (auto prefixed = byPrefix(lower)) return *prefixed;
        const std::string part = firstPart(lower);
        if (part.empty()) continue;
        // `part` contains no hyphen, so only rows without a region or script can match: "de-at" is
        // cut to "de" and finds German, "en-us" finds `en`.
        for (std::size_t i = 1; i < appLanguageCount; ++i) {
            if (lowered(rows[i].raw) == part) return rows[i].language;
        }
    }
    // Reached when the list is empty or none of its ids matched.
    return AppLanguage::en;
}

std::optional<std::string> readProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> systemPreferredLanguages(EnvironmentReader getenv) {
    std::vector<std::string> out;
    auto add = [&out](std::string_view entry) {
        // "de_DE.UTF-8@euro" becomes "de_DE". With neither mark present the search gives npos, and
        // `substr` keeps the whole entry.
        std::string_view id = entry.substr(0, entry.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") return;
        // A repeated id keeps its first, better place.
        for (const auto& known : out) {
            if (known == id) return;
        }
        out.emplace_back(id);
    };
    if (auto language = getenv("LANGUAGE")) {
        std::string_view list = *language;
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            // For the last entry `colon` is npos, so this takes the rest of the list.
            add(list.substr(0, colon));
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    // All three are added as further candidates, not just the first one set. LANGUAGE="de:en_GB"
    // with LANG="de_DE.UTF-8" yields "de", "en_GB", "de_DE".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = getenv(name)) add(*value);
    }
    return out;
}

}  // namespace kx
