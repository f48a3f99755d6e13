// An arbitrary translation text against a fixed key: formatting never reads past its
// arguments, and a text whose placeholders differ from the key's is never the one used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Vantorix_Host/L10n.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<L10nArgument> arguments{std::string("名字"), std::int64_t{-7}, 2.5};
    (void)L10n::formatText(text, "de", arguments);
    (void)L10n::formatText(text, "en", {});
    constexpr std::string_view key = "%@ 的 %d 个文件 %.1f%%";
    if (L10n::samePlaceholders(key, text) != L10n::samePlaceholders(text, key)) std::abort();
    if (!L10n::samePlaceholders(text, text) && L10n::samePlaceholders(key, text)) std::abort();
    return 0;
}
