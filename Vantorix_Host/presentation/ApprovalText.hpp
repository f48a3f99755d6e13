#pragma once
// The texts of the connection-approval window.

#include <optional>
#include <string>

#include "Vantorix_Host/HostTypes.hpp"

namespace kx {

struct ApprovalText {
    std::string title;
    std::string request;                       // who asks for which access
    std::optional<std::string> downgradeNote;  // control asked, view granted
    bool operator==(const ApprovalText&) const = default;
};

// In the interface language; the viewer's name is an argument, never part of the format.
ApprovalText approvalText(const PendingConnectionApproval& approval);

}  // namespace kx
