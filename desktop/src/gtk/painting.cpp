/*
 * Looks under /dev/dri for an entry whose name starts with renderD and, when none is found, sets
 * WebKit's CPU painting variable before any thread starts.
 */
#include "gtk/painting.hpp"

#include <glib.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace morvale::gtk {

namespace {

bool has_render_node() {
    std::error_code error;
    // A missing or unreadable folder sets error, which ends the loop and counts as no render node.
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

void choose_painting() {
    if (!has_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace morvale::gtk
