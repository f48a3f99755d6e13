#pragma once
// Wiped<T>: holds a byte vector or string of key material and overwrites it when released.

#include <openssl/crypto.h>

#include <utility>

namespace kx {

template <class Container>
struct Wiped {
    Container value;

    explicit Wiped(Container v) : value(std::move(v)) {}
    Wiped(Wiped&& other) noexcept : value(std::move(other.value)) { other.value.clear(); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() {
        if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    }
};

}  // namespace kx
