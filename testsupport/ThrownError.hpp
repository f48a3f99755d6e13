#pragma once
// Test helpers that capture the typed error a call throws, so that tables of bad inputs read as
// one line each:  EXPECT_EQ(thrownCase<HexEncoding::Error>([] { HexEncoding::decode("abc"); }),
//                           "oddLength");

#include <optional>
#include <string>

namespace kx::testing {

// The Error the call threw, or nothing if it returned (or threw something else, which escapes).
template <class Error, class Fn>
std::optional<Error> thrownError(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

// The case name of the Error the call threw, or "<no error>".
template <class Error, class Fn>
std::string thrownCase(Fn&& fn) {
    const auto e = thrownError<Error>(static_cast<Fn&&>(fn));
    return e ? std::string(e->caseName()) : std::string("<no error>");
}

}  // namespace kx::testing
