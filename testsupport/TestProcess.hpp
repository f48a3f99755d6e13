#pragma once
// What the tests read about this process: open descriptors and threads, all of them or by name.

#include <cstddef>
#include <functional>
#include <string>

namespace kx::test {

std::size_t openDescriptorCount();
std::size_t threadCount();
std::size_t threadsNamed(const std::string& name);
// The threads of that name once they have left: a joined thread can still be listed for a
// moment, as the kernel wakes the joiner before it takes the thread's entry away. Waits up to
// about 5 s for none.
std::size_t threadsNamedOnceGone(const std::string& name);
// What `read` gives once it has held still for half a second (at most 10 s): objects that
// earlier tests released may stop their threads a little later, which would shift a baseline.
std::size_t settledCount(const std::function<std::size_t()>& read);

}  // namespace kx::test
