#pragma once
// Test helpers of the session module: a private scratch folder that HOME and the XDG folders
// point into, and a way to run an actor's task to its end on a manual executor.

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "runtime/ManualExecutor.hpp"
#include "runtime/Task.hpp"

namespace kx::test {

namespace fs = std::filesystem;

// A fresh folder with HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR inside it; restored and
// removed at the end.
class ScratchHome {
  public:
    ScratchHome() {
        std::string pattern = (fs::temp_directory_path() / "kx-session-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        for (auto [name, sub] : {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
                                 std::pair{"XDG_RUNTIME_DIR", "run"}, std::pair{"TMPDIR", "tmp"}}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            fs::create_directories(root_ / sub);
            ::chmod((root_ / sub).c_str(), 0700);
            ::setenv(name, (root_ / sub).c_str(), 1);
        }
    }
    ~ScratchHome() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const fs::path& root() const { return root_; }
    fs::path data() const { return root_ / "data"; }
    fs::path runtime() const { return root_ / "run"; }
    fs::path tmp() const { return root_ / "tmp"; }

  private:
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

namespace detail {
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <class T>
Task<> runInto(Task<T> task, Outcome<T>* out) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
}  // namespace detail

// Runs the task on the executor until it is done; returns its value or rethrows its error.
template <class T>
T runToEnd(ManualExecutor& executor, Task<T> task) {
    detail::Outcome<T> outcome;
    spawn(executor, detail::runInto(std::move(task), &outcome));
    executor.runReady();
    if (!outcome.done) std::abort();  // a task of these tests never waits on anything else
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

// The events of kind E among recorded variant events, in their order.
template <class E, class Events>
std::vector<E> eventsOfKind(const Events& events) {
    std::vector<E> out;
    for (const auto& e : events)
        if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
}

}  // namespace kx::test
