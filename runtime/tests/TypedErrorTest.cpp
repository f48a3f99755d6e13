/*
 * Checks an error type built from a list of case structs: the text it gives, reading a case back,
 * and comparison. Each case supplies a name, a defaulted equality and, when it carries values, a
 * fields() list of labels and values; SampleError adds the area in front.
 */
#include "runtime/TypedError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

struct LengthMismatch {
    static constexpr std::string_view name = "invalidPublicKeyLength";
    std::size_t expected = 0;
    std::size_t actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const LengthMismatch&) const = default;
};
struct BadName {
    static constexpr std::string_view name = "badName";
    std::string value;
    std::optional<int> hint;
    auto fields() const { return errorFields("value", value, "hint", hint); }
    bool operator==(const BadName&) const = default;
};
// Has no fields(), and its text then ends after the name, without parentheses.
struct Plain {
    static constexpr std::string_view name = "invalidSignature";
    bool operator==(const Plain&) const = default;
};

struct SampleError : TypedError<SampleError, LengthMismatch, BadName, Plain> {
    static constexpr std::string_view area = "KXSampleError";
    using TypedError::TypedError;
};

TEST(TypedError, DescribesAreaCaseAndValues) {
    EXPECT_STREQ(SampleError(LengthMismatch{65, 64}).what(),
                 "KXSampleError.invalidPublicKeyLength(expected: 65, actual: 64)");
    // The quote inside the value is not escaped, and an empty optional prints as nil.
    EXPECT_STREQ(SampleError(BadName{"a\"b", std::nullopt}).what(),
                 "KXSampleError.badName(value: \"a\"b\", hint: nil)");
    EXPECT_STREQ(SampleError(BadName{"x", 3}).what(), "KXSampleError.badName(value: \"x\", hint: 3)");
    EXPECT_STREQ(SampleError(Plain{}).what(), "KXSampleError.invalidSignature");
}

TEST(TypedError, CasesReadBackAndCompare) {
    try {
        throw SampleError(LengthMismatch{32, 31});
    } catch (const SampleError& e) {
        ASSERT_TRUE(e.as<LengthMismatch>());
        EXPECT_EQ(e.as<LengthMismatch>()->actual, 31u);
        EXPECT_FALSE(e.as<Plain>());
        EXPECT_EQ(e.caseName(), "invalidPublicKeyLength");
        EXPECT_EQ(e, SampleError(LengthMismatch{32, 31}));
        // Same case, different value: equality looks at the values as well as the case.
        EXPECT_NE(e, SampleError(LengthMismatch{32, 30}));
        EXPECT_NE(e, SampleError(Plain{}));
    }
}

TEST(TypedError, CaughtAsStdException) {
    try {
        // Caught through the base class, what() still gives the full text.
        throw SampleError(Plain{});
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "KXSampleError.invalidSignature");
    }
}

}  // namespace
}  // namespace kx
