// The store's HTTP client on libcurl: one easy handle per client, so repeated requests reuse
// the connection to the local server. The only explicit setting is the total time-out; every
// other behaviour (headers, redirects, connection reuse) is libcurl's default.
#include "orvik/http.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

struct HttpClient::Impl {
    struct Cleanup {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    std::unique_ptr<CURL, Cleanup> curl;
    std::string base;

    std::string escape(const std::string& text) const {
        std::unique_ptr<char, CurlFree> escaped(
            curl_easy_escape(curl.get(), text.data(), static_cast<int>(text.size())));
        if (!escaped) fixed_configuration_failed();
        return std::string(escaped.get());
    }
};

HttpClient::HttpClient(std::string host, int port) : impl_(std::make_unique<Impl>()) {
    // curl_global_init is not guaranteed thread-safe on every build; do it once, first.
    static std::once_flag global_init;
    std::call_once(global_init, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fixed_configuration_failed();
    });
    impl_->curl.reset(curl_easy_init());
    if (!impl_->curl) fixed_configuration_failed();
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
    CURL* curl = impl_->curl.get();
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body) != CURLE_OK)
        fixed_configuration_failed();

    const CURLcode performed = curl_easy_perform(curl);
    // The handle keeps a pointer to the body; it must not outlive this call.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (performed != CURLE_OK) return fail(Err::activitywatch_offline);
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK)
        return fail(Err::activitywatch_offline);
    return reply;
}

std::string HttpClient::escape_segment(const std::string& segment) {
    return impl_->escape(segment);
}

}  // namespace orvik
