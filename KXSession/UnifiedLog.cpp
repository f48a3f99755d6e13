#include "KXSession/UnifiedLog.hpp"

#include <syslog.h>

#include <string>

namespace kx {
namespace {

class SyslogUnifiedLog final : public UnifiedLog {
  public:
    void write(std::string_view subsystem, std::string_view category,
               std::string_view line) override {
        // The text is an argument, never the format.
        const std::string text =
            std::string(subsystem) + "/" + std::string(category) + ": " + std::string(line);
        ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
    }
};

}  // namespace

UnifiedLog& systemUnifiedLog() {
    static SyslogUnifiedLog log;
    return log;
}

}  // namespace kx
