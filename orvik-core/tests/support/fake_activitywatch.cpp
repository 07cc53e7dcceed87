#include "fake_activitywatch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <date/date.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 20ms;

std::string percent_decode(std::string text) {
    int length = 0;
    char* decoded =
        curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (!decoded) throw std::runtime_error("percent_decode");
    std::string result(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return result;
}

// application/x-www-form-urlencoded: '+' is a space; a literal '+' arrives as %2B.
std::string form_decode(std::string text) {
    std::replace(text.begin(), text.end(), '+', ' ');
    return percent_decode(std::move(text));
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.emplace_back(text.substr(from, at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

FakeRequest parse_target(std::string target) {
    FakeRequest request;
    request.target = target;
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    for (std::string& segment : split(path, '/'))
        if (!segment.empty()) request.segments.push_back(percent_decode(segment));
    if (question != std::string::npos) {
        for (const std::string& pair : split(std::string_view(target).substr(question + 1), '&')) {
            if (pair.empty()) continue;
            const std::size_t equals = pair.find('=');
            request.query.emplace_back(
                form_decode(pair.substr(0, equals)),
                equals == std::string::npos ? std::string() : form_decode(pair.substr(equals + 1)));
        }
    }
    return request;
}

// The instants a client sends: RFC 3339 with "Z" or a numeric offset.
std::optional<Instant> parse_query_instant(const std::string& text) {
    std::istringstream in(text);
    date::sys_time<std::chrono::nanoseconds> t;
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        in >> date::parse("%FT%T", t);
        if (in.fail() || in.get() != 'Z' || in.peek() != std::char_traits<char>::eof())
            return std::nullopt;
    } else {
        in >> date::parse("%FT%T%Ez", t);
        if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    }
    return Instant(t.time_since_epoch());
}

// Written by hand rather than through a stream: the benchmarks ask for 50,000 at a time.
std::string format_timestamp(Instant t, TimestampStyle style) {
    const auto midnight = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{midnight};
    const long long nanos = (t - midnight).count();
    const long long secs = nanos / 1'000'000'000, fraction = nanos % 1'000'000'000;
    char text[64];
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month()),
                   day = static_cast<unsigned>(date.day());
    if (style == TimestampStyle::offset_millis)
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld+00:00", year,
                      month, day, secs / 3600, secs / 60 % 60, secs % 60, fraction / 1'000'000);
    else
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ", year, month,
                      day, secs / 3600, secs / 60 % 60, secs % 60, fraction);
    return text;
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

FakeReply json_reply(int status, const Json& body) {
    return FakeReply{status, body.dump(), 0ms, false};
}

FakeReply message_reply(int status, const std::string& message) {
    return json_reply(status, Json{{"message", message}});
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

bool FakeRequest::is_events_of(std::string_view bucket_id) const {
    return segments.size() == 5 && segments[0] == "api" && segments[1] == "0" &&
           segments[2] == "buckets" && segments[3] == bucket_id && segments[4] == "events";
}

std::optional<std::string> FakeRequest::param(std::string_view key) const {
    for (const auto& [k, v] : query)
        if (k == key) return v;
    return std::nullopt;
}

FakeReply stalled_reply() {
    return FakeReply{200, "[]", 6000ms, false};
}

struct FakeActivityWatch::Impl {
    mutable std::mutex mutex;  // guards everything below it but the sockets and threads
    std::optional<std::string> hostname = "fake-host";
    TimestampStyle style = TimestampStyle::offset_millis;
    // An event with its id and data already written out: answers are built by concatenation.
    struct StoredEvent {
        FakeEvent event;
        std::string id_text;
        std::string data_text;
        std::string millis_text, nanos_text;  // the timestamp in both spellings
        std::string duration_text;
    };
    struct StoredBucket {
        std::string id, type, hostname;
        std::vector<StoredEvent> events;  // newest first
    };
    std::vector<StoredBucket> buckets;
    Override override_reply;
    std::vector<FakeRequest> log;

    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex connections_mutex;  // guards connections
    std::vector<std::thread> connections;

    StoredBucket* find_bucket(const std::string& id) {
        for (StoredBucket& bucket : buckets)
            if (bucket.id == id) return &bucket;
        return nullptr;
    }

    static void add(StoredBucket& bucket, std::vector<FakeEvent> events) {
        for (FakeEvent& event : events) {
            StoredEvent stored{event,
                               event.id.dump(),
                               event.data.dump(),
                               format_timestamp(event.timestamp, TimestampStyle::offset_millis),
                               format_timestamp(event.timestamp, TimestampStyle::zulu_nanos),
                               Json(event.duration).dump()};
            bucket.events.push_back(std::move(stored));
        }
        std::stable_sort(bucket.events.begin(), bucket.events.end(),
                         [](const StoredEvent& a, const StoredEvent& b) {
                             return a.event.timestamp > b.event.timestamp;
                         });
    }

    FakeReply answer(const FakeRequest& request) {
        Override hook;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            hook = override_reply;
        }
        if (hook)
            if (std::optional<FakeReply> replaced = hook(request)) return *replaced;

        std::lock_guard lock(mutex);
        const auto& s = request.segments;
        if (s.size() < 3 || s[0] != "api" || s[1] != "0") return message_reply(404, "Not Found");
        if (s.size() == 3 && s[2] == "info") {
            Json info = {
                {"version", "v0.13.2"}, {"device_id", "0b8d1f2e-fake"}, {"testing", false}};
            if (hostname) info["hostname"] = *hostname;
            return json_reply(200, info);
        }
        if (s.size() == 3 && s[2] == "buckets") {
            Json listing = Json::object();
            for (const StoredBucket& bucket : buckets)
                listing[bucket.id] = {{"id", bucket.id},
                                      {"type", bucket.type},
                                      {"client", "aw-watcher-fake"},
                                      {"hostname", bucket.hostname},
                                      {"created", "2025-01-01T00:00:00.000000+00:00"},
                                      {"data", Json::object()}};
            return json_reply(200, listing);
        }
        if (s.size() == 5 && s[2] == "buckets" && s[4] == "events") {
            const StoredBucket* bucket = find_bucket(s[3]);
            if (!bucket) return message_reply(404, "There's no bucket named " + s[3]);
            return events_reply(*bucket, request);
        }
        return message_reply(404, "Not Found");
    }

    FakeReply events_reply(const StoredBucket& bucket, const FakeRequest& request) const {
        std::optional<Instant> start, end;
        long long limit = -1;
        if (auto text = request.param("start")) {
            start = parse_query_instant(*text);
            if (!start) return message_reply(400, "Invalid start: " + *text);
        }
        if (auto text = request.param("end")) {
            end = parse_query_instant(*text);
            if (!end) return message_reply(400, "Invalid end: " + *text);
        }
        if (auto text = request.param("limit")) {
            char* rest = nullptr;
            limit = std::strtoll(text->c_str(), &rest, 10);
            if (text->empty() || *rest != '\0') return message_reply(400, "Invalid limit");
        }

        std::string body = "[";
        long long count = 0;
        body.reserve(bucket.events.size() * 128);
        for (const StoredEvent& stored : bucket.events) {
            const FakeEvent& event = stored.event;
            if (limit >= 0 && count >= limit) break;
            Instant from = event.timestamp;
            // Nonsense durations (tests feed them on purpose) go out as they are, unclipped.
            const bool sane = std::isfinite(event.duration) && std::abs(event.duration) < 1e9;
            const auto length = sane ? std::chrono::duration_cast<Instant::duration>(
                                           std::chrono::duration<double>(event.duration))
                                     : Instant::duration::zero();
            Instant to = from + length;
            if (start && to < *start) continue;
            if (end && from > *end) continue;
            if (start && from < *start) from = *start;
            if (end && to > *end) to = *end;
            const bool whole = !sane || (from == event.timestamp && to == event.timestamp + length);
            if (count > 0) body += ',';
            body += R"({"id":)";
            body += stored.id_text;
            body += R"(,"timestamp":")";
            if (from == event.timestamp)
                body +=
                    style == TimestampStyle::offset_millis ? stored.millis_text : stored.nanos_text;
            else
                body += format_timestamp(from, style);
            body += R"(","duration":)";
            body += whole ? stored.duration_text
                          : Json(std::chrono::duration<double>(to - from).count()).dump();
            body += R"(,"data":)";
            body += stored.data_text;
            body += '}';
            ++count;
        }
        body += ']';
        return FakeReply{200, std::move(body), 0ms, false};
    }

    // Waits until the client hangs up, the server stops or the time passes.
    bool wait_while_connected(int fd, std::chrono::milliseconds how_long) {
        const auto until = std::chrono::steady_clock::now() + how_long;
        while (!stopping && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kPollStep.count())) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) return false;
            }
        }
        return !stopping;
    }

    void send_reply(int fd, const FakeReply& reply, bool& keep_open) {
        if (reply.stall.count() > 0 && !wait_while_connected(fd, reply.stall)) {
            keep_open = false;
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\n\r\n";
        if (reply.truncated) {
            send_all(fd, head + reply.body.substr(0, reply.body.size() / 2));
            keep_open = false;
            return;
        }
        if (!send_all(fd, head + reply.body)) keep_open = false;
    }

    void serve(int fd) {
        std::string buffer;
        bool keep_open = true;
        while (keep_open && !stopping) {
            const std::size_t head_end = buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
                if (ready < 0) break;
                if (ready == 0) continue;
                char chunk[8192];
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            const std::string head = buffer.substr(0, head_end);
            buffer.erase(0, head_end + 4);
            const std::size_t line_end = head.find("\r\n");
            const std::vector<std::string> words = split(head.substr(0, line_end), ' ');
            if (words.size() != 3) break;
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.find("\r\nconnection: close") != std::string::npos) keep_open = false;
            // GET carries no body; anything announced is skipped.
            if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                std::size_t length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
                while (buffer.size() < length && !stopping) {
                    char chunk[8192];
                    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                    if (got <= 0) return close_fd(fd);
                    buffer.append(chunk, static_cast<std::size_t>(got));
                }
                buffer.erase(0, std::min(length, buffer.size()));
            }
            FakeReply reply;
            try {
                reply = words[0] == "GET" ? answer(parse_target(words[1]))
                                          : message_reply(405, "Method Not Allowed");
            } catch (const std::exception& error) {
                reply = FakeReply{500, error.what(), 0ms, false};
            }
            send_reply(fd, reply, keep_open);
        }
        close_fd(fd);
    }

    static void close_fd(int fd) { ::close(fd); }

    void accept_loop() {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(kPollStep.count())) <= 0) continue;
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(connections_mutex);
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }
};

