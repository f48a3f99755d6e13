#pragma once
// SHA256Hasher: one running SHA-256 state, fed piece by piece so that a file is hashed while
// it streams past instead of being read a second time.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kx {

class SHA256Hasher {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    SHA256Hasher();
    SHA256Hasher(SHA256Hasher&&) noexcept;
    SHA256Hasher& operator=(SHA256Hasher&&) noexcept;
    ~SHA256Hasher();

    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the hasher starts over afterwards.
    Digest finalize();
    // finalize() as 64 lower-case hex characters.
    std::string finalizeHex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace kx
