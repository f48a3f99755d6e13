/*
 * Checks that a store with a deadline turns a silent keyring into a noAnswer error, passes timely
 * answers and errors through, and lets an error thrown on a worker end on the calling thread. Each
 * test wraps an inner store, calls the wrapper from the test thread and lets BlockingWorkers run
 * the inner calls. A call that misses its deadline still runs on, so the workers are drained
 * before its late effects are checked.
 */
#include "platform/DeadlinePasswordStore.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/tests/SilentPasswordStore.hpp"

namespace kx {
namespace {

// Turns the outcome of a call into one number: the timeout carried by the NoAnswer case, or -1 if
// the call returned or failed in another way. Comparing the result with 30 thus checks both the
// kind of error and the deadline it reports.
std::int64_t noAnswerAfter(const std::function<void()>& call) {
    try {
        call();
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.status(), SecretStoreStatus::noAnswer) << error.what();
        if (const auto* silent = error.as<secretstore::NoAnswer>()) return silent->timeoutMs;
        return -1;
    }
    ADD_FAILURE() << "answered";
    return -1;
}

TEST(DeadlinePasswordStore, ASilentKeyringIsNoAnswerAfterTheDeadline) {
    BlockingWorkers workers;
    auto silent = std::make_shared<test::SilentPasswordStore>(true, true);
    // Should an exception leave the test before open() below, this still releases the blocked
    // calls, which would otherwise keep their workers waiting.
    const test::OpenOnExit openAtEnd{*silent};
    DeadlinePasswordStore store(silent, 30, workers);
    const std::vector<std::uint8_t> secret{1, 2, 3};
    EXPECT_EQ(noAnswerAfter([&] { store.find("svc", "acct"); }), 30);
    EXPECT_EQ(noAnswerAfter([&] { store.store("svc", "acct", "label", secret); }), 30);
    // What it was asked to keep still lands once the keyring answers.
    silent->open();
    // Both timed-out calls are still running on workers. Without this wait the count below would
    // race with the late store; the late find adds nothing, so one item is expected.
    workers.drain();
    EXPECT_EQ(silent->itemCount(), 1u);
    EXPECT_EQ(store.find("svc", "acct"), secret);
}

TEST(DeadlinePasswordStore, AnswersAndErrorsInTimePassThrough) {
    BlockingWorkers workers;
    auto memory = std::make_shared<InMemoryPasswordStore>();
    DeadlinePasswordStore store(memory, 5000, workers);
    const std::vector<std::uint8_t> secret{9, 8};
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    store.store("svc", "acct", "label", secret);
    EXPECT_EQ(store.find("svc", "acct"), secret);
    store.remove("svc", "acct");
    EXPECT_EQ(memory->itemCount(), 0u);
    // The inner store's own error must arrive with its status intact, not recast as noAnswer.
    memory->failWith(SecretStoreError(secretstore::CollectionLocked{}));
    try {
        store.find("svc", "acct");
        FAIL() << "answered from a locked keyring";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.status(), SecretStoreStatus::collectionLocked);
    }
}

// An error that notes the thread it is destroyed on.
struct TracedError : std::runtime_error {
    explicit TracedError(std::shared_ptr<std::vector<std::thread::id>> destroyedOn)
        : std::runtime_error("traced"), destroyedOn(std::move(destroyedOn)) {}
    // Copies share the list, so a copy made during the hand-over adds an entry of its own when it
    // is destroyed.
    TracedError(const TracedError&) = default;
    ~TracedError() override {
        // One mutex serves all instances, because errors may be destroyed on different threads
        // while they append to the same list.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        destroyedOn->push_back(std::this_thread::get_id());
    }
    std::shared_ptr<std::vector<std::thread::id>> destroyedOn;
};

class TracedErrorStore final : public GenericPasswordStore {
  public:
    explicit TracedErrorStore(std::shared_ptr<std::vector<std::thread::id>> destroyedOn)
        : destroyedOn_(std::move(destroyedOn)) {}
    std::optional<std::vector<std::uint8_t>> find(std::string_view, std::string_view) override {
        throw TracedError(destroyedOn_);
    }
    void store(std::string_view, std::string_view, std::string_view,
               std::span<const std::uint8_t>) override {}
    void remove(std::string_view, std::string_view) override {}
    std::vector<std::string> accounts(std::string_view) override { return {}; }

  private:
    std::shared_ptr<std::vector<std::thread::id>> destroyedOn_;
};

// The worker may be the last to let go of what it shares with the caller; an error it handed
// over must still end with the caller that read it, never under it on the worker. Caller and
// workers share one processor, where the worker often runs on after the hand-over.
TEST(DeadlinePasswordStore, AHandedOverErrorEndsOnTheCallersThread) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    // Threads inherit the affinity of the thread that creates them, so this has to come before the
    // workers are made.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);

    auto destroyedOn = std::make_shared<std::vector<std::thread::id>>();
    BlockingWorkers workers;
    DeadlinePasswordStore store(std::make_shared<TracedErrorStore>(destroyedOn), 5000, workers);
    // Which thread lets go last depends on scheduling, so a single call would prove little.
    constexpr int calls = 1000;
    for (int i = 0; i < calls; ++i) {
        try {
            store.find("svc", "acct");
            ADD_FAILURE() << "answered";
        } catch (const TracedError& error) {
            EXPECT_STREQ(error.what(), "traced");
        }
    }
    workers.drain();
    ::sched_setaffinity(0, sizeof before, &before);

    // One entry per call: 1000 finds give 1000 destructions, and an extra copy anywhere would make
    // it more. The list is read without the mutex, which is why the workers are drained first.
    ASSERT_EQ(destroyedOn->size(), std::size_t{calls});
    const auto onWorkers = std::count_if(destroyedOn->begin(), destroyedOn->end(),
                                         [](auto id) { return id != std::this_thread::get_id(); });
    EXPECT_EQ(onWorkers, 0);
}

}  // namespace
}  // namespace kx
