#pragma once
// A network namespace that a test creates and removes itself (needs root and iproute2).
// Sockets made inside run() belong to the namespace for their whole life, whichever thread
// uses them afterwards.

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kx::test {

// Runs a program with arguments (no shell); true when it exits with 0.
bool runProgram(const std::vector<std::string>& argv);

class TestNetworkNamespace {
  public:
    explicit TestNetworkNamespace(const std::string& suffix);
    ~TestNetworkNamespace();
    TestNetworkNamespace(const TestNetworkNamespace&) = delete;
    TestNetworkNamespace& operator=(const TestNetworkNamespace&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

    // `ip -n <name> args...`
    bool ip(std::vector<std::string> args) const;

    // A veth pair from here (local, with localCidr) to peer (remote, with remoteCidr when
    // given), both ends up.
    bool addVeth(const std::string& local, const std::string& localCidr,
                 const TestNetworkNamespace& peer, const std::string& remote,
                 const std::optional<std::string>& remoteCidr = std::nullopt) const;

    // Runs f on a thread that has entered the namespace and returns its result.
    template <class F>
    auto run(F&& f) const {
        using R = std::invoke_result_t<F&>;
        std::optional<R> result;
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                enter();
                result.emplace(f());
            } catch (...) {
                error = std::current_exception();
            }
        });
        worker.join();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }

  private:
    void enter() const;

    std::string name_;
    bool ok_ = false;
};

}  // namespace kx::test
