// Stored identity records come from files and keyring items that other programs can change.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/StoredDeviceKeyRecord.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto record = kx::StoredDeviceKeyRecord::decodeJSON(std::span(data, size));
        auto again = kx::StoredDeviceKeyRecord::decodeJSON(record.encodedJSON());
        if (!(again == record)) __builtin_trap();
    } catch (const kx::StoredDeviceKeyRecordError&) {
    }
    return 0;
}
