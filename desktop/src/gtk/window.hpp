#pragma once
// The one window, "main": a GtkWindow holding the web view. Closing it only hides it; showing
// it again brings back the same page with its state.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace morvale::gtk {

struct MainWindow {
    GtkWindow* window;
    WebKitWebView* view;
};

// Creates the window (not yet shown) around a view of `context` using `content`. A view
// controlled by automation can be handed to a WebDriver session.
MainWindow create_main_window(WebKitWebContext* context, WebKitUserContentManager* content,
                              bool controlled_by_automation);

// Shows the window and gives it the focus.
void present_window(GtkWindow* window);

}  // namespace morvale::gtk
