#pragma once
// The language page's list: every interface language whose native name, English name or raw
// value (tested in that order) contains the search text.

#include <string>
#include <vector>

#include "Vantorix_Host/AppLanguage.hpp"

namespace kx {

struct LanguageRow {
    AppLanguage language = AppLanguage::system;
    std::string rawValue;
    std::string nativeName;
    std::string englishName;  // empty for `system`, whose row shows no second line
    bool chosen = false;
};

namespace LanguageFilter {

// `text` without white space and line breaks at both ends, lower-cased with the root locale's
// mapping and in its composed (NFC) form.
std::string normalizedQuery(const std::string& text);

// Whether `needle` (already normalised) occurs in `haystack` once that is lower-cased and
// composed: so a precomposed letter matches its decomposed form.
bool contains(const std::string& haystack, const std::string& needle);

// The languages in their fixed order, `system` first; all of them for a blank search.
std::vector<AppLanguage> filteredLanguages(const std::string& search);

// The rows of filteredLanguages, with the chosen language marked.
std::vector<LanguageRow> rows(const std::string& search, AppLanguage selected);

}  // namespace LanguageFilter
}  // namespace kx
