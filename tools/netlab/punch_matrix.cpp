// Punches holes between the lab's two hosts for every ordered pair of NAT kinds (host a is the
// viewer, host b the host), the way a session's
// phase B does it: each side classifies its NAT from its primary socket, the viewer (host a)
// plans, both sides run our hole-punch engine with the strategy of the plan, and the program
// relays the sides' messages as the signaling server would. One line per pair: kinds,
// strategy, successes out of the attempts, median time from the plan to the first verified
// reply, and (birthday and pool) the median count of probes the easy side sent up to its hit.
//
//   kx-punch-matrix --lab PATH [--attempts N] [--require N] [--prefix P] [--kinds K,K,...]
//                   [--with KIND] [--noise RATE]
//
// --with keeps only the pairs with that kind on a side. Behind a pool-seq router the lab's noise
// source opens RATE new mappings a second (20 unless told; 0: none), so the translator's port
// counters move while a side samples them.
//
// Each side runs in a child process that enters its host's network namespace. Exits 1 when a
// pair that the strategies can reach (any pair with a cone side) succeeds fewer than --require
// times (default: attempts - attempts / 10).

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/KXRandom.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/HolePunchEngine.hpp"
#include "net/MonotonicClock.hpp"
#include "net/NATClassifier.hpp"
#include "net/PunchAlgorithms.hpp"
#include "net/PunchPlanner.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PunchPlanBody.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace {

using namespace kx;

const std::vector<STUNTarget> stunTargets = {{"s1", "198.51.100.10", 3478},
                                             {"s2", "198.51.100.11", 3478},
                                             {"s3", "198.51.100.12", 3478},
                                             {"s4", "198.51.100.10", 3479}};
const std::string interfaceName = "eth0";

// --- messages between a side and the relay: one SOCK_SEQPACKET record each, "<word> <body>".

void sendMessage(int fd, const std::string& word, const std::string& body = {}) {
    const std::string record = word + " " + body;
    (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
}

std::optional<std::pair<std::string, std::string>> receiveMessage(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) < 1) return std::nullopt;
    std::string buffer(256 * 1024, '\0');
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    const auto space = buffer.find(' ');
    return std::pair{buffer.substr(0, space),
                     space == std::string::npos ? "" : buffer.substr(space + 1)};
}

std::optional<std::string> expect(int fd, const std::string& word, int timeoutMs) {
    const std::uint64_t deadline =
        MonotonicClock::nowMilliseconds() + static_cast<std::uint64_t>(timeoutMs);
    while (MonotonicClock::nowMilliseconds() < deadline) {
        const auto left = static_cast<int>(deadline - MonotonicClock::nowMilliseconds());
        auto m = receiveMessage(fd, std::max(left, 1));
        if (!m) return std::nullopt;
        if (m->first == word) return m->second;
    }
    return std::nullopt;
}

// --- one side of one attempt, inside its host's namespace.

struct SideOutcome {
    bool hit = false;
    std::uint64_t startNs = 0;
    std::uint64_t hitNs = 0;
    std::string strategy = "-";
    std::string detail;
    std::int64_t easyProbes = -1;  // probes the easy side sent up to its hit; -1: not one
};

std::string publicIP(const NetInfoBody& info) {
    if (!info.mapping.egressIps.empty()) return info.mapping.egressIps.front();
    return info.primary ? info.primary->ip : std::string();
}

