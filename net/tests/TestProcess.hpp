#pragma once
// What the tests read about this process: open descriptors and named threads.

#include <cstddef>
#include <string>

namespace kx::test {

std::size_t openDescriptorCount();
std::size_t threadsNamed(const std::string& name);
// The threads of that name once they have left: a joined thread can still be listed for a
// moment, as the kernel wakes the joiner before it takes the thread's entry away. Waits up to
// about 5 s for none.
std::size_t threadsNamedOnceGone(const std::string& name);

}  // namespace kx::test
