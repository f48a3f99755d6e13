/*
 * Pins which transfer ids isValidTransferId accepts. The accepted samples are 1 to 64 characters
 * long and use letters, digits, dots, underscores and hyphens. Samples that start with a dot or
 * contain separators, spaces, control bytes or non-ASCII bytes are refused.
 */
#include "protocol/TransferId.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

TEST(TransferId, AcceptsOnlyShortPlainNameFragments) {
    using namespace std::string_literals;
    const struct {
        // A std::string and not a C string, because one case holds a NUL byte. As a C string it
        // would end after "a", which is a valid id.
        std::string id;
        bool valid;
    } cases[] = {
        {"tx-0123456789ab", true},
        {"a", true},
        {"_", true},
        {"-", true},
        {"A.b_c-9", true},
        {"a..b", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {std::string(10'000, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {"a\0b"s, false},
        {"a\nb", false},
        {"caf\xc3\xa9", false},
        {"x:y", false},
        {"x*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidTransferId(c.id), c.valid) << c.id.size();
}

}  // namespace
}  // namespace kx
