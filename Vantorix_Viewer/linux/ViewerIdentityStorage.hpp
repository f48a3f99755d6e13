#pragma once
// The viewer's identity on this machine: the key in the Secret Service (service
// "com.torvanelquist.hostviewer.identity", each call bounded), the fallback file
// "host-viewer-identity.json" (0600) in the viewer folder, resolved with the host's rules on a
// worker thread so that a slow or locked keyring never holds the main loop.

#include <filesystem>

#include "Vantorix_Viewer/core/ViewerStartup.hpp"

namespace kx::ViewerIdentityStorage {

ViewerStartup::IdentityAttempt keyringAttempt(const std::filesystem::path& viewerFolder);

}  // namespace kx::ViewerIdentityStorage