FakeActivityWatch::FakeActivityWatch() : impl_(std::make_unique<Impl>()) {
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0) throw std::runtime_error("socket");
    const int yes = 1;
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listen_fd, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t size = sizeof address;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &size);
    impl_->port = ntohs(address.sin_port);
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeActivityWatch::~FakeActivityWatch() {
    impl_->stopping = true;
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    std::lock_guard lock(impl_->connections_mutex);
    for (std::thread& connection : impl_->connections) connection.join();
}

int FakeActivityWatch::port() const {
    return impl_->port;
}

void FakeActivityWatch::set_hostname(std::optional<std::string> hostname) {
    std::lock_guard lock(impl_->mutex);
    impl_->hostname = std::move(hostname);
}

void FakeActivityWatch::set_timestamp_style(TimestampStyle style) {
    std::lock_guard lock(impl_->mutex);
    impl_->style = style;
}

void FakeActivityWatch::add_bucket(FakeBucket bucket) {
    std::lock_guard lock(impl_->mutex);
    Impl::StoredBucket stored{bucket.id, bucket.type, bucket.hostname, {}};
    Impl::add(stored, std::move(bucket.events));
    if (Impl::StoredBucket* existing = impl_->find_bucket(stored.id))
        *existing = std::move(stored);
    else
        impl_->buckets.push_back(std::move(stored));
}

void FakeActivityWatch::add_events(const std::string& bucket_id, std::vector<FakeEvent> events) {
    std::lock_guard lock(impl_->mutex);
    Impl::StoredBucket* bucket = impl_->find_bucket(bucket_id);
    if (!bucket) throw std::invalid_argument("no such fake bucket: " + bucket_id);
    Impl::add(*bucket, std::move(events));
}

void FakeActivityWatch::clear_buckets() {
    std::lock_guard lock(impl_->mutex);
    impl_->buckets.clear();
}

void FakeActivityWatch::set_override(Override override_reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->override_reply = std::move(override_reply);
}

std::vector<FakeRequest> FakeActivityWatch::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

void FakeActivityWatch::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

}  // namespace orvik::testing
