/*
 * Turns deadlines into posted callbacks on one thread. The loop takes due timers under mutex_,
 * posts them unlocked, then arms the timerfd and polls it together with an eventfd. New deadlines
 * and the destructor both wake the thread by writing that eventfd.
 */
#include "runtime/TimerService.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace kx {

namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void drainCounter(int fd) {
    std::uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

TimerService::TimerService(TimerClock clock)
    : clock_(clock), clockId_(clock == TimerClock::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC) {
    timerFd_ = ::timerfd_create(clockId_, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0) throwErrno("timerfd_create");
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        ::close(timerFd_);
        throwErrno("eventfd");
    }
    // Started last, because the loop uses both descriptors at once and a throw above must not
    // leave a thread running.
    thread_ = std::thread(&TimerService::loop, this);
    pthread_setname_np(thread_.native_handle(),
                       clock == TimerClock::continuous ? "timers-boot" : "timers");
}

TimerService::~TimerService() {
    {
        std::lock_guard lock(mutex_);
        // Set before the wake-up: a loop woken earlier could drain the eventfd, still read false
        // and sleep again, and the join would hang.
        stopping_ = true;
    }
    deadlinesChanged();
    thread_.join();
    ::close(timerFd_);
    ::close(wakeFd_);
}

std::int64_t TimerService::nowMs() const {
    timespec now{};
    ::clock_gettime(clockId_, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void TimerService::deadlinesChanged() {
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Arms the timerfd for the earliest deadline (an absolute time on the service's clock), then
// sleeps until it expires or the deadlines change. A deadline already reached is taken at
// once, never armed: a zero expiry would disarm the timer instead.
void TimerService::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::vector<Due> due = takeDue(nowMs());
        if (!due.empty()) {
            lock.unlock();
            post(std::move(due));
            lock.lock();
            continue;
        }
        // Stays zero when no timer is pending, which disarms the timerfd and leaves the eventfd
        // alone to end the poll.
        itimerspec expiry{};
        if (auto deadline = earliestDeadline()) {
            // A deadline of 12'345 ms becomes 12 s and 345'000'000 ns.
            expiry.it_value.tv_sec = static_cast<time_t>(*deadline / 1000);
            expiry.it_value.tv_nsec = static_cast<long>(*deadline % 1000) * 1'000'000;
        }
        ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &expiry, nullptr);
        // A change made between here and the poll is not lost: the eventfd stays readable until it
        // is drained.
        lock.unlock();
        pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0) {
            if (fds[0].revents & POLLIN) drainCounter(timerFd_);
            if (fds[1].revents & POLLIN) drainCounter(wakeFd_);
        }
        lock.lock();
    }
}

}  // namespace kx
