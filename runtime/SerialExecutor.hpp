#pragma once
// SerialExecutor: an executor with a thread of its own, the home of an actor in the
// application. Destroying it runs what is already queued, then ends the thread. When the last
// owner lets go of it on its own thread (an actor released by its own last job), the thread
// finishes the queue on its own and exits.

#include <memory>
#include <string>
#include <thread>

#include "runtime/Executor.hpp"

namespace kx {

class SerialExecutor final : public Executor {
  public:
    // name: the thread's name as the system shows it (at most 15 characters are kept).
    explicit SerialExecutor(std::string name = "kx.serial");
    ~SerialExecutor() override;
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Job job) override;

  private:
    struct State;
    static void loop(Executor* identity, std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kx
