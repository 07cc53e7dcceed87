#pragma once
// The page's command channel: the start-up script defines window.__MORVALE__.invoke, which
// posts {command, args} to a script-message handler that answers with a reply. Each call gets
// an id on the main thread; its body runs on the worker pool and its answer comes back to the
// main thread, where the call with that id is answered (JSC values are touched there only).
// A successful reply is sent as its JSON text, which the start-up script reads.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "commands/worker_pool.hpp"

namespace morvale::gtk {

// The script the shell injects before any page script runs.
const std::string& startup_script();

class CommandChannel {
  public:
    // The stores, once they are open: null when they could not be (the program is ending).
    using OpenedState = std::shared_future<std::shared_ptr<AppState>>;

    // Answers only calls made by a page of the app's own origin shown in `view`. Each call's
    // body waits on its worker until `state` is ready, so the page may ask before the stores
    // are open.
    CommandChannel(WebKitWebView* view, OpenedState state, SaveDialog dialog, WorkerPool& pool);
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // Installs the start-up script and the message handler on the content manager.
    static void install(WebKitUserContentManager* manager, CommandChannel* channel);

  private:
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    void receive(JSCValue* message, WebKitScriptMessageReply* reply);
    // `text`: the reply's JSON text when `ok`, else the rejection's text.
    void answer(std::uint64_t id, bool ok, const std::string& text);

    WebKitWebView* view_;
    OpenedState state_;
    SaveDialog dialog_;
    WorkerPool& pool_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Pending> pending_;  // main thread only
};

}  // namespace morvale::gtk
