#pragma once
// Opens a web address with the desktop's handler (xdg-open), the address one argument of the
// program: no shell sees it. Only https and http addresses are handed on.

#include "Vantorix_Viewer/core/presentation/HostDownloadPage.hpp"

namespace kx {

class DesktopURLOpener final : public URLOpener {
  public:
    bool open(const std::string& url) override;
};

}  // namespace kx
