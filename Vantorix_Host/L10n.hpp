#pragma once
// L10n: text lookup and formatting in the interface language.
//
// Every user-visible text is written in the code in Simplified Chinese and is also the key of
// its translation. A translation table is one JSON object (key → translated text) in
// "<translations folder>/<locale id>.json", installed with the program. The active table and
// its locale id sit in one process-wide box that any thread may read.
//
// Formats use placeholders of our own formatter only: "%@" or "%s" (text), "%d", "%i", "%ld",
// "%lld" (integer), "%u", "%lu", "%llu" (unsigned), "%f" or "%.2f" (number), each optionally
// positional ("%1$@"), and "%%". Integers may carry a minimum width of at most 32 and the '0'
// flag ("%02lld", "%5d"). A translation whose placeholders differ from its key's is
// never used: the key text is formatted instead, so a bad table cannot misread an argument.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kx {

using TranslationTable = std::map<std::string, std::string, std::less<>>;

// One loaded translation table; an empty one serves every key as itself.
struct LanguageBundle {
    std::string localeId;  // the table's own name, empty for the built-in (Chinese) texts
    TranslationTable table;
};

using L10nArgument = std::variant<std::string, std::int64_t, double>;

namespace L10n {

// The translation of `key` in the active bundle, else the key.
std::string localized(std::string_view key);
// The translation of `key` (or the key) with `arguments` formatted in, in the active locale.
std::string format(std::string_view key, const std::vector<L10nArgument>& arguments);

// Formats `arguments` into `text` as the active bundle would, in `localeId` (decimal comma for
// the locales that write one). Unknown placeholders are copied as they stand; a missing
// argument formats as nothing; an argument of another kind is converted, never misread.
std::string formatText(std::string_view text, std::string_view localeId,
                       const std::vector<L10nArgument>& arguments);

// True when both texts hold the same placeholders (position and kind; precision, width and
// flag aside) and both parse.
bool samePlaceholders(std::string_view a, std::string_view b);

// Installs a bundle and its locale id as the active ones (AppLanguageManager does this).
void setActiveBundle(std::shared_ptr<const LanguageBundle> bundle, std::string localeId);
std::string activeLocaleId();

}  // namespace L10n

// The bundle for a locale id from `folder`: the first of the id itself, the id with "-" → "_",
// the id lower-cased and its first part before a "-" that names a readable table. A table that
// is not a JSON object of strings is skipped whole. Nothing found gives the built-in bundle.
std::shared_ptr<const LanguageBundle> languageBundle(std::string_view localeId,
                                                     const std::filesystem::path& folder);

// The folder of the installed translation tables: $VANTORIX_TRANSLATIONS_DIR when set, else
// "translations" beside the program when present, else the installed data folder.
std::filesystem::path defaultTranslationsFolder();

}  // namespace kx