SideOutcome runSide(bool viewer, int fd, std::int64_t attempt, const SessionKeys& keys,
                    std::uint16_t sweepOffset) {
    SideOutcome out;
    const DeviceRole me = viewer ? DeviceRole::viewer : DeviceRole::host;
    auto primary =
        std::make_shared<BoundUDPSocket>(interfaceName, false, std::nullopt, 0, true, false);

    NetInfoBody mine;
    mine.attempt = attempt;
    mine.mapping = NATClassifier::classify(stunTargets, *primary, 550);
    if (!mine.mapping.samples.empty())
        mine.primary = HostPort{mine.mapping.samples.front().ip, mine.mapping.samples.front().port};
    sendMessage(fd, "info", KXJSONCoding::encode(mine));
    const auto peerText = expect(fd, "info", 5000);
    if (!peerText) return out;
    const auto peer = KXJSONCoding::decode<NetInfoBody>(*peerText);

    PunchPlanBody plan;
    if (viewer) {
        plan = PunchPlanner::plan(attempt, mine, peer, RelayUserPolicy::automatic, true, false, 0,
                                  0, sweepOffset);
        out.startNs = MonotonicClock::nowNanoseconds();
        sendMessage(fd, "plan", KXJSONCoding::encode(plan));
    } else {
        const auto planText = expect(fd, "plan", 5000);
        if (!planText) return out;
        plan = KXJSONCoding::decode<PunchPlanBody>(*planText);
        out.startNs = MonotonicClock::nowNanoseconds();
    }
    const PhaseBPlan& b = plan.phaseB;
    out.strategy = std::string(wireString(b.strategy));
    if (b.hardSide) out.strategy += ",hard=" + std::string(wireString(*b.hardSide));
    if (b.order) out.strategy += "," + std::string(wireString(*b.order));
    const double timeout = static_cast<double>(b.timeoutMs.value_or(8000)) / 1000.0;
    const std::int64_t maxProbes = b.maxProbes.value_or(4096);
    std::optional<HolePunchEngine::SingleSideHitResult> hit;
    // The engine counts from its own start; the easy side starts only once the hard side is
    // ready, so a hit is placed on the clock from where the engine began.
    std::uint64_t engineStartNs = out.startNs;

    if (b.strategy == PunchStrategy::none) {
        // Phase A's classic attempt: each side probes the other's first mapped address.
        if (peer.primary)
            hit = HolePunchEngine::runSingleSocketPunch(
                primary, std::vector<HostPort>{*peer.primary}, 1, keys, {},
                static_cast<double>(plan.phaseA.durationMs) / 1000.0);
    } else if (b.hardSide == me) {
        const UDPPeerAddress easy(peer.primary ? peer.primary->ip : "",
                                  peer.primary ? peer.primary->port : 0);
        if (b.strategy == PunchStrategy::birthday) {
            hit = HolePunchEngine::runHardSidePunch(interfaceName, b.hardSockets.value_or(256),
                                                    easy, timeout, keys, {}, [&](std::int64_t n) {
                                                        PunchReadyBody ready{attempt, n, {}, {}};
                                                        sendMessage(fd, "ready",
                                                                    KXJSONCoding::encode(ready));
                                                    });
        } else {
            hit = HolePunchEngine::runPoolHardSidePunch(
                interfaceName, b.hardSockets.value_or(256), easy, stunTargets, keys, timeout, 1.2,
                0.01, {},
                [&](std::int64_t n, const std::vector<StunSample>& before,
                    const std::vector<StunSample>& after) {
                    PunchReadyBody ready{attempt, n, before, after};
                    sendMessage(fd, "ready", KXJSONCoding::encode(ready));
                });
        }
    } else {
        // The easy side starts once the hard side's sockets have opened their mappings.
        const auto readyText = expect(fd, "ready", static_cast<int>(timeout * 1000));
        if (!readyText) return out;
        const auto ready = KXJSONCoding::decode<PunchReadyBody>(*readyText);
        std::vector<HostPort> candidates;
        if (b.strategy == PunchStrategy::birthday) {
            std::vector<std::uint16_t> observed;
            for (const StunSample& s : peer.mapping.samples) observed.push_back(s.port);
            const auto ports =
                PunchAlgorithms::candidatePorts(observed, maxProbes, b.order == PunchOrder::sweep,
                                                b.sweepOffset.value_or(0), !b.sweepOffset);
            for (std::uint16_t p : ports.ports) candidates.push_back(HostPort{publicIP(peer), p});
        } else {
            const auto asHostPorts = [](const std::vector<StunSample>& samples) {
                std::vector<HostPort> list;
                for (const StunSample& s : samples) list.push_back(HostPort{s.ip, s.port});
                return list;
            };
            std::vector<HostPort> before =
                asHostPorts(ready.beforeSamples.value_or(std::vector<StunSample>{}));
            std::vector<HostPort> older = asHostPorts(peer.mapping.samples);
            if (before.empty()) std::swap(before, older);
            const auto windows = PunchAlgorithms::poolWindows(
                before, asHostPorts(ready.afterSamples.value_or(std::vector<StunSample>{})), older,
                maxProbes);
            candidates = windows.candidates;
            out.detail = std::to_string(windows.windows.size()) + "-windows";
        }
        const double left =
            timeout - static_cast<double>(MonotonicClock::nowNanoseconds() - out.startNs) / 1e9;
        engineStartNs = MonotonicClock::nowNanoseconds();
        hit = HolePunchEngine::runSingleSocketPunch(primary, candidates, maxProbes, keys, {}, left);
        if (hit) out.easyProbes = hit->probesSent;
    }
    if (hit) {
        out.hit = true;
        out.hitNs = engineStartNs + static_cast<std::uint64_t>(hit->elapsedMs) * 1'000'000;
    }
    return out;
}

