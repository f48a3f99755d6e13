#pragma once
// AppLanguage: the interface languages of the host program, and the choice of one from the
// languages the system prefers.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

enum class AppLanguage {
    system,
    zhHans,
    zhHant,
    en,
    enGB,
    enAU,
    enCA,
    ja,
    ko,
    fr,
    frCA,
    de,
    es,
    esMX,
    ptBR,
    ptPT,
    it,
    ru,
    ar,
    hi,
    th,
    vi,
    id,
    ms,
    tr,
    nl,
    pl,
    uk,
    sv,
    da,
    fi,
    nb,
    cs,
    sk,
    hu,
    ro,
    el,
    he,
    ca,
    hr
};

inline constexpr std::size_t appLanguageCount = 40;

// Every case in declaration order, `system` first.
const std::array<AppLanguage, appLanguageCount>& allAppLanguages();

// The locale id ("zh-Hans", "en-GB"; "system" for `system`).
std::string_view rawValue(AppLanguage language);
// The case whose locale id is exactly `raw` (case-sensitive), else nothing.
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw);

// Fixed native name; for `system` the interface-language lookup of "跟随系统".
std::string nativeName(AppLanguage language);
std::string_view englishName(AppLanguage language);
bool isRightToLeft(AppLanguage language);

// The language (never `system`) for the preferred language ids, best first.
AppLanguage resolveSystemLanguage(const std::vector<std::string>& preferred);

// The preferred language ids of the environment: $LANGUAGE (a ":"-separated list), then $LC_ALL,
// $LC_MESSAGES and $LANG, each with its charset (".UTF-8") and modifier ("@euro") cut off;
// "C" and "POSIX" and empty values are skipped. `getenv` is injectable for tests.
using EnvironmentReader = std::optional<std::string> (*)(const char* name);
std::optional<std::string> readProcessEnvironment(const char* name);
std::vector<std::string> systemPreferredLanguages(
    EnvironmentReader getenv = readProcessEnvironment);

}  // namespace kx
