#include "gtk/window.hpp"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>

#include "gtk/config.hpp"

namespace morvale::gtk {

namespace {

// Long enough for WebKit to write what the page stored last (it holds local storage writes
// for about half a second), short enough that a stuck helper never keeps a quit waiting.
constexpr auto kWebDataDeadline = std::chrono::seconds(3);
constexpr guint kPollMs = 20;

// Whether any thread of this process still has a child: WebKit's web and network processes.
bool has_child_processes() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool any = false;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        int pid = 0;
        if (children >> pid) {
            any = true;
            break;
        }
    }
    closedir(tasks);
    return any;
}

gboolean hide_on_close(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;  // the window is never destroyed
}

}  // namespace

WebKitWebContext* create_web_context(const std::filesystem::path& data_directory) {
    const std::string data = (data_directory / "webkit").string();
    const std::string cache = (data_directory / "webkit-cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);  // the context holds it
    return context;
}

MainWindow create_main_window(WebKitWebContext* context, WebKitUserContentManager* content,
                              bool controlled_by_automation) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    gtk_widget_set_size_request(window, kWindowMinWidth, kWindowMinHeight);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    g_signal_connect(window, "delete-event", G_CALLBACK(hide_on_close), nullptr);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", controlled_by_automation, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    return {GTK_WINDOW(window), view};
}

void close_web_view(MainWindow& main, WebKitWebContext* context) {
    GtkWidget* window = GTK_WIDGET(main.window);
    main = {};  // handlers still running in the loop below find no window to show
    if (window != nullptr) gtk_widget_destroy(window);
    g_object_unref(context);

    // WebKit's helpers end once they have written their data; the main loop carries the
    // messages that tell them to.
    const auto deadline = std::chrono::steady_clock::now() + kWebDataDeadline;
    bool done = false;
    auto check = [&] {
        done = !has_child_processes() || std::chrono::steady_clock::now() >= deadline;
    };
    guint poll = g_timeout_add(
        kPollMs,
        +[](gpointer data) -> gboolean {
            (*static_cast<decltype(check)*>(data))();
            return G_SOURCE_CONTINUE;
        },
        &check);
    check();
    while (!done) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(poll);
}

void present_window(GtkWindow* window) {
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
}

}  // namespace morvale::gtk

