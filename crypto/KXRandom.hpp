#pragma once
// KXRandom: random bytes, identifiers and the 6-digit pairing code, all drawn from the kernel's
// secure generator (getrandom), with no generator of our own.
//
// `fill` has a translation unit of its own (KXRandomFill.cpp), so that the test programs can
// link a scripted source in its place (testsupport/ScopedRandomDraws.hpp); the shipping
// library holds no such hook.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kx::KXRandom {

// `count` random bytes; a count of 0 or less gives none.
std::vector<std::uint8_t> bytes(int count);

// Fills `out` with random bytes; every draw of this namespace goes through it.
void fill(std::span<std::uint8_t> out);

// Fills `out` from the kernel's generator (getrandom); randomGenerationFailed if it fails.
void systemFill(std::span<std::uint8_t> out);

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string hexID();

// uniform(1000000) as six decimal digits, leading zeros kept.
std::string sixDigitCode();

// An unbiased integer in [0, bound) by multiply-and-reject on 32-bit draws. The bound must be
// at least 1; a bound of 0 answers 0.
std::uint32_t uniform(std::uint32_t bound);

}  // namespace kx::KXRandom
