// The store's HTTP client on libcurl: one easy handle per client, so repeated requests reuse
// the connection to the local server. The explicit settings are the total time-out and no
// proxy: the server is on this machine, and a proxy the session's environment names may not
// reach it and must not see what it holds. Every other behaviour (headers, redirects,
// connection reuse) is libcurl's default.
#include "orvik/http.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace orvik {

namespace {

constexpr long kTotalTimeoutMs = 4000;

// A fault of the program, not of the user's data: the handle has a fixed configuration.
[[noreturn]] void fixed_configuration_failed() {
    std::fputs("fixed HTTP configuration\n", stderr);
    std::abort();
}

// curl_global_init is not guaranteed thread-safe on every build; a function-local static is.
void init_curl_once() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) fixed_configuration_failed();
}

struct BodyTarget {
    CURL* curl;
    std::string* body;
    std::size_t limit;
};

// Stops the transfer (curl then fails it) once the body would pass the limit: a server
// that is not ActivityWatch must not fill the memory. An announced length makes room once, so
// a big day's body is not copied again each time the string would have to grow; a length
// past the cap fails before any of it is read. No exception may unwind through libcurl's C
// frames: a body that cannot get its room stops the transfer the same way.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    auto& [curl, body, limit] = *static_cast<BodyTarget*>(target);
    const std::size_t bytes = size * count;
    try {
        if (body->empty()) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                    CURLE_OK &&
                announced >= 0) {
                if (static_cast<std::size_t>(announced) > limit) return 0;
                body->reserve(static_cast<std::size_t>(announced));
            }
        }
        if (bytes > limit - body->size()) return 0;
        body->append(data, bytes);
    } catch (const std::exception&) {
        return 0;
    }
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
    const std::string base;
    const std::size_t max_reply_bytes;

    Impl(std::string host, int port, std::size_t max_reply_bytes)
        : base("http://" + std::move(host) + ":" + std::to_string(port)),
          max_reply_bytes(max_reply_bytes) {
        init_curl_once();
        curl.reset(curl_easy_init());
        if (!curl) fixed_configuration_failed();
    }

    std::string escape(const std::string& text) {
        std::unique_ptr<char, CurlFree> escaped(
            curl_easy_escape(curl.get(), text.data(), static_cast<int>(text.size())));
        if (!escaped) fixed_configuration_failed();
        return std::string(escaped.get());
    }
};

HttpClient::HttpClient(std::string host, int port, std::size_t max_reply_bytes)
    : impl_(std::make_unique<Impl>(std::move(host), port, max_reply_bytes)) {}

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
    BodyTarget target{curl, &reply.body, impl_->max_reply_bytes};
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_PROXY, "") != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&target)) != CURLE_OK)
        fixed_configuration_failed();

    const CURLcode performed = curl_easy_perform(curl);
    // The handle keeps a pointer to the target; it must not outlive this call.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (performed != CURLE_OK) return fail(Err::activitywatch_offline);
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK)
        return fail(Err::activitywatch_offline);
    return reply;
}

std::string HttpClient::escape_segment(const std::string& segment) {
    return impl_->escape(segment);
}

}  // namespace orvik
