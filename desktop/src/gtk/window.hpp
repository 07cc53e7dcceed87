#pragma once
// The one window, "main": a GtkWindow holding the web view. Closing it only hides it; showing
// it again brings back the same page with its state.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace morvale::gtk {

// How long a quit gives WebKit's helpers to end: long enough for WebKit to write what the page
// stored last (it holds local storage writes for about half a second), short enough that a
// stuck helper never keeps a quit waiting.
inline constexpr auto kWebDataDeadline = std::chrono::seconds(3);

struct MainWindow {
    GtkWindow* window;
    WebKitWebView* view;
};

// The web context whose website data (local storage with the demo flag, caches) lives under
// the program's data directory, so that each data directory is a world of its own.
WebKitWebContext* create_web_context(const std::filesystem::path& data_directory);

// Creates the window (not yet shown) around a view of `context` using `content`. A view
// controlled by automation can be handed to a WebDriver session.
MainWindow create_main_window(WebKitWebContext* context, WebKitUserContentManager* content,
                              bool controlled_by_automation);

// Shows the window and gives it the focus. A page that was left blank, as its web process died
// again right after a reload, is loaded again first.
void present_window(const MainWindow& main);

// Ctrl+Q in the window calls on_quit: the quit of desktops that show no tray menu.
void add_quit_key(GtkWindow* window, std::function<void()> on_quit);

// The end of the window before the program exits: the window goes away at once, then the page
// and `context` (released here) are shut down and WebKit's helper processes are given a few
// seconds (kWebDataDeadline) to end, so that what the page stored just before the quit (the demo
// switch) is on disk. `main` is left empty.
void close_web_view(MainWindow& main, WebKitWebContext* context);

}  // namespace morvale::gtk
