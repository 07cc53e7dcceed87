/*
 * Builds the page's content-security policy: scripts come only from the page's own origin plus the
 * one inline start-up script named by its SHA-256 hash, and connections go only to the ipc: scheme
 * and the IPC origin.
 */
#include "gtk/config.hpp"

#include <glib.h>

#include <array>
#include <memory>

namespace morvale::gtk {

namespace {

// WebKit's script messages use no URL, so nothing answers at this origin; it stands where the
// policy keeps the command transport's loopback origin.
constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

}  // namespace

std::string inline_script_hash(std::string_view script) {
    std::array<guint8, 32> digest{};
    gsize length = digest.size();
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                               g_checksum_free);
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    // GLib reads length as the buffer's room on entry, 32 here, and sets it to the digest's byte
    // count.
    g_checksum_get_digest(sum.get(), digest.data(), &length);
    std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), length),
                                                     g_free);
    return "'sha256-" + std::string(base64.get()) + "'";
}

std::string content_security_policy(std::string_view startup_script) {
    std::string policy =
        "default-src 'self'; script-src 'self' " + inline_script_hash(startup_script) +
        "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; connect-src ipc:";
    // The space keeps ipc: and the IPC origin as two sources of connect-src.
    policy += ' ';
    policy += kIpcOrigin;
    policy += "; font-src 'self' data:; object-src 'none'; base-uri 'self'; frame-src 'none'";
    return policy;
}

}  // namespace morvale::gtk
