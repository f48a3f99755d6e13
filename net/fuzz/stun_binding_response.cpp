// Arbitrary datagrams as STUN Binding responses; the transaction id is the datagram's own, so
// that inputs reach the attribute walk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/STUNCodec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    if (size >= 20) (void)kx::STUNCodec::parseBindingResponse(datagram, datagram.subspan(8, 12));
    (void)kx::STUNCodec::bindingRequestTransactionId(datagram);
    return 0;
}
