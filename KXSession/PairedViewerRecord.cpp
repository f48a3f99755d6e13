#include "KXSession/PairedViewerRecord.hpp"

#include "protocol/RecordHash.hpp"

std::size_t std::hash<kx::PairedViewerRecord>::operator()(
    const kx::PairedViewerRecord& r) const noexcept {
    return kx::json::hashValue(r);
}
