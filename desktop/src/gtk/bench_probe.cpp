#include "gtk/bench_probe.hpp"

#include <cstdio>
#include <cstdlib>

namespace morvale::gtk {

namespace {

constexpr const char* kHandlerName = "benchProbe";

// The page stamps its marks with the wall-clock time in microseconds. The paint mark is the
// start of the frame after the first one that holds the Day page's body (the time that every
// animation frame callback of that frame is given), as the bare window of the benchmark takes
// its own: by then the frame holding the body has been drawn, and the stamp leaves out what
// the page does in the later frame. Vue writes the body in one task, so the observer sees it
// whole.
constexpr const char* kProbeScript = R"js((() => {
  const probe = window.webkit.messageHandlers.benchProbe;
  const microseconds = (time) => Math.round((performance.timeOrigin + time) * 1000);
  const now = () => microseconds(performance.now());
  const channel = window.__MORVALE__;
  const invoke = channel.invoke;
  let asked = false;
  channel.invoke = (command, args) => {
    const reply = invoke(command, args);
    if (!asked && command === 'request' && args && args.action === 'snapshot') {
      asked = true;
      reply.then(() => probe.postMessage(`first-snapshot-us ${now()} demo=${args.demo ? 1 : 0}`),
                 () => {});
    }
    return reply;
  };
  new MutationObserver((records, observer) => {
    if (!document.querySelector('.day-columns, .onboarding-card')) return;
    observer.disconnect();
    const rows = document.querySelectorAll('.timeline-row').length;
    requestAnimationFrame(() => requestAnimationFrame((time) =>
      probe.postMessage(`rows-painted-us ${microseconds(time)} rows=${rows}`)));
  }).observe(document, { childList: true, subtree: true });
})();
)js";

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stderr, "%s\n", text);
    g_free(text);
}

}  // namespace

bool bench_probe_requested() {
    static const bool requested = [] {
        const char* value = std::getenv("MORVALE_BENCH_PROBE");
        return value != nullptr && *value != '\0';
    }();
    return requested;
}

void install_bench_probe(WebKitUserContentManager* manager) {
    const char* own_pages[] = {"app://morvale/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-received::benchProbe", G_CALLBACK(on_mark), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
}

}  // namespace morvale::gtk
