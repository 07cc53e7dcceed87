#pragma once
// The tray icon (AppIndicator) with its two-item menu "open" ("Morvale") and "quit"
// ("Avsluta / Quit"), the tooltip "Morvale", and the default window icon as its image.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace morvale::gtk {

// on_item gets the activated item's id on the main thread. The icon image is written as a PNG
// into `icon_folder` (AppIndicator takes icons by file, not by pixels); without an icon the
// indicator has no image.
std::expected<void, std::string> create_tray(GdkPixbuf* icon,
                                             const std::filesystem::path& icon_folder,
                                             std::function<void(std::string_view id)> on_item);

}  // namespace morvale::gtk
