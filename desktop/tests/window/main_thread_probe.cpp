// Preloaded into the program by the window tests (LD_PRELOAD). Once the program has begun to
// quit, it pauses after each turn of the main loop that the quit runs for WebKit's data, when
// the main context has no owner, so that a thread that asks to run something on the main loop
// in that time would take the context and run it itself. It reports on standard error each
// answer to the page and each save dialog made on any thread but the main one.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// WebKit's helper processes are started without it.
[[gnu::constructor]] void leave_children_alone() {
    unsetenv("LD_PRELOAD");
}

std::atomic<bool> quitting = false;

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void check_main_thread(const char* name) {
    if (syscall(SYS_gettid) != getpid()) {
        std::fprintf(stderr, "main thread probe: %s called off the main thread\n", name);
    }
}

}  // namespace

extern "C" {

void gtk_main_quit() {
    quitting = true;
    static const auto call = real<void (*)()>(__func__);
    call();
}

gboolean g_main_context_iteration(GMainContext* context, gboolean may_block) {
    static const auto call = real<gboolean (*)(GMainContext*, gboolean)>(__func__);
    const gboolean dispatched = call(context, may_block);
    if (quitting) usleep(100000);
    return dispatched;
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    check_main_thread(__func__);
    static const auto call = real<void (*)(WebKitScriptMessageReply*, JSCValue*)>(__func__);
    call(reply, value);
}

void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply,
                                                      const char* message) {
    check_main_thread(__func__);
    static const auto call = real<void (*)(WebKitScriptMessageReply*, const char*)>(__func__);
    call(reply, message);
}

GtkFileChooserNative* gtk_file_chooser_native_new(const gchar* title, GtkWindow* parent,
                                                  GtkFileChooserAction action,
                                                  const gchar* accept_label,
                                                  const gchar* cancel_label) {
    check_main_thread(__func__);
    static const auto call =
        real<GtkFileChooserNative* (*)(const gchar*, GtkWindow*, GtkFileChooserAction, const gchar*,
                                       const gchar*)>(__func__);
    return call(title, parent, action, accept_label, cancel_label);
}

}  // extern "C"
