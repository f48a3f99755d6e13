#include "KXSession/PairedViewerRecord.hpp"

#include "KXSession/RecordHash.hpp"

std::size_t std::hash<kx::PairedViewerRecord>::operator()(
    const kx::PairedViewerRecord& r) const noexcept {
    return kx::detail::hashFields(r.deviceId, r.name, r.platform, r.publicKeyX963, r.access,
                                  r.confirmEachTime, r.pairedAtMs, r.lastConnectedAtMs);
}
