#include "gtk/app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands/sync_loop.hpp"
#include "commands/worker_pool.hpp"
#include "gtk/assets.hpp"
#include "gtk/bench_probe.hpp"
#include "gtk/config.hpp"
#include "gtk/ipc.hpp"
#include "gtk/painting.hpp"
#include "gtk/save_dialog.hpp"
#include "gtk/scheme.hpp"
#include "gtk/single_instance.hpp"
#include "gtk/tray.hpp"
#include "gtk/window.hpp"

namespace morvale::gtk {

namespace {

struct Options {
    bool automation = false;
};

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--test-automation") options.automation = true;
    }
    return options;
}

int launch_failure(const std::string& error) {
    std::fprintf(stderr, "could not launch Morvale: %s\n", error.c_str());
    return 101;
}

// The ending the tray's "quit" asks for. Nothing is shut down on purpose: the stores need no
// closing step, and a background import pass or a waiting dialog must not hold up the exit.
[[noreturn]] void exit_program(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// A later copy waits this long for a quitting copy to end: the quit's own wait for WebKit's
// helpers, and a few seconds more for a busy machine.
constexpr auto kHandoverPatience = kWebDataDeadline + std::chrono::seconds(3);

struct Shell {
    MainWindow main{};
    InstanceGuard instance{};
};

// A copy started from now on must not hand over to this one, and no dialog may open on the
// window: it is about to go.
void quit(Shell& shell) {
    stop_answering_second_instances(shell.instance);
    stop_save_dialogs();
    gtk_main_quit();
}

void on_menu_event(Shell& shell, std::string_view id) {
    if (id == "open") {
        if (shell.main.window != nullptr) present_window(shell.main);
    } else if (id == "quit") {
        quit(shell);
    }
}

void on_second_instance(Shell& shell) {
    if (shell.main.window != nullptr) present_window(shell.main);
}

[[noreturn]] void start_up_failed(const std::string& error) {
    std::fprintf(stderr, "Morvale failed to start: %s\n", error.c_str());
    exit_program(1);
}

// Opens the stores on a thread of its own, started as soon as the display is known to work:
// a big store's opening (its purge reads every entry) then runs while WebKit starts, its web
// process launches and the page loads, instead of before the page's first request can be
// answered. The page's requests wait on their workers until `opened` is ready. The same thread
// then runs the background import. A store that cannot be opened ends the program from the
// main loop, with the same report whether the page has loaded by then or not.
void open_stores_in_background(std::filesystem::path directory,
                               std::promise<std::shared_ptr<AppState>>& opened) {
    std::thread([directory = std::move(directory), &opened] {
        auto state = open_stores(directory);
        if (!state) {
            g_idle_add_full(
                G_PRIORITY_HIGH,
                [](gpointer text) -> gboolean {
                    start_up_failed(*static_cast<std::string*>(text));
                },
                new std::string(std::move(state.error())), nullptr);
            opened.set_value(nullptr);
            return;
        }
        opened.set_value(*state);
        sync_loop(*state);
    }).detach();
}

// WebDriver sessions get the one window's view; ending the session closes it, which ends the
// program.
void allow_automation(WebKitWebContext* context, Shell& shell) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, kProductName);
            webkit_application_info_set_version(info, 0, 1, 0);
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            g_signal_connect(session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                                 return static_cast<WebKitWebView*>(view);
                             }),
                             data);
        }),
        shell.main.view);
    g_signal_connect(shell.main.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         quit(*static_cast<Shell*>(data));
                     }),
                     &shell);
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_directory() {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') {
        return std::unexpected(std::string("no per-user data folder is known"));
    }
    std::filesystem::path resolved = std::filesystem::path(base) / kAppId;
    if (const char* chosen = std::getenv("MORVALE_DATA_DIR")) return std::filesystem::path(chosen);
    return resolved;
}

int app_main(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    choose_painting();  // while this is the only thread

    // Before anything else: a second copy must not open a store or a window.
    auto guard = claim_single_instance(kAppId, kHandoverPatience);
    if (!guard) return launch_failure(guard.error());
    if (!*guard) return 0;

    if (!gtk_init_check(&argc, &argv)) return launch_failure("cannot open the display");
    g_set_application_name(kProductName);

    // Read first: the web view's own data lives under it too.
    auto directory = data_directory();
    if (!directory) {
        std::fprintf(stderr, "Morvale failed to start: %s\n", directory.error().c_str());
        return 1;
    }
    static std::promise<std::shared_ptr<AppState>> opened;
    open_stores_in_background(*directory, opened);

    GdkPixbuf* icon = gdk_pixbuf_new_from_data(kDefaultIcon, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                               kIconSize, kIconSize * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    WebKitWebContext* context = create_web_context(*directory);
    register_app_scheme(context, content_security_policy(startup_script()));
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    static Shell shell;  // reached from GTK callbacks until the process ends
    shell.instance = std::move(**guard);
    shell.main = create_main_window(context, content, options.automation);
    if (options.automation) allow_automation(context, shell);
    add_quit_key(shell.main.window, [] { quit(shell); });

    static WorkerPool pool;
    static CommandChannel channel(shell.main.view, opened.get_future().share(),
                                  native_save_dialog(shell.main.window), pool);
    CommandChannel::install(content, &channel);
    if (bench_probe_requested()) install_bench_probe(content);

    watch_second_instances(shell.instance, [] { on_second_instance(shell); });
    webkit_web_view_load_uri(shell.main.view, kStartPage);
    auto tray = create_tray(icon, shell.instance.folder,
                            [](std::string_view id) { on_menu_event(shell, id); });
    if (!tray) start_up_failed(tray.error());
    present_window(shell.main);
    gtk_main();
    close_web_view(shell.main, context);
    exit_program(0);
}

}  // namespace morvale::gtk
