#pragma once
// BlockingWorkers: a registry of named worker threads for blocking work (a DNS lookup, a STUN
// classification, a punch run). Every worker is accounted for: finished ones are joined when
// the next one starts, and drain() waits for all and joins them. Work must end by itself
// within its own bound; the registry never interrupts it.
//
// Destroying the registry drains it for at most its shutdown wait, so that one call stuck for
// ever in a system or library function cannot hold up the process's exit. A worker still
// running then is named in a runtime log line and left to end on its own: it touches only the
// state it shares with the registry, never the registry object.
//
// A worker owns what its work touches: capture shared state by shared_ptr (or by value), never
// a reference to the caller's stack or to an object the caller may release. Anything that
// escapes the work is dropped with a runtime log line: nothing may escape a thread entry.
//
// shared() is the process's registry, used by runBlocking by default. Being a function-local
// static, it is destroyed (joining what still runs) before every static created earlier and
// after every one created later: work must not touch a static first created inside a worker
// (create it before the first start, or give the work a registry created after it).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx {

class BlockingWorkers {
  public:
    // How long destruction waits for workers that still run.
    static constexpr std::int64_t defaultShutdownWaitMs = 2000;

    explicit BlockingWorkers(std::int64_t shutdownWaitMs = defaultShutdownWaitMs);
    ~BlockingWorkers();  // drains, for at most the shutdown wait
    BlockingWorkers(const BlockingWorkers&) = delete;
    BlockingWorkers& operator=(const BlockingWorkers&) = delete;

    static BlockingWorkers& shared();

    // Runs work on a new thread named threadName (its first 15 characters). Throws
    // std::system_error when no thread can be started; work is then not run.
    void start(const std::string& threadName, std::function<void()> work);

    // Workers started and not finished yet.
    std::size_t running() const;

    // Waits until every worker (also those started meanwhile) has finished, and joins them.
    // Called from inside a worker, it waits for all the others.
    void drain();
    // The same, waiting at most timeoutMs; false when some still run (they stay accounted for
    // and are joined by a later drain or the destructor).
    bool drainFor(std::int64_t timeoutMs);

  private:
    using WorkerId = std::uint64_t;
    struct Running {
        std::thread::id thread;
        std::string name;
    };
    // What the workers share with the registry; a worker left running at destruction keeps it.
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        WorkerId nextId = 1;
        std::map<WorkerId, std::thread> threads;  // started, not joined yet
        std::map<WorkerId, Running> running;
        std::vector<WorkerId> done;  // finished, not joined yet

        // Callers hold mutex; answers the threads to join outside the lock.
        std::vector<std::thread> takeFinished();
        std::size_t othersRunning() const;  // running workers but the calling one
    };
    static void run(const std::shared_ptr<State>& state, WorkerId id, std::function<void()>& work);
    static void join(std::vector<std::thread> threads);

    std::int64_t shutdownWaitMs_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kx
