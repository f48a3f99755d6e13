#pragma once
// The description of the KXCryptoError a call throws, so expectations read and print as text:
//   EXPECT_EQ(thrownText([&] { ... }), text(cryptoerror::InvalidMAC{}));

#include <string>

#include "crypto/KXCryptoError.hpp"

namespace kx::testing {

inline std::string text(const KXCryptoError& error) {
    return error.what();
}

// "<no error>" when the call returns; other exceptions escape.
template <class Fn>
std::string thrownText(Fn&& fn) {
    try {
        fn();
    } catch (const KXCryptoError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace kx::testing
