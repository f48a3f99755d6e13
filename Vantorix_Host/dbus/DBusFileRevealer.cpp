/*
 * Turns a file path into a URI and asks the file-manager service on the session bus to show it;
 * when that call fails for whatever reason, the parent folder's URI goes to the folder opener
 * instead. Everything runs on the caller's thread, so reveal() can block for the call's timeout
 * before the fallback starts, and no result reaches its caller.
 */
#include "Vantorix_Host/dbus/DBusFileRevealer.hpp"

#include <gio/gio.h>

#include "runtime/RuntimeLog.hpp"

namespace kx {
namespace {

std::string fileURI(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return {};
    std::string out(uri);
    g_free(uri);
    return out;
}

bool showItems(const std::string& service, const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // The call consumes the floating argument tuple, and the tuple the builder, so neither is
    // freed here. No reply type is asked for: an answer of whatever shape counts as shown.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, service.c_str(), "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        DBusFileRevealer::callTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

bool DBusFileRevealer::openWithDefaultHandler(const std::string& folderURI) {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(folderURI.c_str(), nullptr, &error);
    if (!opened && error) runtimeLog(std::string("folder not opened: ") + error->message);
    g_clear_error(&error);
    return opened;
}

DBusFileRevealer::DBusFileRevealer(std::string service, FolderOpener openFolder)
    : service_(service.empty() ? std::string(defaultService) : std::move(service)),
      openFolder_(std::move(openFolder)) {}

void DBusFileRevealer::reveal(const std::filesystem::path& file) {
    const std::string uri = fileURI(file);
    if (uri.empty()) return;
    if (showItems(service_, uri)) return;
    const std::string folder = fileURI(file.parent_path());
    if (!folder.empty() && openFolder_) openFolder_(folder);
}

}  // namespace kx
