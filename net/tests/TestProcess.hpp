#pragma once
// What the tests read about this process: open descriptors and named threads.

#include <cstddef>
#include <string>

namespace kx::test {

std::size_t openDescriptorCount();
std::size_t threadsNamed(const std::string& name);

}  // namespace kx::test
