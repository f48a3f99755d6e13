#pragma once
// Test helpers for wire JSON messages: the exact text a value encodes to, and the value a text
// decodes to, in one call each.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/KXJSONCoding.hpp"

namespace kx::testing {

// The value encodes to exactly `text` and `text` decodes back to the value.
template <class T>
void expectWireForm(const T& value, std::string_view text) {
    EXPECT_EQ(KXJSONCoding::encode(value), text);
    EXPECT_EQ(KXJSONCoding::decode<T>(text), value) << text;
}

// The value survives encoding and decoding unchanged.
template <class T>
void expectRoundTrip(const T& value) {
    const std::string text = KXJSONCoding::encode(value);
    EXPECT_EQ(KXJSONCoding::decode<T>(text), value) << text;
}

}  // namespace kx::testing
