#pragma once
// Wiped<T>: holds a byte vector or string of key material and overwrites it when released.
// The whole buffer is overwritten, not only the bytes in use: a short string keeps its bytes
// inside the object itself, and a moved-from one would otherwise keep a copy there.

#include <openssl/crypto.h>

#include <utility>

namespace kx {

template <class Container>
struct Wiped {
    Container value;

    // Takes the caller's container and overwrites what the move left in it.
    explicit Wiped(Container&& v) : value(std::move(v)) { wipe(v); }
    Wiped(Wiped&& other) noexcept : value(std::move(other.value)) { wipe(other.value); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    Wiped& operator=(Wiped&& other) noexcept {
        if (this != &other) {
            wipe(value);
            value = std::move(other.value);
            wipe(other.value);
        }
        return *this;
    }
    ~Wiped() { wipe(value); }

    // Overwrites every byte `container` holds or held in its current buffer, then empties it.
    static void wipe(Container& container) noexcept {
        if (container.capacity() > 0)
            OPENSSL_cleanse(container.data(),
                            container.capacity() * sizeof(typename Container::value_type));
        container.clear();
    }
};

}  // namespace kx
