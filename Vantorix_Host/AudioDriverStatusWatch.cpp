#include "Vantorix_Host/AudioDriverStatusWatch.hpp"

#include <exception>
#include <string>

#include "runtime/RuntimeLog.hpp"

namespace kx {

AudioDriverStatusWatch::AudioDriverStatusWatch(Look look, BlockingWorkers& workers)
    : workers_(workers) {
    shared_->look = std::move(look);
}

AudioDriverStatus AudioDriverStatusWatch::current() {
    const AudioDriverStatus last = shared_->last.load();
    if (shared_->looking.exchange(true)) return last;
    try {
        workers_.start("driver-status", [shared = shared_] {
            try {
                shared->last.store(shared->look());
            } catch (const std::exception& error) {
                runtimeLog(std::string("microphone driver status not read: ") + error.what());
            }
            ++shared->ended;
            shared->looking.store(false);
        });
    } catch (const std::exception& error) {
        shared_->looking.store(false);
        runtimeLog(std::string("microphone driver status not read: ") + error.what());
    }
    return last;
}

AudioDriverStatus AudioDriverStatusWatch::lookNow() {
    const AudioDriverStatus found = shared_->look();
    shared_->last.store(found);
    return found;
}

}  // namespace kx