// --- the relay and the matrix.

pid_t spawnSide(const std::string& ns, bool viewer, int fd, std::int64_t attempt,
                const SessionKeys& keys, std::uint16_t offset) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int nsfd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) {
        sendMessage(fd, "result", "0 0 0 -1 - setns-failed");
        ::_exit(1);
    }
    SideOutcome o;
    try {
        o = runSide(viewer, fd, attempt, keys, offset);
    } catch (const std::exception& e) {
        o.detail = e.what();
    }
    sendMessage(fd, "result",
                std::to_string(o.hit) + " " + std::to_string(o.startNs) + " " +
                    std::to_string(o.hitNs) + " " + std::to_string(o.easyProbes) + " " +
                    o.strategy + " " + (o.detail.empty() ? "-" : o.detail));
    ::_exit(0);
}

struct AttemptResult {
    bool success = false;
    std::uint64_t firstReplyMs = 0;
    std::int64_t easyProbes = -1;  // the easy side's probes up to its hit, when it had one
    std::string strategy;          // as the viewer planned it
    std::string detail;
};

AttemptResult runAttempt(const std::string& prefix, std::int64_t attempt, std::mt19937& rng) {
    int va[2], hb[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, va);
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, hb);
    // The session's keys, as both sides would derive them from the handshake.
    namespace R = KXRandom;
    const SessionKeys keys{R::bytes(32), R::bytes(32), R::bytes(32), R::bytes(32), R::bytes(8)};
    const auto offset = static_cast<std::uint16_t>(rng());
    const pid_t viewerPid = spawnSide(prefix + "-a", true, va[1], attempt, keys, offset);
    const pid_t hostPid = spawnSide(prefix + "-b", false, hb[1], attempt, keys, offset);
    ::close(va[1]);
    ::close(hb[1]);

    std::optional<std::string> results[2];
    const std::uint64_t deadline = MonotonicClock::nowMilliseconds() + 25'000;
    while ((!results[0] || !results[1]) && MonotonicClock::nowMilliseconds() < deadline) {
        pollfd fds[2] = {{va[0], POLLIN, 0}, {hb[0], POLLIN, 0}};
        if (::poll(fds, 2, 100) < 1) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            auto m = receiveMessage(fds[i].fd, 0);
            if (!m) {
                if (!results[i]) results[i] = "0 0 0 -1 - side-exited";
                continue;
            }
            if (m->first == "result")
                results[i] = m->second;
            else
                sendMessage(i == 0 ? hb[0] : va[0], m->first, m->second);  // the signaling relay
        }
    }
    for (pid_t pid : {viewerPid, hostPid}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(va[0]);
    ::close(hb[0]);

    AttemptResult r;
    struct Parsed {
        int hit = 0;
        std::uint64_t start = 0, at = 0;
        std::int64_t easyProbes = -1;
        std::string strategy, detail;
    } p[2];
    for (int i = 0; i < 2; ++i) {
        std::istringstream in(results[i].value_or("0 0 0 -1 - timeout"));
        in >> p[i].hit >> p[i].start >> p[i].at >> p[i].easyProbes >> p[i].strategy >> p[i].detail;
        if (p[i].detail != "-" && r.detail.empty()) r.detail = p[i].detail;
        if (p[i].easyProbes >= 0) r.easyProbes = p[i].easyProbes;
    }
    r.strategy = p[0].strategy;
    // Success: both sides verified a packet of the other. Time: from the viewer's plan to the
    // first verified reply on either side.
    r.success = p[0].hit && p[1].hit;
    if (r.success) {
        const std::uint64_t first = std::min(p[0].at, p[1].at);
        r.firstReplyMs = first > p[0].start ? (first - p[0].start) / 1'000'000 : 0;
    }
    return r;
}

