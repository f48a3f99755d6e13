#include "KXSession/PairedHostRecord.hpp"

#include "protocol/RecordHash.hpp"

std::size_t std::hash<kx::PairedHostRecord>::operator()(
    const kx::PairedHostRecord& r) const noexcept {
    return kx::json::hashValue(r);
}
