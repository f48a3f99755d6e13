/*
 * Hands the source text to L10n as the key and ignores the plural count; a null text gives a null
 * string.
 */
#include "Vantorix_Host/ui/L10nTranslator.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

QString L10nTranslator::translate(const char*, const char* sourceText, const char*, int) const {
    if (sourceText == nullptr) return {};
    return QString::fromStdString(L10n::localized(sourceText));
}

}  // namespace kx
