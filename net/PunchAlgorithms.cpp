#include "net/PunchAlgorithms.hpp"

#include <algorithm>
#include <bitset>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "crypto/KXRandom.hpp"

namespace kx {

namespace {

std::int64_t circleMod(std::int64_t value) {
    const std::int64_t r = value % PunchAlgorithms::portRange;
    return r < 0 ? r + PunchAlgorithms::portRange : r;
}

std::uint16_t windowPort(std::int64_t start, std::int64_t k) {
    return static_cast<std::uint16_t>(PunchAlgorithms::minPort +
                                      circleMod(start - PunchAlgorithms::minPort + k));
}

std::size_t clampedCount(std::int64_t count) {
    return count < 1 ? 0 : static_cast<std::size_t>(count);
}

// The sweep from the offset with an arbitrary exclusion, stopping after `limit` ports.
template <typename Excluded>
std::vector<std::uint16_t> sweep(std::uint16_t offset, Excluded&& excluded, std::size_t limit) {
    const auto& table = PunchAlgorithms::bitReversedOrder();
    std::vector<std::uint16_t> ports;
    ports.reserve(std::min<std::size_t>(limit, 65536));
    for (std::size_t i = 0; i < table.size() && ports.size() < limit; ++i) {
        const auto p = static_cast<std::uint16_t>(table[i] + offset);  // mod 65536
        if (p < PunchAlgorithms::minPort || excluded(p)) continue;
        ports.push_back(p);
    }
    return ports;
}

}  // namespace

std::int64_t PunchAlgorithms::portSpread(std::span<const std::uint16_t> ports) {
    // One definition with the wire type's, so that both sides of a session agree on spreads.
    std::vector<StunSample> samples;
    samples.reserve(ports.size());
    for (std::uint16_t port : ports) samples.push_back(StunSample{{}, {}, port});
    return NatMappingInfo::portSpreadOf(samples);
}

const std::array<std::uint16_t, 65536>& PunchAlgorithms::bitReversedOrder() {
    static const std::unique_ptr<const std::array<std::uint16_t, 65536>> table = [] {
        auto t = std::make_unique<std::array<std::uint16_t, 65536>>();
        (*t)[0] = 0;
        // Entry k is written at step k / 2, before step k writes entries 2k and 2k + 1 from it.
        for (std::size_t k = 0; k < 32768; ++k) {
            (*t)[2 * k] = static_cast<std::uint16_t>((*t)[k] >> 1);
            (*t)[2 * k + 1] = static_cast<std::uint16_t>(((*t)[k] >> 1) + 32768);
        }
        return std::unique_ptr<const std::array<std::uint16_t, 65536>>(std::move(t));
    }();
    return *table;
}

PunchAlgorithms::CandidatePorts PunchAlgorithms::candidatePorts(
    std::span<const std::uint16_t> observedPorts, std::int64_t maxCount, bool forceSweep,
    std::uint16_t sweepOffset, bool randomizeOffset) {
    CandidatePorts result;
    result.portSpread = portSpread(observedPorts);
    const std::size_t limit = clampedCount(maxCount);

    std::int64_t low = 0;
    std::int64_t high = -1;  // empty near window
    if (result.portSpread <= nearSpreadLimit && !forceSweep && !observedPorts.empty()) {
        const std::int64_t last = observedPorts.back();
        low = last < 1152 ? minPort : last - 128;
        high = last > 62463 ? maxPort : last + 3071;
        result.order = PunchOrder::near;
    } else {
        result.order = PunchOrder::sweep;
    }

    if (randomizeOffset) {
        const auto bytes = KXRandom::bytes(2);
        sweepOffset = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    }

    for (std::int64_t p = low; p <= high && result.ports.size() < limit; ++p)
        result.ports.push_back(static_cast<std::uint16_t>(p));
    if (result.ports.size() < limit) {
        auto rest = sweep(
            sweepOffset, [low, high](std::uint16_t p) { return p >= low && p <= high; },
            limit - result.ports.size());
        result.ports.insert(result.ports.end(), rest.begin(), rest.end());
    }
    return result;
}

std::vector<std::uint16_t> PunchAlgorithms::sweepOrder(
    std::uint16_t offset, const std::unordered_set<std::uint16_t>& excluded) {
    return sweep(
        offset, [&excluded](std::uint16_t p) { return excluded.contains(p); }, 65536);
}

std::optional<PunchAlgorithms::Jump> PunchAlgorithms::largestJump(
    std::span<const std::int64_t> beforePorts, std::span<const std::int64_t> afterPorts) {
    if (beforePorts.empty() || afterPorts.empty()) return std::nullopt;
    std::vector<std::pair<std::int64_t, int>> tagged;
    tagged.reserve(beforePorts.size() + afterPorts.size());
    for (std::int64_t p : beforePorts) tagged.emplace_back(p, 0);
    for (std::int64_t p : afterPorts) tagged.emplace_back(p, 1);
    std::sort(tagged.begin(), tagged.end());

    std::optional<Jump> best;
    for (std::size_t k = 0; k < tagged.size(); ++k) {
        const auto& [port, tag] = tagged[k];
        const auto& [nextPort, nextTag] = tagged[(k + 1) % tagged.size()];
        if (tag != 0 || nextTag != 1) continue;
        const std::int64_t d = circleMod(nextPort - port);
        if (d > portRange / 2) continue;
        if (!best || d > best->jump) best = Jump{d, port, nextPort};
    }
    return best;
}

std::vector<std::uint16_t> PunchAlgorithms::wrappedPorts(std::int64_t start, std::int64_t count) {
    std::vector<std::uint16_t> ports;
    const std::size_t n = clampedCount(count);
    ports.reserve(std::min<std::size_t>(n, portRange));
    for (std::size_t k = 0; k < n; ++k)
        ports.push_back(windowPort(start, static_cast<std::int64_t>(k)));
    return ports;
}

std::optional<PunchAlgorithms::WindowHit> PunchAlgorithms::windowIndex(
    std::span<const PoolWindow> windows, std::string_view ip, std::int64_t port) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const PoolWindow& w = windows[i];
        if (w.ip != ip) continue;
        const std::int64_t offset = circleMod(port - w.start);
        if (offset < w.count) return WindowHit{i, w.kind, offset};
    }
    return std::nullopt;
}

