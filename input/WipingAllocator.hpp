#pragma once
// WipingAllocator: an allocator that zeroes memory before giving it back, for containers that
// hold secrets (a login password and its characters). Use it with std::vector: a vector's
// elements always live in allocated memory, unlike a short std::string's.

#include <string.h>
#include <cstddef>
#include <memory>
#include <vector>

namespace kx {

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

// Secret text (UTF-8) and secret UTF-16 units, wiped when freed.
using SecretBytes = std::vector<char, WipingAllocator<char>>;
using SecretUnits = std::vector<std::uint16_t, WipingAllocator<std::uint16_t>>;

}  // namespace kx
