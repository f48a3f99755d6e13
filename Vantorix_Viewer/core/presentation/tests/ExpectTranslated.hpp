#pragma once
// Checks that every key has an English and a Traditional Chinese entry with its placeholders.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Vantorix_Host/L10n.hpp"

namespace kx {

inline void expectTranslated(const std::set<std::string>& keys) {
    for (const char* locale : {"en", "zh-Hant"}) {
        const auto bundle = languageBundle(locale, KX_TRANSLATIONS_SOURCE_DIR);
        ASSERT_EQ(bundle->localeId, locale);
        for (const auto& key : keys) {
            const auto found = bundle->table.find(key);
            if (found == bundle->table.end()) {
                ADD_FAILURE() << locale << " lacks " << key;
                continue;
            }
            EXPECT_TRUE(L10n::samePlaceholders(key, found->second)) << locale << " " << key;
        }
    }
}

}  // namespace kx
