// The floor of a launch: a bare GTK 3 window holding a WebKitGTK web view that loads a tiny
// local page, and nothing else. When the page has been painted (two animation frames after it
// ran) it writes "painted-us <wall-clock microseconds>" on standard error; bench/launch.sh
// times the program's start to that line, beside the launch of the real program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><p>Bare window</p>
<script>
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.painted.postMessage(1)));
</script></body></html>)html";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "painted-us %lld\n", static_cast<long long>(g_get_real_time()));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