bool hasCone(const std::string& kind) {
    return kind == "full-cone" || kind == "address-restricted" || kind == "port-restricted";
}

int usage() {
    std::fprintf(stderr,
                 "usage: kx-punch-matrix --lab PATH [--attempts N] [--require N] [--prefix P] "
                 "[--kinds K,...] [--with KIND] [--noise RATE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lab, prefix = "kxlab";
    std::vector<std::string> kinds = {
        "full-cone", "address-restricted", "port-restricted", "symmetric", "pool", "pool-seq"};
    std::string with;
    std::string noise = "20";
    int attempts = 10;
    std::optional<int> require;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--lab")
            lab = value;
        else if (option == "--prefix")
            prefix = value;
        else if (option == "--attempts")
            attempts = std::max(1, std::atoi(value.c_str()));
        else if (option == "--require")
            require = std::atoi(value.c_str());
        else if (option == "--with")
            with = value;
        else if (option == "--noise")
            noise = value;
        else if (option == "--kinds") {
            kinds.clear();
            std::istringstream in(value);
            for (std::string k; std::getline(in, k, ',');) kinds.push_back(k);
        } else
            return usage();
    }
    if (lab.empty() || argc % 2 == 0) return usage();
    const int needed = require.value_or(attempts - attempts / 10);
    ::signal(SIGPIPE, SIG_IGN);
    BoundUDPSocket::raiseOpenFileLimit(4096);

    std::mt19937 rng(std::random_device{}());
    int failures = 0;
    std::printf("%-19s %-19s %-27s %-8s %-10s %s\n", "viewer (a)", "host (b)", "strategy",
                "success", "median first reply", "median easy-side probes to its hit");
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        for (std::size_t j = 0; j < kinds.size(); ++j) {
            const std::string& ka = kinds[i];
            const std::string& kb = kinds[j];
            if (!with.empty() && ka != with && kb != with) continue;
            const auto noiseFor = [&](const std::string& kind) {
                return kind == "pool-seq" && noise != "0" ? noise : std::string("off");
            };
            if (std::system(("'" + lab + "' nat a " + ka + " >/dev/null && '" + lab + "' nat b " +
                             kb + " >/dev/null && '" + lab + "' noise a " + noiseFor(ka) + " && '" +
                             lab + "' noise b " + noiseFor(kb))
                                .c_str()) != 0) {
                std::fprintf(stderr, "kx-punch-matrix: cannot set the NAT kinds %s/%s\n",
                             ka.c_str(), kb.c_str());
                return 2;
            }
            int successes = 0;
            std::vector<std::uint64_t> times;
            std::vector<std::int64_t> probes;
            std::string detail, strategy;
            for (int n = 1; n <= attempts; ++n) {
                // A fresh translation state for every attempt, as between two sessions.
                (void)std::system(("ip netns exec " + prefix +
                                   "-nat-a conntrack -F >/dev/null 2>&1; ip netns exec " + prefix +
                                   "-nat-b conntrack -F >/dev/null 2>&1")
                                      .c_str());
                const AttemptResult r = runAttempt(prefix, n, rng);
                if (r.success) {
                    ++successes;
                    times.push_back(r.firstReplyMs);
                    if (r.easyProbes >= 0) probes.push_back(r.easyProbes);
                }
                if (detail.empty()) detail = r.detail;
                if (strategy.empty() || strategy == "-") strategy = r.strategy;
            }
            std::string median = "-";
            if (!times.empty()) {
                std::sort(times.begin(), times.end());
                median = std::to_string(times[times.size() / 2]) + " ms";
            }
            std::string probesMedian = "-";
            if (!probes.empty()) {
                std::sort(probes.begin(), probes.end());
                probesMedian = std::to_string(probes[probes.size() / 2]);
            }
            const bool reachable = hasCone(ka) || hasCone(kb);
            const bool ok = !reachable || successes >= needed;
            failures += !ok;
            std::printf("%-19s %-19s %-27s %2d/%-5d %-18s %-6s %s%s\n", ka.c_str(), kb.c_str(),
                        strategy.c_str(), successes, attempts, median.c_str(), probesMedian.c_str(),
                        reachable ? "" : "(no cone side) ", ok ? "" : "FAIL");
            std::fflush(stdout);
        }
    }
    return failures > 0 ? 1 : 0;
}
