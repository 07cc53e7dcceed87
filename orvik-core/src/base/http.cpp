// The store's HTTP client on libcurl: one easy handle per client, so repeated requests reuse
// the connection to the local server. The only explicit setting is the total time-out; every
// other behaviour (headers, redirects, connection reuse) is libcurl's default.
#include "orvik/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace orvik {

namespace {

constexpr long kTotalTimeoutMs = 4000;

// A fault of the program, not of the user's data: the handle has a fixed configuration.
[[noreturn]] void fixed_configuration_failed() {
    std::fputs("fixed HTTP configuration\n", stderr);
    std::abort();
}

// Stops the transfer (curl then fails it) once the body would pass kMaxReplyBytes: a server
// that is not ActivityWatch must not fill the memory.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (bytes > kMaxReplyBytes - body->size()) return 0;
    body->append(data, bytes);
    return bytes;
}

// libcurl is loaded when a client first needs its handle, not when the program starts. Linked
// to the program, it and what it brings along (OpenSSL, GnuTLS, LDAP, SSH) cost every launch
// about 10 ms of symbol binding before the window can even be made; loaded when a store opens it
// took 15 to 20 ms of the opening, beside WebKit's own start on the main thread. Most launches
// send their first request long after the window is up. The name is libcurl's ABI, unchanged
// since 2006.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_escape) easy_escape;
    decltype(&curl_free) free;
};

template <class Function>
void bind_symbol(void* library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(dlsym(library, name));
    if (target == nullptr) fixed_configuration_failed();
}

// Loaded and globally initialised once, before the first handle (curl_global_init is not
// guaranteed thread-safe on every build; a function-local static is).
const CurlApi& curl_api() {
    static const CurlApi api = [] {
        void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) fixed_configuration_failed();
        CurlApi loaded{};
        bind_symbol(library, "curl_global_init", loaded.global_init);
        bind_symbol(library, "curl_easy_init", loaded.easy_init);
        bind_symbol(library, "curl_easy_cleanup", loaded.easy_cleanup);
        bind_symbol(library, "curl_easy_setopt", loaded.easy_setopt);
        bind_symbol(library, "curl_easy_perform", loaded.easy_perform);
        bind_symbol(library, "curl_easy_getinfo", loaded.easy_getinfo);
        bind_symbol(library, "curl_easy_escape", loaded.easy_escape);
        bind_symbol(library, "curl_free", loaded.free);
        if (loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fixed_configuration_failed();
        return loaded;
    }();
    return api;
}

struct CurlFree {
    void operator()(char* text) const { curl_api().free(text); }
};

}  // namespace

struct HttpClient::Impl {
    struct Cleanup {
        void operator()(CURL* curl) const { curl_api().easy_cleanup(curl); }
    };
    std::unique_ptr<CURL, Cleanup> curl;  // made by handle() on first use
    std::string base;

    CURL* handle() {
        if (!curl) {
            curl.reset(curl_api().easy_init());
            if (!curl) fixed_configuration_failed();
        }
        return curl.get();
    }

    std::string escape(const std::string& text) {
        std::unique_ptr<char, CurlFree> escaped(
            curl_api().easy_escape(handle(), text.data(), static_cast<int>(text.size())));
        if (!escaped) fixed_configuration_failed();
        return std::string(escaped.get());
    }
};

HttpClient::HttpClient(std::string host, int port) : impl_(std::make_unique<Impl>()) {
    impl_->base = "http://" + host + ":" + std::to_string(port);
}

HttpClient::~HttpClient() = default;

Result<HttpReply> HttpClient::get(const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& query) {
    std::string url = impl_->base + path;
    char separator = '?';
    for (const auto& [key, value] : query) {
        url += separator;
        url += impl_->escape(key);
        url += '=';
        url += impl_->escape(value);
        separator = '&';
    }

    HttpReply reply;
    CURL* curl = impl_->handle();
    const CurlApi& api = curl_api();
    // Through a pointer the option's argument is not type-checked: each one is spelt in the
    // type libcurl reads for it (a long, a callback, a pointer).
    if (api.easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) != CURLE_OK ||
        api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body) != CURLE_OK ||
        api.easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&reply.body)) != CURLE_OK)
        fixed_configuration_failed();

    const CURLcode performed = api.easy_perform(curl);
    // The handle keeps a pointer to the body; it must not outlive this call.
    api.easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (performed != CURLE_OK) return fail(Err::activitywatch_offline);
    if (api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK)
        return fail(Err::activitywatch_offline);
    return reply;
}

std::string HttpClient::escape_segment(const std::string& segment) {
    return impl_->escape(segment);
}

}  // namespace orvik
