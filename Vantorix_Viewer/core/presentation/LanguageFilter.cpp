/*
 * Filters the interface languages by a typed search and builds the rows for the list. rows calls
 * filteredLanguages, which normalises the query once and tests it against up to three names per
 * language. Both sides pass through folded, so they compare in the same lower-cased, composed
 * form.
 */
#include "Vantorix_Viewer/core/presentation/LanguageFilter.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kx::LanguageFilter {
namespace {

// Composition comes after lower-casing because the case mapping can itself yield combining
// sequences. If the normaliser is unavailable or fails, the text is still lower-cased, just not
// composed.
icu::UnicodeString folded(const std::string& text) {
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
    value.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return value;
    icu::UnicodeString composed = nfc->normalize(value, status);
    return U_SUCCESS(status) ? composed : value;
}

bool isBlank(UChar32 c) {
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string normalizedQuery(const std::string& text) {
    const icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
    int32_t start = 0;
    int32_t end = value.length();
    while (start < end && isBlank(value.char32At(start))) start = value.moveIndex32(start, 1);
    // `end` is exclusive, so the character before it is tested. moveIndex32 steps by whole code
    // points and does not split a surrogate pair.
    while (end > start) {
        const int32_t previous = value.moveIndex32(end, -1);
        if (!isBlank(value.char32At(previous))) break;
        end = previous;
    }
    std::string trimmed;
    value.tempSubStringBetween(start, end).toUTF8String(trimmed);
    std::string out;
    folded(trimmed).toUTF8String(out);
    return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
    // Only the haystack is folded here; a needle with capitals would find nothing.
    return folded(haystack).indexOf(icu::UnicodeString::fromUTF8(needle)) >= 0;
}

std::vector<AppLanguage> filteredLanguages(const std::string& search) {
    const std::string q = normalizedQuery(search);
    std::vector<AppLanguage> out;
    for (AppLanguage language : allAppLanguages()) {
        // The empty test is needed: ICU's indexOf reports an empty search text as not found, so a
        // blank search would otherwise list no language.
        if (q.empty() || contains(nativeName(language), q) ||
            contains(std::string(englishName(language)), q) ||
            contains(std::string(rawValue(language)), q))
            out.push_back(language);
    }
    return out;
}

std::vector<LanguageRow> rows(const std::string& search, AppLanguage selected) {
    std::vector<LanguageRow> out;
    for (AppLanguage language : filteredLanguages(search)) {
        out.push_back(
            {language, std::string(rawValue(language)), nativeName(language),
             language == AppLanguage::system ? std::string() : std::string(englishName(language)),
             language == selected});
    }
    return out;
}

}  // namespace kx::LanguageFilter
