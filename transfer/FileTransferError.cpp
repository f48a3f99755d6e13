/*
 * Turns the current errno into a thrown FileTransferError naming the failed operation.
 */
#include "transfer/FileTransferError.hpp"

#include <cerrno>

namespace kx {

void throwSystemError(std::string_view operation) {
    // Read first, because building the string could change errno.
    const int code = errno;
    throw FileTransferError(filetransfer::SystemError{std::string(operation), code});
}

}  // namespace kx
