#pragma once
// The blocking HTTP client of one store, for the local ActivityWatch server. Its explicit
// settings are a total time-out of 4 seconds per request and no proxy, whatever the
// environment says. Not thread-safe; used under the shell's one lock.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvik/error.hpp"

namespace orvik {

// The most a reply body may hold: 1,300 bytes an event for a day at the event limit, many times
// what a real day takes. Past it the request fails like one that got no answer.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;

struct HttpReply {
    long status = 0;
    std::string body;
};

class HttpClient {
public:
    // Requests go to http://host:port; nothing is sent until get() is called. Tests may hold
    // the bodies to a smaller size than kMaxReplyBytes.
    HttpClient(std::string host, int port, std::size_t max_reply_bytes = kMaxReplyBytes);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET base + path with the form-encoded query (keys in the given order). A reply with any
    // status is a value; no answer at all (refused, timed out) or a body larger than the
    // client's limit is "activitywatch_offline".
    Result<HttpReply> get(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& query = {});

    // Percent-encodes one path segment (a bucket id may hold "/" or spaces).
    std::string escape_segment(const std::string& segment);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik
