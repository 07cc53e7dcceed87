#include "gtk/window.hpp"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "gtk/config.hpp"

namespace morvale::gtk {

namespace {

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

// A page whose web process dies again this soon after it was loaded anew would only die again:
// it is left as it is instead of being reloaded for ever.
constexpr auto kReloadGuard = std::chrono::seconds(10);

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "ran out of memory";
        default:
            return "was ended";
    }
}

// When the page was last loaded anew after its web process died, or after it was left blank;
// and whether it was left blank, as its web process died again too soon after that.
std::optional<std::chrono::steady_clock::time_point> last_reload;
bool page_left_blank = false;

// The stores live in this process, so nothing is lost with the page's process: a new one loads
// the page, which asks for its snapshot as at any start.
void reload_after_termination(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                              gpointer) {
    const auto now = std::chrono::steady_clock::now();
    if (last_reload && now - *last_reload < kReloadGuard) {
        std::fprintf(stderr,
                     "Morvale: the page's web process %s again within %lld seconds of being "
                     "reloaded; the page is not reloaded again\n",
                     termination_text(reason), static_cast<long long>(kReloadGuard.count()));
        page_left_blank = true;
        return;
    }
    last_reload = now;
    std::fprintf(stderr, "Morvale: the page's web process %s; the page is loaded again\n",
                 termination_text(reason));
    webkit_web_view_reload(view);
}

gboolean hide_on_close(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;  // the window is never destroyed
}

// Where the processor paints (no graphics device), every frame WebKit composites costs tens of
// milliseconds. An overlay scrollbar fades in and out over about three seconds after every
// pointer move on a page taller than the window, each step a whole frame: seconds of processor
// time per move. A classic scrollbar is drawn once and stays.
void keep_scrollbars_still() {
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
}

// What is left to composite, a caret blinking or a hover changing under a dialog's blurred
// backdrop, then redraws only the part of the frame that changed instead of all of it.
void redraw_only_what_changed(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature),
                      "UseDamagingInformationForCompositing") == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            break;
        }
    }
    webkit_feature_list_unref(features);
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

    keep_scrollbars_still();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", controlled_by_automation, nullptr));
    redraw_only_what_changed(webkit_web_view_get_settings(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_termination), nullptr);
    return {GTK_WINDOW(window), view};
}

void close_web_view(MainWindow& main, WebKitWebContext* context) {
    GtkWidget* window = GTK_WIDGET(main.window);
    // The web process ends with the page now, and that must not load the page again.
    if (main.view != nullptr) {
        g_signal_handlers_disconnect_by_func(
            main.view, reinterpret_cast<gpointer>(reload_after_termination), nullptr);
    }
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

void present_window(const MainWindow& main) {
    // A user who asks for the window wants the page, so a page left blank is tried once more;
    // the guard then holds as after any reload.
    if (page_left_blank) {
        page_left_blank = false;
        last_reload = std::chrono::steady_clock::now();
        std::fprintf(stderr,
                     "Morvale: the window is shown again; its blank page is loaded again\n");
        webkit_web_view_reload(main.view);
    }
    gtk_widget_show_all(GTK_WIDGET(main.window));
    gtk_window_present(main.window);
}

void add_quit_key(GtkWindow* window, std::function<void()> on_quit) {
    // An accelerator of the window is looked up before the key reaches the page, so the key
    // quits also while a field or a dialog of the page has the focus.
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_accel_group_connect(
        keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
        g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                      gpointer quit) -> gboolean {
                           (*static_cast<std::function<void()>*>(quit))();
                           return TRUE;
                       }),
                       new std::function<void()>(std::move(on_quit)), [](gpointer quit, GClosure*) {
                           delete static_cast<std::function<void()>*>(quit);
                       }));
    gtk_window_add_accel_group(window, keys);
    g_object_unref(keys);  // the window holds it
}

}  // namespace morvale::gtk
