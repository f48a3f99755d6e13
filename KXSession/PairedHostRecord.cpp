#include "KXSession/PairedHostRecord.hpp"

#include "KXSession/RecordHash.hpp"

std::size_t std::hash<kx::PairedHostRecord>::operator()(
    const kx::PairedHostRecord& r) const noexcept {
    return kx::detail::hashFields(r.deviceId, r.name, r.model, r.publicKeyX963, r.serverURL,
                                  r.access, r.confirmEachTime, r.favorite, r.pairedAtMs,
                                  r.lastUsedAtMs, r.lastKnownStatus, r.lastKnownPermissions);
}
