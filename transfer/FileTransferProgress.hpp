#pragma once
// FileTransferProgress: how far one transfer has come, in either direction.

#include <cstdint>
#include <string>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct FileTransferProgress {
    std::string tid;
    std::string fileName;
    FileDirection direction{};
    std::uint64_t bytesTransferred = 0;
    std::uint64_t totalBytes = 0;

    // bytesTransferred / totalBytes capped at 1, and 1 for an empty file.
    double fractionCompleted() const {
        if (totalBytes == 0) return 1.0;
        const double fraction =
            static_cast<double>(bytesTransferred) / static_cast<double>(totalBytes);
        return fraction > 1.0 ? 1.0 : fraction;
    }
    bool operator==(const FileTransferProgress&) const = default;
};

// What the receiver does when the final name is taken.
enum class FileConflictPolicy { autoRename, overwrite, fail };

}  // namespace kx
