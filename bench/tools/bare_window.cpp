// The floor of a launch: a bare GTK 3 window holding a WebKitGTK web view that loads a tiny
// local page, and nothing else. When the page has been painted it writes "painted-us
// <wall-clock microseconds>" on standard error, stamped as the program's probe stamps its own
// paint (desktop/src/gtk/bench_probe.cpp): the start of the frame after the page's first.
// bench/launch.sh times the program's start to that line, beside the launch of the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><p>Bare window</p>
<script>
requestAnimationFrame(() => requestAnimationFrame((time) =>
  window.webkit.messageHandlers.painted.postMessage(
    `painted-us ${Math.round((performance.timeOrigin + time) * 1000)}`)));
</script></body></html>)html";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stderr, "%s\n", text);
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
