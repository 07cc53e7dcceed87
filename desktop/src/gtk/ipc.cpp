/*
 * Carries the page's command messages to the commands and their replies back. install injects the
 * start-up script that defines window.__MORVALE__.invoke and registers a handler that can reply.
 * receive checks the view's origin, reads the message with a nesting bound, keeps the WebKit reply
 * and its JS context under a fresh id in pending_, and posts the command to the worker pool. The
 * worker waits for the opened stores, routes the command, writes the reply text and hands it back
 * through an idle source, so answer completes the reply on the main thread and drops the kept
 * references.
 */
#include "gtk/ipc.hpp"

#include "commands/message.hpp"
#include "gtk/config.hpp"
#include "orvik/reply_text.hpp"

namespace morvale::gtk {

namespace {

constexpr const char* kHandlerName = "morvale";

// A reply crosses to the page as its JSON text and is read there: WebKit copies one string
// between its processes far faster than it walks a big snapshot's objects. The page sees a
// rejection as a string: the error object's JSON text or the shell's refusal.
constexpr const char* kStartupScript = R"js((() => {
  const channel = window.webkit.messageHandlers.morvale;
  window.__MORVALE__ = {
    invoke(command, args) {
      return channel.postMessage({ command, args }).then((text) => JSON.parse(text)).catch((error) => {
        throw error instanceof Error ? error.message : String(error);
      });
    },
  };
})();
)js";

bool from_own_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return false;
    std::string_view text(uri);
    return text.starts_with(kAppOrigin) && text.size() > kAppOrigin.size() &&
           text[kAppOrigin.size()] == '/';
}

// A refusal is already plain text and goes as it is; an error object goes as its JSON text.
std::string refusal_text(const CommandReply& reply) {
    return reply.value.is_string() ? reply.value.get<std::string>()
                                   : orvik::reply_text(reply.value);
}

}  // namespace

// The injected script and the policy's hash both come from this one string, so the hash names
// exactly the text injected.
const std::string& startup_script() {
    static const std::string script = kStartupScript;
    return script;
}

CommandChannel::CommandChannel(WebKitWebView* view, OpenedState state, SaveDialog dialog,
                               WorkerPool& pool)
    : view_(view), state_(std::move(state)), dialog_(std::move(dialog)), pool_(pool) {}

void CommandChannel::install(WebKitUserContentManager* manager, CommandChannel* channel) {
    const char* own_pages[] = {"app://morvale/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(startup_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::morvale",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         static_cast<CommandChannel*>(data)->receive(message, reply);
                         // TRUE tells WebKit the reply is given later; receive takes its own
                         // reference to it.
                         return TRUE;
                     }),
                     channel);
}

void CommandChannel::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    // A page outside the own origin is refused at once, and no id is spent.
    if (!from_own_origin(view_)) {
        webkit_script_message_reply_return_error_message(reply, "not allowed");
        return;
    }
    std::string command;
    Json args;
    // A message that is not an object, or has no text "command", leaves command empty and args
    // null, which route_command answers with its not-found refusal.
    if (jsc_value_is_object(message)) {
        char* text = jsc_value_to_json(message, 0);
        auto read = parse_message(text != nullptr ? text : "null");
        g_free(text);
        if (!read) {
            const std::string refusal = "a message must hold one JSON object: " + read.error();
            webkit_script_message_reply_return_error_message(reply, refusal.c_str());
            return;
        }
        Json& parsed = *read;
        if (parsed.is_object()) {
            auto name = parsed.find("command");
            if (name != parsed.end() && name->is_string()) command = name->get<std::string>();
            auto found = parsed.find("args");
            if (found != parsed.end()) args = std::move(*found);
        }
    }

    // The reply and its context stay referenced until answer runs; each message takes a new id
    // from next_id_, so two calls never share an entry.
    const std::uint64_t id = next_id_++;
    pending_[id] = {webkit_script_message_reply_ref(reply),
                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};

    pool_.post([this, id, command = std::move(command), args = std::move(args)] {
        CommandReply result;
        try {
            // get() blocks this worker until the stores are opened; a null state means opening
            // failed, and every call then answers storage.
            const std::shared_ptr<AppState>& state = state_.get();
            result = state ? route_command(command, args, dialog_, *state)
                           : result_to_ipc(orvik::fail(orvik::Err::storage));
        } catch (...) {
            result = result_to_ipc(orvik::fail(orvik::Err::storage));
        }
        // The text is written here, off the main thread, which only hands it over.
        struct Answer {
            CommandChannel* channel;
            std::uint64_t id;
            bool ok;
            std::string text;
        };
        // A success goes as the value's JSON text, which the page parses; a failure's text becomes
        // the rejection's message.
        std::string text = result.ok ? orvik::reply_text(result.value) : refusal_text(result);
        // Always through the loop (never g_main_context_invoke, which runs the function on this
        // thread whenever the main context has no owner, as between the turns of the loop that
        // a quit runs): the page is answered on the main thread only.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* answer = static_cast<Answer*>(data);
                answer->channel->answer(answer->id, answer->ok, answer->text);
                return G_SOURCE_REMOVE;
            },
            new Answer{this, id, result.ok, std::move(text)},
            [](gpointer data) { delete static_cast<Answer*>(data); });
    });
}

// An id no longer pending is ignored. The entry is copied out and erased before the reply is
// given, and the reply and context references taken in receive are released after it.
void CommandChannel::answer(std::uint64_t id, bool ok, const std::string& text) {
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    Pending call = found->second;
    pending_.erase(found);

    if (ok) {
        // The text is made a string in the sender's own JS context, and the start-up script parses
        // it.
        JSCValue* value = jsc_value_new_string(call.context, text.c_str());
        webkit_script_message_reply_return_value(call.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(call.reply, text.c_str());
    }
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
}

}  // namespace morvale::gtk
