/*
 * Builds a GTK menu from kMenu and wires each item's activate signal to one shared handler, which
 * reads the item's id back from the widget's object data. It then creates an AppIndicator that
 * shows that menu. When an icon is given, the pixbuf is saved as a PNG in icon_folder, and the
 * indicator looks the image up there by name. If there is no icon or the save fails, the indicator
 * gets an empty icon name instead.
 */
#include "gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace morvale::gtk {

namespace {

constexpr const char* kIndicatorId = "morvale";
constexpr const char* kIconName = "morvale-tray";

struct MenuItem {
    const char* id;
    const char* text;
};
constexpr MenuItem kMenu[] = {{"open", "Morvale"}, {"quit", "Avsluta / Quit"}};

using ItemHandler = std::function<void(std::string_view)>;

}  // namespace

std::expected<void, std::string> create_tray(GdkPixbuf* icon,
                                             const std::filesystem::path& icon_folder,
                                             std::function<void(std::string_view id)> on_item) {
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) return std::unexpected(std::string("cannot create the tray menu"));
    // One heap copy serves every item's signal; it is connected without a destroy notify, so
    // nothing frees it.
    auto* handler = new ItemHandler(std::move(on_item));  // lives as long as the process
    for (const auto& entry : kMenu) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
        if (item == nullptr) {
            return std::unexpected(std::string("cannot create the tray menu item ") + entry.id);
        }
        // Only the pointer to kMenu's static string is stored, and it outlives every item, so no
        // free function is attached.
        g_object_set_data(G_OBJECT(item), "morvale-id", const_cast<char*>(entry.id));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(item), "morvale-id"));
                             (*static_cast<ItemHandler*>(data))(id);
                         }),
                         handler);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    bool has_image = false;
    if (icon != nullptr) {
        // The file name is kIconName plus .png, so the bare kIconName given to the indicator below
        // finds it inside icon_folder.
        const std::filesystem::path file = icon_folder / (std::string(kIconName) + ".png");
        // A failed save leaves has_image false, and the tray is still created, just without an
        // image.
        has_image = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
    }
    AppIndicator* indicator =
        has_image ? app_indicator_new_with_path(kIndicatorId, kIconName,
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                icon_folder.c_str())
                  : app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
    app_indicator_set_title(indicator, "Morvale");  // what tray hosts show as its tooltip
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

}  // namespace morvale::gtk
