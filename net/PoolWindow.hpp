#pragma once
// PoolWindow: one window of public ports on one address of an address-pool NAT, where the pool
// side's punch sockets are expected to have been mapped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

enum class PoolWindowKind {
    jump,      // before and after samples with a jump at or above the threshold
    oneSided,  // only before samples, or only after samples
    flat,      // before and after samples with a jump below the threshold
    older,     // only older samples
    outside,   // never made by the window builder; for callers classifying a port
};

constexpr std::string_view rawValue(PoolWindowKind kind) {
    switch (kind) {
        case PoolWindowKind::jump:
            return "jump";
        case PoolWindowKind::oneSided:
            return "one_sided";
        case PoolWindowKind::flat:
            return "flat";
        case PoolWindowKind::older:
            return "older";
        case PoolWindowKind::outside:
            return "outside";
    }
    return "outside";
}

struct PoolWindow {
    std::string ip;
    PoolWindowKind kind = PoolWindowKind::outside;
    std::int64_t start = 0;  // first port before wrapping onto 1024...65535
    std::int64_t count = 0;
    std::optional<std::int64_t> jump;
    std::optional<std::int64_t> beforeRef;
    std::optional<std::int64_t> afterRef;

    bool operator==(const PoolWindow&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::PoolWindow> {
    std::size_t operator()(const kx::PoolWindow& w) const noexcept {
        std::size_t h = std::hash<std::string>{}(w.ip);
        const auto mix = [&h](std::size_t v) {
            h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        };
        mix(std::hash<std::string_view>{}(kx::rawValue(w.kind)));
        mix(std::hash<std::int64_t>{}(w.start));
        mix(std::hash<std::int64_t>{}(w.count));
        for (const auto& o : {w.jump, w.beforeRef, w.afterRef})
            mix(o ? std::hash<std::int64_t>{}(*o) + 1 : 0);
        return h;
    }
};