PunchAlgorithms::PoolPlan PunchAlgorithms::poolWindows(std::span<const HostPort> before,
                                                       std::span<const HostPort> after,
                                                       std::span<const HostPort> older,
                                                       std::int64_t maxCandidates) {
    struct PerIP {
        std::string ip;
        std::vector<std::int64_t> bp, ap, op;
        std::optional<std::int64_t> bRef, aRef, olderLast, jump;
    };
    std::vector<PerIP> ips;
    std::unordered_map<std::string, std::size_t> indexOf;
    const auto collect = [&](std::span<const HostPort> list, auto member) {
        for (const HostPort& hp : list) {
            auto [it, fresh] = indexOf.try_emplace(hp.ip, ips.size());
            if (fresh) ips.push_back(PerIP{.ip = hp.ip});
            (ips[it->second].*member).push_back(hp.port);
        }
    };
    collect(before, &PerIP::bp);
    collect(after, &PerIP::ap);
    collect(older, &PerIP::op);

    std::optional<std::int64_t> largestRecorded;
    for (PerIP& info : ips) {
        std::sort(info.bp.begin(), info.bp.end());
        std::sort(info.ap.begin(), info.ap.end());
        if (!info.ap.empty()) info.aRef = info.ap[info.ap.size() / 2];
        if (!info.bp.empty()) {
            info.bRef = info.bp[(info.bp.size() - 1) / 2];
            if (!info.ap.empty()) {
                if (const auto j = largestJump(info.bp, info.ap)) {
                    info.jump = j->jump;
                    info.bRef = j->beforePort;
                    info.aRef = j->afterPort;
                } else {
                    info.jump = 0;
                }
                largestRecorded = std::max(largestRecorded.value_or(*info.jump), *info.jump);
            }
        }
        if (!info.op.empty()) info.olderLast = info.op.back();
    }

    const std::int64_t threshold = (!largestRecorded || *largestRecorded < 2 * minJumpThreshold)
                                       ? minJumpThreshold
                                       : *largestRecorded / 2;
    std::stable_sort(ips.begin(), ips.end(), [](const PerIP& a, const PerIP& b) {
        return a.jump.value_or(-1) > b.jump.value_or(-1);
    });

    // Groups in candidate order: jump, one-sided, flat, older.
    std::array<std::vector<PoolWindow>, 4> groups;
    for (const PerIP& info : ips) {
        if (info.jump && *info.jump >= threshold) {
            groups[0].push_back({info.ip, PoolWindowKind::jump, *info.bRef + 1,
                                 std::min<std::int64_t>(*info.jump + 32, 3072), info.jump,
                                 info.bRef, info.aRef});
        } else if (info.jump) {
            groups[2].push_back({info.ip, PoolWindowKind::flat, *info.bRef - 16, *info.jump + 64,
                                 info.jump, info.bRef, info.aRef});
        } else if (info.bRef) {
            groups[1].push_back(
                {info.ip, PoolWindowKind::oneSided, *info.bRef + 1, 512, {}, info.bRef, info.aRef});
        } else if (info.aRef) {
            groups[1].push_back(
                {info.ip, PoolWindowKind::oneSided, *info.aRef - 512, 512, {}, {}, info.aRef});
        } else if (info.olderLast) {
            groups[3].push_back(
                {info.ip, PoolWindowKind::older, *info.olderLast + 1, 1024, {}, {}, {}});
        }
    }

    PoolPlan plan;
    for (const auto& group : groups)
        plan.windows.insert(plan.windows.end(), group.begin(), group.end());

    const std::size_t limit = clampedCount(maxCandidates);
    std::unordered_set<HostPort> taken;
    for (const auto& group : groups) {
        std::int64_t widest = 0;
        for (const PoolWindow& w : group) widest = std::max(widest, w.count);
        for (std::int64_t r = 0; r < widest; r += 16) {
            for (const PoolWindow& w : group) {
                for (std::int64_t k = r; k < std::min(r + 16, w.count); ++k) {
                    if (plan.candidates.size() >= limit) return plan;
                    HostPort candidate{w.ip, windowPort(w.start, k)};
                    if (taken.insert(candidate).second)
                        plan.candidates.push_back(std::move(candidate));
                }
            }
        }
    }
    return plan;
}

}  // namespace kx
