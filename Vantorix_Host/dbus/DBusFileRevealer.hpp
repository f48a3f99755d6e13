#pragma once
// DBusFileRevealer: shows a file in the desktop's file manager, selected, through
// org.freedesktop.FileManager1.ShowItems on the session bus (waits at most callTimeoutMs).
// Without such a service, the file's folder is opened with the desktop's default handler.

#include <functional>
#include <string>

#include "Vantorix_Host/HostPorts.hpp"

namespace kx {

class DBusFileRevealer final : public FileRevealer {
  public:
    static constexpr int callTimeoutMs = 3000;
    static constexpr std::string_view defaultService = "org.freedesktop.FileManager1";

    // Opens a folder's URI; true when a handler took it.
    using FolderOpener = std::function<bool(const std::string& folderURI)>;
    static bool openWithDefaultHandler(const std::string& folderURI);

    // `service` empty: the desktop's file manager.
    explicit DBusFileRevealer(std::string service = {},
                              FolderOpener openFolder = openWithDefaultHandler);
    void reveal(const std::filesystem::path& file) override;

  private:
    std::string service_;
    FolderOpener openFolder_;
};

}  // namespace kx
