#pragma once
// The windowed host's save dialog: a file dialog that does not block the loop; its answer
// resumes the waiting task. Main thread.

#include "Vantorix_Host/HostPorts.hpp"

namespace kx {

class QtSaveLocationPicker final : public SaveLocationPicker {
  public:
    Task<std::optional<std::filesystem::path>> chooseSaveLocation(
        std::string title, std::string proposedName) override;
};

}  // namespace kx
