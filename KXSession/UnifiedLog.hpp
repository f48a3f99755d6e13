#pragma once
// UnifiedLog: the system log that diagnostics lines also go to. On Linux the backend is
// syslog(3) (the journal where one runs); tests hand in a recording fake.

#include <string_view>

namespace kx {

class UnifiedLog {
  public:
    virtual ~UnifiedLog() = default;
    // One line of a subsystem ("com.vantorix.session") and category ("diag"), default level.
    // The line must already be free of secrets and control characters.
    virtual void write(std::string_view subsystem, std::string_view category,
                       std::string_view line) = 0;
};

// The process's syslog backend: facility user, level notice, "<subsystem>/<category>: line".
UnifiedLog& systemUnifiedLog();

}  // namespace kx
