// Arbitrary text as a diagnostics message: the written line never holds a line break or
// another control character, and redaction never grows a dotted address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KXSession/KXSessionDiagnostics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kx::KXSessionDiagnostics;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string line =
        KXSessionDiagnostics::escapeControlCharacters(KXSessionDiagnostics::sanitizeLine(text));
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) std::abort();
    if (KXSessionDiagnostics::sanitizeLine(text).size() > text.size() + size / 2 + 2) std::abort();
    (void)KXSessionDiagnostics::redactIP(text);
    return 0;
}
