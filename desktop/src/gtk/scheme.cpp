#include "gtk/scheme.hpp"

#include "gtk/assets.hpp"
#include "gtk/config.hpp"

namespace morvale::gtk {

namespace {

void respond(WebKitURISchemeRequest* request, const std::string& policy, int status,
             const char* mime, std::string body) {
    // The body is moved to the heap so the GBytes can point at its characters without a copy; the
    // free function deletes the string when the last reference to the bytes is dropped.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only this function's own references are dropped here, after the request has been finished
    // with the response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const std::string& policy = *static_cast<const std::string*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    // A bare origin with an empty path or just "/" is served as /index.html.
    if (path.empty() || path == "/") path = "/index.html";
    const PackedFile* file = find_packed_file(path);
    if (file == nullptr) {
        respond(request, policy, 404, "text/plain", "Not found");
        return;
    }
    auto body = unpack(*file);
    // A path that is packaged but cannot be unpacked answers 500, not 404, because the file does
    // exist in the package.
    if (!body) {
        respond(request, policy, 500, "text/plain", "Damaged packaged file");
        return;
    }
    respond(request, policy, 200, file->mime, std::move(*body));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::string content_security_policy) {
    // The scheme is the app's own packaged code, as trustworthy as a secure origin.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), kAppScheme);
    // The policy string is copied to the heap once and passed as user data to every serve call;
    // the destroy function deletes it when the registration goes away.
    webkit_web_context_register_uri_scheme(
        context, kAppScheme, serve, new std::string(std::move(content_security_policy)),
        [](gpointer data) { delete static_cast<std::string*>(data); });
}

}  // namespace morvale::gtk
