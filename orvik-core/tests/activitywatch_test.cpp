/*
 * Checks the import side against a local test server: the HTTP client's requests, size limits,
 * time-out and proxy handling; read_events, which turns a reply body into Events; event_span's
 * duration rules; and list_buckets, fetch_day_events and fetch_latest_event built on them. Fixture
 * tests start a FakeActivityWatch and point an HttpClient at its port. They either fill the server
 * with buckets and events or, through set_override, make it answer every request with one scripted
 * FakeReply. Most table tests loop over named cases and attach the name to each assertion. Nearly
 * every failure provoked is expected as "activitywatch_offline"; only the event-count limit gives
 * "too_many_events".
 */
#include "import/activitywatch.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "fake_activitywatch.hpp"
#include "import/body_reader.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::FakeActivityWatch;
using testing::FakeBucket;
using testing::FakeEvent;
using testing::FakeReply;
using testing::FakeRequest;
using testing::BodyStyle;
using testing::TimestampStyle;

// value() on a result that holds no instant throws, so a mistyped literal ends the test at once
// instead of lending it a default instant.
Instant at(std::string_view text) {
    return parse_instant(text).value();
}

// A port on which nothing listens: bound once, then released.
int closed_port() {
    // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reports
    // which one. The socket is never put into listen and is closed at once, so a connection to
    // that port is refused, which is what the offline cases need.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // sin_port is in network byte order; ntohs turns it into the number the HttpClient constructor
    // takes.
    return ntohs(address.sin_port);
}

// A port that takes connections and never answers, counting those made to it.
class CountingListener {
  public:
    // SOCK_NONBLOCK makes accept fail at once when no connection is queued instead of waiting,
    // which is what lets connections() drain the queue and return.
    CountingListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // With a backlog of 16 the kernel completes connections without any accept call, so a
        // client that connects here goes on as if connected, and the connection waits in the queue
        // to be counted.
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~CountingListener() { ::close(fd_); }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    int port() const { return port_; }
    // The connections made so far; the kernel queues each before the client goes on.
    int connections() {
        // Accepts until the queue is empty, closing and counting each connection; the first accept
        // that fails ends the loop, and the count keeps growing across calls.
        while (true) {
            const int accepted = ::accept(fd_, nullptr, nullptr);
            if (accepted < 0) return connections_;
            ::close(accepted);
            ++connections_;
        }
    }

  private:
    // Owned descriptor, closed in the destructor; copying is deleted so no two objects ever close
    // the same one.
    int fd_;
    int port_ = 0;
    int connections_ = 0;
};

// Environment variables set (or, with none, unset) for one scope, then put back as they were.
class ScopedEnvironment {
  public:
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Each name's earlier value is read before it is overwritten, so the destructor can put back
    // exactly what the process had.
    explicit ScopedEnvironment(const Values& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            // getenv gives null for a variable that is not set; that is saved as nullopt, so the
            // destructor unsets it again instead of leaving it set to an empty text.
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            put(name, value);
        }
    }
    // Runs the saved pairs in the order they were recorded, setting or unsetting each as it was
    // before the constructor ran.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) put(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // setenv's last argument of 1 replaces a value already there; nullopt removes the variable
    // altogether.
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    Values saved_;
};

// A 200 reply carrying the given body, with the third and fourth fields at 0ms and false as in
// every plain reply here; the cases that cut the connection set the fourth to true.
FakeReply body_reply(std::string body) {
    return FakeReply{200, std::move(body), 0ms, false};
}

// server is declared before http on purpose: members are built in declaration order, and http's
// initializer asks the running server for its port.
class ActivityWatchTest : public ::testing::Test {
  protected:
    FakeActivityWatch server;
    HttpClient http{"127.0.0.1", server.port()};

    // Every request gets this body instead of the server's own answer.
    void answer_everything_with(FakeReply reply) {
        // The lambda holds its own copy of reply, so the override stays valid after the caller's
        // argument is gone.
        server.set_override([reply](const FakeRequest&) { return reply; });
    }
};

// --- the HTTP client ---------------------------------------------------------------------

TEST_F(ActivityWatchTest, SendsPathAndFormEncodedQueryInOrder) {
    // escape_segment lets "a/b c+d" travel as one path segment: the server splits the path into
    // five segments, with the slash, space and plus back in place after decoding. The query pairs
    // arrive in the order they were given.
    ASSERT_TRUE(http.get("/api/0/buckets/" + http.escape_segment("a/b c+d") + "/events",
                         {{"start", "2025-02-28T23:00:00+00:00"}, {"end", "x y"}, {"limit", "1"}}));
    const FakeRequest request = server.requests().at(0);
    EXPECT_EQ(request.segments,
              (std::vector<std::string>{"api", "0", "buckets", "a/b c+d", "events"}));
    EXPECT_EQ(request.query,
              (std::vector<std::pair<std::string, std::string>>{
                  {"start", "2025-02-28T23:00:00+00:00"}, {"end", "x y"}, {"limit", "1"}}));
    // The ':' and '+' of an instant travel percent-encoded, so no server reads '+' as a space.
    EXPECT_NE(request.target.find("start=2025-02-28T23%3A00%3A00%2B00%3A00&end="),
              std::string::npos);
}

// Any HTTP status, 503 included, is a reply the caller can inspect; only a transport failure, such
// as a refused connection, is an error, and it reads as "activitywatch_offline".
TEST_F(ActivityWatchTest, AnyStatusIsAReplyAndNoAnswerIsOffline) {
    answer_everything_with(FakeReply{503, "down", 0ms, false});
    const auto reply = http.get("/api/0/info");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "down");

    HttpClient nobody("127.0.0.1", closed_port());
    EXPECT_EQ(nobody.get("/api/0/info").error().error_code, "activitywatch_offline");
}

TEST_F(ActivityWatchTest, TruncatedBodyIsOffline) {
    // The last field set to true makes the server cut the body short, which the client reports as
    // offline rather than handing back a partial body.
    answer_everything_with(FakeReply{200, R"({"hostname":"studio","version":"v0.13"})", 0ms, true});
    EXPECT_EQ(http.get("/api/0/info").error().error_code, "activitywatch_offline");
    // The handle recovers for the next request.
    server.set_override(nullptr);
    EXPECT_TRUE(http.get("/api/0/info"));
}

// Whatever listens on the port, the client holds at most its limit of the answer, whether the
// server announces a longer body or just goes on sending. A small limit shows the rule on every
// road; the real one refuses a body announced one byte past it before reading any of it.
// Reading a whole 64 MiB body is left out: on a busy machine the new memory alone can take
// most of the four-second time-out, and the rule it would show is the small limit's.
TEST_F(ActivityWatchTest, BodiesPastTheSizeLimitAreNotRead) {
    // The third constructor argument is the client's limit on a reply body, in bytes.
    constexpr std::size_t kSmall = 4096;
    HttpClient small{"127.0.0.1", server.port(), kSmall};
    // For each case, which client asks, the exact body size, whether the reply announces its
    // length, and whether the client is expected to hand the body back.
    struct Case {
        HttpClient& client;
        std::size_t size;
        bool announced;
        bool read;
    };
    // Sizes at the limit are read and one byte past it are refused, whether the length is
    // announced or not. The default client refuses kMaxReplyBytes + 1 and 2^40 bytes when they are
    // announced.
    for (const Case& c : {
             Case{small, kSmall, true, true},
             Case{small, kSmall + 1, true, false},
             Case{small, kSmall, false, true},
             Case{small, kSmall + 1, false, false},
             Case{small, 64 * kSmall, false, false},
             Case{http, kMaxReplyBytes + 1, true, false},
             Case{http, std::size_t{1} << 40, true, false},
         }) {
        SCOPED_TRACE(::testing::Message() << c.size << (c.announced ? " announced" : ""));
        FakeReply reply = body_reply("[]");
        // "[]" is two bytes, so size - 2 trailing spaces give a body of exactly size bytes: for
        // kSmall + 1 that is 4,095 spaces and 4,097 bytes, one past the limit.
        reply.trailing_spaces = c.size - 2;
        reply.unannounced_length = !c.announced;
        answer_everything_with(reply);
        const auto got = c.client.get("/api/0/info");
        if (c.read) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->body.size(), c.size);
            // Every byte after "[]" must be a space, so the body came through whole and unchanged,
            // not only at the right length.
            EXPECT_EQ(got->body.find_first_not_of(' ', 2), std::string::npos);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().error_code, "activitywatch_offline");
        }
    }
    // Once the server answers normally again, both clients must still work after their refused
    // bodies.
    server.set_override(nullptr);
    EXPECT_TRUE(small.get("/api/0/info"));
    EXPECT_TRUE(http.get("/api/0/info"));
}

// A body the client cannot make room for (announced larger than any memory, with no cap to
// refuse it first) ends the request like a body past the cap, and the handle serves the next
// request.
TEST_F(ActivityWatchTest, BodyWithoutRoomIsOfflineAndTheNextRequestWorks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the program on a failed allocation instead of throwing";
#endif
    // A limit of the largest size_t leaves no cap to refuse the body, so only the client's failure
    // to make room for it can end the request.
    HttpClient uncapped{"127.0.0.1", server.port(), std::numeric_limits<std::size_t>::max()};
    FakeReply reply = body_reply("[]");
    // With "[]" the announced body is 2^62 bytes in all, more than any allocation can give.
    reply.trailing_spaces = (std::size_t{1} << 62) - 2;
    answer_everything_with(reply);
    const auto got = uncapped.get("/api/0/info");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().error_code, "activitywatch_offline");
    server.set_override(nullptr);
    EXPECT_TRUE(uncapped.get("/api/0/info"));
}

// Many desktops set a proxy for the whole session; ActivityWatch is on this machine, and what
// it holds must not leave it.
TEST_F(ActivityWatchTest, NeverGoesThroughAProxyFromTheEnvironment) {
    // The listener poses as the proxy named by every proxy variable. no_proxy is unset so loopback
    // is not exempt through it, and any connection sent toward the proxy is counted, even one
    // never accepted.
    CountingListener proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    const ScopedEnvironment environment({{"http_proxy", proxy_url},
                                         {"HTTP_PROXY", proxy_url},
                                         {"ALL_PROXY", proxy_url},
                                         {"all_proxy", proxy_url},
                                         {"no_proxy", std::nullopt},
                                         {"NO_PROXY", std::nullopt}});
    EXPECT_TRUE(http.get("/api/0/info"));
    EXPECT_TRUE(http.get("/api/0/buckets/"));
    // Both requests must reach the server itself, and the proxy must see none.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ActivityWatchTest, StalledServerTimesOutAfterFourSeconds) {
    answer_everything_with(testing::stalled_reply());
    // steady_clock is used because it cannot jump with changes to the wall clock, so the measured
    // wait is the client's own.
    const auto began = std::chrono::steady_clock::now();
    const auto reply = http.get("/api/0/info");
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "activitywatch_offline");
    // The window from 3.9 s to 5.5 s brackets the four-second time-out, with slack on both sides
    // for timer grain and a slow machine.
    EXPECT_GE(waited, 3900ms);
    EXPECT_LT(waited, 5500ms);
}

// --- the event reader ---------------------------------------------------------------------

TEST(ReadEventsTest, ReadsAnyIdAndDataAndIgnoresOtherKeys) {
    // An id keeps its JSON text: the string "x" keeps its quotes and null becomes "null". The
    // +01:00 offset is applied, so 09:00:00.250+01:00 reads as 08:00:00.250Z. An integer duration
    // 7 reads as 7.0, data given as an array yields no app, the "extra" key is ignored, and
    // whitespace around an empty array is accepted.
    const auto events = read_events(
        R"([{"id":"x","timestamp":"2025-03-02T09:00:00.250+01:00","duration":1.5,"data":{"app":"A"},"extra":1},
            {"id":null,"timestamp":"2025-03-02T08:00:00.000000001Z","duration":7,"data":[1]}])");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].id, R"("x")");
    EXPECT_EQ((*events)[0].timestamp, at("2025-03-02T08:00:00.250Z"));
    EXPECT_EQ((*events)[0].duration, 1.5);
    EXPECT_EQ((*events)[0].data.app, "A");
    EXPECT_EQ((*events)[0].data.title, std::nullopt);
    EXPECT_EQ((*events)[1].id, "null");
    EXPECT_EQ((*events)[1].timestamp, at("2025-03-02T08:00:00.000000001Z"));
    EXPECT_EQ((*events)[1].duration, 7.0);
    EXPECT_EQ((*events)[1].data.app, std::nullopt);
    EXPECT_TRUE(read_events(" [] \n")->empty());
}

// A key is its unescaped text, however it is spelt.
TEST(ReadEventsTest, KeysSpeltWithEscapesAreTheSameKeys) {
    const auto events = read_events(
        R"([{"\u0069d":7,"timest\u0061mp":"2025-03-02T08:00:00Z","duration":2,"d\u0061ta":{"\u0061pp":"A","title":"T"}}])");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->front().id, "7");
    EXPECT_EQ(events->front().data.app, "A");
    EXPECT_EQ(events->front().data.title, "T");
    EXPECT_FALSE(read_events(
        R"([{"id":1,"\u0069d":2,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])"));
}

// The id's text goes into every imported entry's id, so it must be exactly the compact text
// it always was: nlohmann's, keys sorted and the last of a repeated key kept.
TEST(ReadEventsTest, IdTextIsTheCompactTextOfTheValue) {
    // Each id is compared with nlohmann's compact dump of the same text: whitespace dropped,
    // object keys sorted and the last of a repeated key kept. So " 42 \n" gives "42", and the
    // object with two "b" keys gives {"a":[true,null,"x"],"b":2}.
    const std::vector<std::string> ids = {
        "4711", "0", " 42 \n", "-12", "123456789012345678", "1234567890123456789",
        "-9223372036854775808", "18446744073709551615", R"("aw \"7\"\n\u0001é/")", "1.5",
        "1e2", "3.14159265358979323846264338", "1234567890123456789012345e-20", "1.000000000000000000",
        "1.00000000000000000", "-0", "true", "null", R"({"b":1,"a":[true,null,"x"],"b":2})", "[]", "{}",
        R"([1.5, -0, 1e2, 18446744073709551615, -9223372036854775808, )"
        R"(1.000000000000000000, "\u0001é"])",
        R"({"x": {"y": [{}, []]}, "\u00e9\"": "\\", "a": {}})"};
    for (const std::string& id : ids) {
        const auto events = read_events(R"([{"id":)" + id +
                                        R"(,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])");
        ASSERT_TRUE(events) << id;
        EXPECT_EQ(events->front().id, Json::parse(id).dump()) << id;
    }
    // nlohmann would round an integer beyond 64 bits to a double and refuses a number beyond a
    // double's range; their text stays exact, inside an array or an object too.
    const std::string d310(310, '9'), d400 = "1" + std::string(399, '0');
    // Each pair is an id text and the exact text expected back. Surrounding whitespace goes and
    // containers are compacted, but each out-of-range number keeps its digits, and the last case
    // still sorts keys and keeps only the final "b".
    const std::vector<std::pair<std::string, std::string>> exact = {
        {"18446744073709551616", "18446744073709551616"},
        {"-18446744073709551615", "-18446744073709551615"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"123456789012345678901234567890 ", "123456789012345678901234567890"},
        {d400, d400},
        {"-" + d310 + "\n", "-" + d310},
        {"1e400", "1e400"},
        {"-1.5E+400", "-1.5E+400"},
        {"[18446744073709551616]", "[18446744073709551616]"},
        {"[18446744073709551616, 1.5, " + d400 + " ]", "[18446744073709551616,1.5," + d400 + "]"},
        {R"({"b": [1e400, -)" + d310 + R"(], "a": {"c": )" + d400 + R"(}, "b": [-1e400]})",
         R"({"a":{"c":)" + d400 + R"(},"b":[-1e400]})"},
    };
    for (const auto& [id, text] : exact) {
        const auto events = read_events(R"([{"id":)" + id +
                                        R"(,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])");
        ASSERT_TRUE(events) << id;
        EXPECT_EQ(events->front().id, text) << id;
    }
}

// A duration is the double nearest to its number, however many digits it is written with.
TEST(ReadEventsTest, DurationIsTheNearestDouble) {
    // Durations from plain integers to hundreds of digits, subnormal magnitudes, -0.0 and
    // exponents far past any double must all land on the same double nlohmann picks for the same
    // text.
    for (const std::string duration :
         {"7", "1.0891580074403442", "18446744073709551615", "2.50000000000000000000001",
          "1234567890123456789012345e-20", "0.000000000000000000000000000001", "-0.0",
          "0e99999999999999999999999",
          // Around the length at which simdjson's on-demand number loses a float's value: 19
          // digits with a point, 20 without, leading zeros apart.
          "1234.567890123456789", "1200.000000000000000", "-1.000000000000000000",
          "123456789012345678", "0.1234567890123456789", "0.01234567890123456789",
          "12345678901234567890e-10", "1234567890123456789e-10", "0.0000123456789012345678",
          "1.234567890123456789e-310", "12345678901234567890123456789.5e-400",
          // Integers beyond 64 bits, which simdjson refuses.
          "18446744073709551616", "-9223372036854775809", "123456789012345678901234567890"}) {
        const auto events = read_events(R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":)" +
                                        duration + R"(,"data":{}}])");
        ASSERT_TRUE(events) << duration;
        // nlohmann's parse of the same text serves as the reference double; it reads an integer
        // past 64 bits as a double too.
        const double expected = Json::parse(duration).get<double>();
        // memcmp compares the bit patterns, so -0.0 must stay negative zero and an exact match is
        // required where == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&events->front().duration, &expected, sizeof expected), 0)
            << duration << " read as " << events->front().duration;
    }
}

TEST(ReadEventsTest, DataGivesItsTextMembersOnly) {
    struct Case {
        std::string data;
        EventData read;
    };
    const std::vector<Case> cases = {
        {R"({"app":"a","title":"t","status":"not-afk","url":"u"})", {"a", "t", "not-afk"}},
        {R"({"app":"a","app":"b"})", {"b", {}, {}}},
        {R"({"app":"a","app":5})", {}},
        {R"({"app":5,"title":"t"})", {{}, "t", {}}},
        {R"({"title":"nul \u0000 inside"})", {{}, std::string("nul \0 inside", 12), {}}},
        {R"("not-afk")", {}},
        {R"([{"app":"a"}])", {}},
        {"null", {}},
    };
    for (const Case& c : cases) {
        const auto events = read_events(R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":)" +
                                        c.data + "}]");
        ASSERT_TRUE(events) << c.data;
        const EventData& read = events->front().data;
        EXPECT_EQ(read.app, c.read.app) << c.data;
        EXPECT_EQ(read.title, c.read.title) << c.data;
        EXPECT_EQ(read.status, c.read.status) << c.data;
    }
}

// Whatever a watcher posted comes back as Python's JSON writer spells it, however odd: each such
// event is read, and so is the rest of its day.
TEST(ReadEventsTest, ReadsEveryValidBodyThePythonServerSends) {
    // nested(n) writes n opening brackets and then n closing ones, a value n levels deep.
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        const char* name;
        std::string event;
        Event read;
    };
    const Instant at8 = at("2025-03-02T08:00:00Z");
    const double inf = std::numeric_limits<double>::infinity();
    // Python writes an integer with all its digits: 310 nines are past a double's range.
    const std::string d310(310, '9'), d400 = "1" + std::string(399, '0');
    // Lone surrogates become U+FFFD while proper pairs join into one character. Durations past a
    // double's range read as plus or minus infinity. The id 1.000000000000000000 reads as "1.0",
    // the compact text of the double 1. Data 1000 deep beside "app" is read, so kMaxBodyDepth must
    // leave room for it.
    const std::vector<Case> cases = {
        {"an integer beyond 64 bits in a member nobody reads",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"n":18446744073709551616,"m":[{"k":-123456789012345678901234567890}],"app":"A"}})",
         {"1", at8, 1, {"A", {}, {}}}},
        {"an id beyond 64 bits",
         R"({"id":18446744073709551616,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {"18446744073709551616", at8, 1, {}}},
        {"a negative id beyond 64 bits",
         R"({"id":-18446744073709551615,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {"-18446744073709551615", at8, 1, {}}},
        {"a duration of 30 digits",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":600000000000000000000000000000,"data":{}})",
         {"1", at8, 6e29, {}}},
        {"data nested 70 deep",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"title":"T","deep":)" +
             nested(70) + "}}",
         {"1", at8, 1, {{}, "T", {}}}},
        {"data nested 1000 deep",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"deep":)" +
             nested(1000) + R"(,"app":"A"}})",
         {"1", at8, 1, {"A", {}, {}}}},
        {"a duration of 19 significant digits",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1234.567890123456789,"data":{}})",
         {"1", at8, 1234.5678901234568, {}}},
        {"a whole duration of 19 digits",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1200.000000000000000,"data":{}})",
         {"1", at8, 1200, {}}},
        {"an id of 19 digits",
         R"({"id":1.000000000000000000,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {"1.0", at8, 1, {}}},
        {"a float of 19 digits in a member nobody reads",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"x":0.3333333333333333333,"status":"afk"}})",
         {"1", at8, 1, {{}, {}, "afk"}}},
        {"a title cut inside a character",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"title":"caf\udc80 broken byte"}})",
         {"1", at8, 1, {{}, "caf\uFFFD broken byte", {}}}},
        {"lone surrogates of both halves and pairs",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"title":"\ud83d\udcc5 \ud800\udc00 \ud83d\ud83d\udcc5 \udcc5\ud83d"}})",
         {"1", at8, 1, {{}, "\U0001F4C5 \U00010000 \uFFFD\U0001F4C5 \uFFFD\uFFFD", {}}}},
        {"a lone surrogate before other escapes",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"app":"\ud800\n\u0041\/"}})",
         {"1", at8, 1, {"\uFFFD\nA/", {}, {}}}},
        {"a lone surrogate in an id",
         R"({"id":"\ud800","timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {"\"\uFFFD\"", at8, 1, {}}},
        {"a lone surrogate in an id's key",
         R"({"id":{"\udc00":"\udc00"},"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {"{\"\uFFFD\":\"\uFFFD\"}", at8, 1, {}}},
        {"lone surrogates in keys",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"d\udc80":0,"data":{"caf\udc80":1,"ti\udc80tle":2,"title":"T","m":{"\udc80":"\udc80"}}})",
         {"1", at8, 1, {{}, "T", {}}}},
        {"Python's small float",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1e-05,"data":{}})",
         {"1", at8, 1e-05, {}}},
        {"a negative duration",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":-5.0,"data":{}})",
         {"1", at8, -5, {}}},
        {"numbers beyond a double's range in members nobody reads",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"x":)" + d310 +
             R"(,"data":{"n":)" + d310 + R"(,"m":[{"k":-)" + d400 +
             R"(}],"f":1e400,"g":-1E+400,"h":[1e99999999999999999999],"app":"A","title":)" + d400 +
             "}}",
         {"1", at8, 1, {"A", {}, {}}}},
        {"an id of 400 digits",
         R"({"id":)" + d400 + R"(,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {d400, at8, 1, {}}},
        {"an id beyond a double's range inside an array",
         R"({"id":[1, -)" + d310 +
             R"(],"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {"[1,-" + d310 + "]", at8, 1, {}}},
        {"an integer beyond 64 bits inside an object id",
         R"({"id":{"n":18446744073709551616},"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})",
         {R"({"n":18446744073709551616})", at8, 1, {}}},
        // No span, like any duration beyond 48 hours or below 0.
        {"a duration beyond a double's range",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1e400,"data":{}})",
         {"1", at8, inf, {}}},
        {"a duration of 310 digits",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":)" + d310 + R"(,"data":{}})",
         {"1", at8, inf, {}}},
        {"a negative duration beyond a double's range",
         R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":-)" + d400 + R"(,"data":{}})",
         {"1", at8, -inf, {}}},
    };
    // Each odd event is followed by a plain one with app "B", and back() checks that the odd event
    // did not stop the read of the rest of the reply.
    for (const Case& c : cases) {
        // The day's other event, after the odd one, is read as well.
        const auto events = read_events(
            "[" + c.event +
            R"(,{"id":2,"timestamp":"2025-03-02T09:00:00Z","duration":2,"data":{"app":"B"}}])");
        ASSERT_TRUE(events) << c.name;
        ASSERT_EQ(events->size(), 2u) << c.name;
        const Event& read = events->front();
        EXPECT_EQ(read.id, c.read.id) << c.name;
        EXPECT_EQ(read.timestamp, c.read.timestamp) << c.name;
        EXPECT_EQ(read.duration, c.read.duration) << c.name;
        EXPECT_EQ(read.data.app, c.read.data.app) << c.name;
        EXPECT_EQ(read.data.title, c.read.data.title) << c.name;
        EXPECT_EQ(read.data.status, c.read.data.status) << c.name;
        EXPECT_EQ(events->back().data.app, "B") << c.name;
    }
}

// The server's testing mode writes its bodies indented by four spaces over many lines.
TEST(ReadEventsTest, ReadsIndentedBodies) {
    // Four-space indentation, newlines, a microsecond timestamp and a trailing newline are all
    // read: 08:00:00.123000+00:00 equals 08:00:00.123Z, and 1.000000000000000000 as an id again
    // reads as "1.0".
    const auto events = read_events(R"([
    {
        "id": 18446744073709551616,
        "timestamp": "2025-03-02T08:00:00.123000+00:00",
        "duration": 1234.567890123456789,
        "data": {
            "app": "Code",
            "title": "caf\udc80",
            "n": 18446744073709551616
        }
    },
    {
        "id": 1.000000000000000000,
        "timestamp": "2025-03-02T08:00:00+00:00",
        "duration": 1e-05,
        "data": {}
    }
]
)");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].id, "18446744073709551616");
    EXPECT_EQ((*events)[0].timestamp, at("2025-03-02T08:00:00.123Z"));
    EXPECT_EQ((*events)[0].duration, 1234.5678901234568);
    EXPECT_EQ((*events)[0].data.app, "Code");
    EXPECT_EQ((*events)[0].data.title, "caf\uFFFD");
    EXPECT_EQ((*events)[1].id, "1.0");
    EXPECT_EQ((*events)[1].duration, 1e-05);
}

// A body nested deeper than kMaxBodyDepth is refused while it is read, however deep it goes and
// wherever the nesting lies. The events array is the first level and the event object the
// second; a value's level is one more than that of the container holding it.
TEST(ReadEventsTest, NestingIsBounded) {
    // nested(n, inner) wraps inner in n brackets.
    const auto nested = [](std::size_t levels, const char* inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    const auto body = [](const std::string& id, const std::string& data, const std::string& x) {
        return R"([{"id":)" + id + R"(,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":)" +
               data + R"(,"x":)" + x + "}]";
    };
    // The events array is level 1, the event level 2 and a member's value level 3. So
    // nested(in_event, "") around an id puts its innermost bracket at 3 + in_event - 1 =
    // kMaxBodyDepth, just allowed. nested(in_event - 1, "1") puts the number at that same level.
    const std::size_t in_event = kMaxBodyDepth - 2;  // levels left below an event's members
    struct Case {
        const char* name;
        std::string body;
        bool read;
    };
    // For app the data object takes level 3 and app's outer bracket level 4. nested(in_event - 2,
    // "1") then has its innermost bracket at kMaxBodyDepth - 1 and the number at kMaxBodyDepth.
    // One more bracket in any case passes the bound, and 100,000 levels are refused the same way.
    const std::vector<Case> cases = {
        {"an empty id at the last level", body(nested(in_event, ""), "{}", "0"), true},
        {"an id one past it", body(nested(in_event + 1, ""), "{}", "0"), false},
        {"an id's number at the last level", body(nested(in_event - 1, "1"), "{}", "0"), true},
        {"an id's number one past it", body(nested(in_event, "1"), "{}", "0"), false},
        {"an id 100,000 deep", body(nested(100'000, ""), "{}", "0"), false},
        {"an app at the last level", body("1", R"({"app":)" + nested(in_event - 2, "1") + "}", "0"),
         true},
        {"an app one past it", body("1", R"({"app":)" + nested(in_event - 1, "1") + "}", "0"),
         false},
        {"an unknown key's value at the last level", body("1", "{}", nested(in_event - 1, "1")),
         true},
        {"an unknown key's value one past it", body("1", "{}", nested(in_event, "1")), false},
    };
    for (const Case& c : cases) {
        const auto events = read_events(c.body);
        ASSERT_EQ(events.has_value(), c.read) << c.name;
        if (!events) {
            EXPECT_EQ(events.error().error_code, "activitywatch_offline") << c.name;
        }
    }
}

TEST(ReadEventsTest, OneBadElementFailsTheWholeReply) {
    const std::string good =
        R"({"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})";
    // Every case holds some element or value that breaks the rules: an event missing a member, a
    // repeated event key, a timestamp without an offset or date, a duration that is not a number,
    // broken JSON anywhere, NaN or Infinity, raw control bytes. In each, the whole reply fails and
    // no event of it is returned.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not an array", R"({"id":1})"},
        {"element not an object", "[" + good + ",3]"},
        {"missing data",
         "[" + good + R"(,{"id":2,"timestamp":"2025-03-02T08:00:00Z","duration":1}])"},
        {"missing id", R"([{"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])"},
        {"repeated key",
         R"([{"id":1,"id":2,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])"},
        {"repeated data",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{},"data":{}}])"},
        {"timestamp a number", R"([{"id":1,"timestamp":1740902400,"duration":1,"data":{}}])"},
        {"timestamp without offset",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00","duration":1,"data":{}}])"},
        {"timestamp no date", R"([{"id":1,"timestamp":"yesterday","duration":1,"data":{}}])"},
        {"duration a text",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":"1","data":{}}])"},
        {"duration null",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":null,"data":{}}])"},
        {"truncated", "[" + good.substr(0, 40)},
        {"trailing garbage", "[" + good + "] x"},
        {"two values", "[] []"},
        {"empty body", ""},
        {"invalid UTF-8", "[\"\xff\"]"},
        {"a bad escape after a lone surrogate",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"title":"\ud800\q"}}])"},
        {"a short escape after a lone surrogate",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"title":"\udc00\u12"}}])"},
        {"a raw control character after a lone surrogate",
         "[{\"id\":1,\"timestamp\":\"2025-03-02T08:00:00Z\",\"duration\":1,\"data\":{\"x\":\"\\udc00\x01\"}}]"},
        {"a lone surrogate in a timestamp",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z\udc00","duration":1,"data":{}}])"},
        // Python writes these for floats that are no numbers; they are not JSON.
        {"NaN in data",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"x":NaN}}])"},
        {"Infinity as a duration",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":Infinity,"data":{}}])"},
        {"-Infinity as an id",
         R"([{"id":-Infinity,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])"},
        {"a raw control character", "[" + good + ",\"a\x1f\"]"},
        {"a NUL byte", std::string("[\"a\0\"]", 6)},
        {"a bad value under an unknown key",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{},"x":tru}])"},
        // Values the import does not use are still read to their end.
        {"a bad number deep in data",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"u":[{"n":01}]}}])"},
        {"a missing comma in data",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"a":1 "b":2}}])"},
        {"a trailing comma under an unknown key",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{},"x":[1,]}])"},
        {"a bad escape in an unknown key",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{},"\q":1}])"},
        {"a bad escape in a text of data",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"url":"\q"}}])"},
        {"null misspelt in data",
         R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"app":nul}}])"},
        {"a trailing comma in the events", "[" + good + ",]"},
        {"an extra closing bracket", "[" + good + "]]"},
        {"an unclosed inner array", "[[" + good + "]"},
    };
    for (const auto& [name, body] : cases) {
        const auto events = read_events(body);
        ASSERT_FALSE(events) << name;
        EXPECT_EQ(events.error().error_code, "activitywatch_offline") << name;
    }
    // A number no double holds is read, but only when it is spelt as JSON spells a number.
    const std::string d310(310, '9');
    // Each spelling breaks JSON's number grammar: a leading zero, a bare sign, a missing digit
    // after the point or exponent, hexadecimal. The 310-digit variants check that a number too
    // large for a double is still checked for that grammar.
    const std::vector<std::string> misspelt = {
        "01", "-01", "1.", "-", "1e", "1e+", ".5", "+1", "1.e5", "0x1F", "--1", "1e4e4", "1e400.",
        "0" + d310, "-" + d310 + ".", d310 + "e", d310 + ".5E-", "1" + d310 + "x"};
    // Each misspelling is tried where four different paths read numbers: a bare id, an id inside
    // an array, the duration, and a data member nobody reads.
    for (const std::string& number : misspelt) {
        for (const std::string& body :
             {R"([{"id":)" + number +
                  R"(,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])",
              R"([{"id":[)" + number +
                  R"(],"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])",
              R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":)" + number +
                  R"(,"data":{}}])",
              R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"x":)" + number +
                  "}}]"}) {
            const auto events = read_events(body);
            ASSERT_FALSE(events) << body;
            EXPECT_EQ(events.error().error_code, "activitywatch_offline") << body;
        }
    }
    // A repeated key inside data is data's own business.
    EXPECT_TRUE(read_events(
        R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{"app":"a","app":"b"}}])"));
}

TEST(EventSpanTest, DurationRules) {
    const Instant start = at("2025-03-02T08:00:00Z");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The duration is in seconds and becomes milliseconds cut toward zero: 1.9999 gives 1999ms,
    // and 0.0005 gives an empty span of 0ms. 172800 s, 48 hours, is the longest accepted;
    // 172800.5, zero, negatives, NaN and both infinities give no span.
    const std::vector<std::pair<double, std::optional<std::chrono::milliseconds>>> cases = {
        {172800, 172800000ms}, {172800.5, std::nullopt}, {0, std::nullopt},
        {-1, std::nullopt},    {1.9999, 1999ms},         {0.0005, 0ms},
        {nan, std::nullopt},   {inf, std::nullopt},      {-inf, std::nullopt},
    };
    for (const auto& [duration, length] : cases) {
        const auto span = event_span(Event{"1", start, duration, {}});
        ASSERT_EQ(span.has_value(), length.has_value()) << duration;
        if (span) {
            EXPECT_EQ(*span, (Interval{start, start + *length})) << duration;
        }
    }
    // An end past the last representable instant is no span.
    const Instant late = Instant::max() - 1s;
    EXPECT_FALSE(event_span(Event{"1", late, 2, {}}));
    EXPECT_TRUE(event_span(Event{"1", late, 0.5, {}}));
}

// --- list_buckets -------------------------------------------------------------------------

TEST_F(ActivityWatchTest, ListsBucketsInByteOrderOfIdsWithServerHostName) {
    // add_bucket takes id, type, host and events, while a listed Bucket is id, host and type,
    // hence the swapped order in the expectation below.
    server.set_hostname("studio");
    server.add_bucket({"aw-watcher-window_b", "currentwindow", "studio", {}});
    server.add_bucket({"aw-watcher-afk_a", "afkstatus", "studio", {}});
    server.add_bucket({"Zeta", "web.tab.current", "other", {}});
    const auto listing = list_buckets(http);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->hostname, "studio");
    // Byte order puts "Zeta" first, since 'Z' sorts below every lowercase letter. Each bucket
    // keeps its own hostname, so "other" stays beside the server's "studio".
    EXPECT_EQ(listing->buckets,
              (std::vector<Bucket>{{"Zeta", "other", "web.tab.current"},
                                   {"aw-watcher-afk_a", "studio", "afkstatus"},
                                   {"aw-watcher-window_b", "studio", "currentwindow"}}));
    const auto requests = server.requests();
    // The listing takes exactly two requests, the server's info first and then the bucket list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/0/info");
    EXPECT_EQ(requests[1].target, "/api/0/buckets/");
}

TEST_F(ActivityWatchTest, ReadsWhatItCanOfOddInfoAndBucketDescriptions) {
    struct Case {
        std::string info;
        std::string listing;
        ServerListing expected;
    };
    // A hostname that is not a text reads as "", and a description that is not an object keeps the
    // bucket with empty fields. With a repeated bucket id the last description wins, "y". Lone
    // surrogates in names become U+FFFD and pairs join. Info that is not an object still lets the
    // listing through.
    const std::vector<Case> cases = {
        {R"({"version":"v0.13"})", R"({})", {"", {}}},
        {R"({"hostname":null})", R"({"b":{"hostname":"h"}})", {"", {{"b", "h", ""}}}},
        {R"({"hostname":42})",
         R"({"b":{"type":"afkstatus","hostname":7}})",
         {"", {{"b", "", "afkstatus"}}}},
        {R"("just text")", R"({"b":[1,2],"a":null})", {"", {{"a", "", ""}, {"b", "", ""}}}},
        {R"({"hostname":""})", R"({"b":{"type":"x"},"b":{"type":"y"}})", {"", {{"b", "", "y"}}}},
        // What a watcher posted with its bucket comes back as Python wrote it: an integer
        // beyond 64 bits, a lone surrogate, deep nesting, all beside the members we read.
        {R"({"hostname": "desk", "version": "v0.13.2"})",
         R"({"w": {"id": "w", "type": "currentwindow", "hostname": "desk", "data": )"
         R"({"seq": 123456789012345678901234567890, "note": "\ud83d", "deep": [[[[{}]]]]}}})",
         {"desk", {{"w", "desk", "currentwindow"}}}},
        {R"({"hostname":"caf\u00e9 \udc00"})", R"({"b\ud800":{"hostname":"h\ud83d\ude00"}})",
         {"caf\u00e9 \ufffd", {{"b\ufffd", "h\U0001f600", ""}}}},
        {R"(123456789012345678901234567890)", R"( {} )", {"", {}}},
        // Numbers no double holds, beside the members we read and in descriptions we do not read.
        {R"({"hostname": "desk", "seq": -1e400, "big": 1)" + std::string(400, '0') + "}",
         R"({"w": {"type": "currentwindow", "hostname": "desk", "last": 1E+999},)"
         R"( "x": {"data": {"n": )" +
             std::string(310, '9') + R"(, "m": [-1e400]}}})",
         {"desk", {{"w", "desk", "currentwindow"}, {"x", "", ""}}}},
        {"1e400", R"({"b": )" + std::string(310, '9') + "}", {"", {{"b", "", ""}}}},
    };
    for (const Case& c : cases) {
        // c is captured by reference and the lambda is only called within this iteration's
        // list_buckets, before the next case replaces it.
        server.set_override([&c](const FakeRequest& request) {
            return body_reply(request.target == "/api/0/info" ? c.info : c.listing);
        });
        const auto listing = list_buckets(http);
        ASSERT_TRUE(listing) << c.info;
        EXPECT_EQ(listing->hostname, c.expected.hostname) << c.info;
        EXPECT_EQ(listing->buckets, c.expected.buckets) << c.listing;
    }
}

TEST_F(ActivityWatchTest, ListingFailuresAreOffline) {
    // Each pair is the info reply and the listing reply. Any broken JSON, a non-200 status, a
    // listing that is not an object, or a cut connection fails the whole listing.
    const std::vector<std::pair<FakeReply, FakeReply>> cases = {
        {FakeReply{500, "{}", 0ms, false}, body_reply("{}")},          // info fails
        {body_reply("{} trailing"), body_reply("{}")},                 // info body not JSON
        {body_reply(" "), body_reply("{}")},                           // no value
        {body_reply("1, 2"), body_reply("{}")},                        // two values
        {body_reply(R"("a"] , ["b")"), body_reply("{}")},              // a scalar, then more
        {body_reply("{}"), body_reply(R"({"a":NaN})")},                // not JSON inside
        {body_reply("{}"), body_reply(R"({"a":{"n":1.}})")},           // a number misspelt
        {body_reply(std::string(400, '9') + "."), body_reply("{}")},   // a long one
        {body_reply("{}"), FakeReply{404, "{}", 0ms, false}},          // listing fails
        {body_reply("{}"), body_reply("[]")},                          // listing not an object
        {body_reply("{}"), body_reply(R"({"a":{})")},                  // listing truncated
        {body_reply("{}"), FakeReply{200, R"({"a":{}})", 0ms, true}},  // connection cut
    };
    for (const auto& [info, listing] : cases) {
        // Requests are cleared per case so the count below belongs to this case alone.
        server.clear_requests();
        server.set_override([&](const FakeRequest& request) {
            return request.target == "/api/0/info" ? info : listing;
        });
        const auto result = list_buckets(http);
        ASSERT_FALSE(result) << info.body << " / " << listing.body;
        EXPECT_EQ(result.error().error_code, "activitywatch_offline");
        // A failed info request is never followed by the listing.
        if (info.status != 200 || info.body != "{}") {
            EXPECT_EQ(server.requests().size(), 1u);
        }
    }
    HttpClient nobody("127.0.0.1", closed_port());
    EXPECT_EQ(list_buckets(nobody).error().error_code, "activitywatch_offline");
}

// --- fetch_day_events ---------------------------------------------------------------------

class DayEventsTest : public ActivityWatchTest {
  protected:
    // Local day 2025-03-02 in Stockholm.
    const Instant day_start = at("2025-03-01T23:00:00Z");
    // The day runs from 23:00Z to 23:00Z, a local day at +01:00.
    const Instant day_end = at("2025-03-02T23:00:00Z");

    void SetUp() override {
        // Event 4711's title carries quotes, an emoji, a backslash, a newline and a DEL byte, so
        // each body style must escape and the reader unescape them. Event "s" has a text id, 7
        // starts one minute before the query start, and 8 falls after the day.
        server.add_bucket({"aw-watcher-window_studio",
                           "currentwindow",
                           "studio",
                           {
                               {4711,
                                at("2025-03-02T08:00:00.125Z"),
                                60.5,
                                {{"app", "Mail"}, {"title", "Åsa \"📅\"\\\n\x7f"}}},
                               {"s", at("2025-03-02T09:00:00Z"), 30, {{"app", "Code"}}},
                               // Begins before the query window; comes back clipped to it.
                               {7, at("2025-02-28T22:59:00Z"), 120, {{"app", "Early"}}},
                               // Outside the query window altogether.
                               {8, at("2025-03-03T00:00:00Z"), 30, {{"app", "Late"}}},
                           }});
    }
};

TEST_F(DayEventsTest, AsksForTheDayAndTheDayBeforeWithOffsetInstants) {
    ASSERT_TRUE(fetch_day_events(http, "aw-watcher-window_studio", day_start, day_end));
    const FakeRequest request = server.requests().at(0);
    EXPECT_TRUE(request.is_events_of("aw-watcher-window_studio"));
    // start is a full day before day_start, and every instant carries the "+00:00" offset form.
    // The limit of 50001 is one past the 50,000 events accepted, so a reply with one more than
    // that shows the day has too many.
    EXPECT_EQ(request.query, (std::vector<std::pair<std::string, std::string>>{
                                 {"start", "2025-02-28T23:00:00+00:00"},
                                 {"end", "2025-03-02T23:00:00+00:00"},
                                 {"limit", "50001"}}));
}

// Events come back newest first, as the server sends them: "s" at 09:00, 4711 at 08:00, then 7.
// Event 7 is cut to the window by the server, so it reads as 23:00Z with 60 of its 120 seconds.
TEST_F(DayEventsTest, ReadsEveryServersSpellingsInTheServersOrder) {
    const std::vector<std::pair<TimestampStyle, BodyStyle>> styles = {
        {TimestampStyle::offset_millis, BodyStyle::compact},
        {TimestampStyle::zulu_nanos, BodyStyle::compact},
        {TimestampStyle::python, BodyStyle::python},
        {TimestampStyle::python, BodyStyle::python_indented},
    };
    for (const auto& [timestamps, bodies] : styles) {
        SCOPED_TRACE(static_cast<int>(bodies));
        server.set_timestamp_style(timestamps);
        server.set_body_style(bodies);
        const auto events = fetch_day_events(http, "aw-watcher-window_studio", day_start, day_end);
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 3u);
        EXPECT_EQ((*events)[0].id, R"("s")");
        EXPECT_EQ((*events)[1].id, "4711");
        EXPECT_EQ((*events)[1].timestamp, at("2025-03-02T08:00:00.125Z"));
        EXPECT_EQ((*events)[1].duration, 60.5);
        EXPECT_EQ((*events)[1].data.title, "Åsa \"📅\"\\\n\x7f");
        EXPECT_EQ((*events)[2].id, "7");
        EXPECT_EQ((*events)[2].timestamp, at("2025-02-28T23:00:00Z"));
        EXPECT_EQ((*events)[2].duration, 60.0);
    }
}

// The Python server keeps durations in whole microseconds and timestamps in whole
// milliseconds, and writes Python's float form; the reader takes every form it writes.
TEST_F(DayEventsTest, PythonDurationsAndTimestampsAreReadAsTheServerRoundsThem) {
    // The raw body is checked first to confirm the server rounds as stated: 2.000987654321 to
    // 2.000988, 1e-07 to 0.0, 1.04e-05 to 1e-05, and the timestamp .1234567 to .123000.
    server.set_timestamp_style(TimestampStyle::python);
    server.set_body_style(BodyStyle::python);
    server.add_bucket({"w",
                       "currentwindow",
                       "studio",
                       {{1, at("2025-03-02T08:00:00Z"), 2.000987654321, Json::object()},
                        {2, at("2025-03-02T08:01:00Z"), 1e-07, Json::object()},
                        {3, at("2025-03-02T08:02:00Z"), 1.04e-05, Json::object()},
                        {4, at("2025-03-02T08:03:00Z"), -5, Json::object()},
                        {5, at("2025-03-02T08:04:00Z"), 1e16, Json::object()},
                        {6, at("2025-03-02T08:05:00.1234567Z"), 1, Json::object()}}});
    const auto raw = http.get("/api/0/buckets/w/events");
    ASSERT_TRUE(raw);
    for (const char* spelt :
         {R"("duration": 2.000988,)", R"("duration": 0.0,)", R"("duration": 1e-05,)",
          R"("duration": -5.0,)", R"("duration": 1e+16,)", R"(T08:05:00.123000+00:00")",
          R"(T08:04:00+00:00")", "}]\n"})
        EXPECT_NE(raw->body.find(spelt), std::string::npos) << spelt << " in " << raw->body;

    const auto events = fetch_day_events(http, "w", day_start, day_end);
    ASSERT_TRUE(events);
    std::vector<double> durations;
    for (const Event& event : *events) durations.push_back(event.duration);
    // Newest first, ids 6 to 1: 1.0, 1e16, -5.0, 1e-05, 0.0 and 2.000988, each read exactly as the
    // server spelt it.
    EXPECT_EQ(durations, (std::vector<double>{1.0, 1e16, -5.0, 1e-05, 0.0, 2.000988}));
    EXPECT_EQ(events->front().timestamp, at("2025-03-02T08:05:00.123Z"));
}

// What watchers post comes back as the Python server spells it, odd or not: one such event
// must not stop the import of the day's others.
TEST_F(DayEventsTest, OddEventsTheServerSendsBackAreReadBesideTheOthers) {
    server.set_timestamp_style(TimestampStyle::python);
    server.set_body_style(BodyStyle::python_indented);
    // The verbatim text is sent in place of the event's own serialized form, so the JSON can carry
    // numbers and escapes no ordinary event would produce.
    const auto odd = [](const std::string& text) {
        FakeEvent event{0, at("2025-03-02T10:00:00Z"), 1, Json::object()};
        event.verbatim = text;
        return event;
    };
    server.add_bucket(
        {"w",
         "currentwindow",
         "studio",
         {{1, at("2025-03-02T08:00:00Z"), 60, {{"app", "Mail"}}},
          odd(R"({"id": 18446744073709551616, "timestamp": "2025-03-02T10:00:00+00:00",
                  "duration": 1234.567890123456789, "data": {"title": "caf\udc80 broken byte",
                  "n": -18446744073709551617, "deep": )" +
              std::string(70, '[') + std::string(70, ']') + "}}"),
          odd(R"({"id": )" + std::string(400, '7') +
              R"(, "timestamp": "2025-03-02T09:00:00+00:00", "duration": 1e400,
                  "data": {"app": "Big", "n": )" +
              std::string(310, '9') + "}}")}});
    const auto events = fetch_day_events(http, "w", day_start, day_end);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0].id, "18446744073709551616");
    EXPECT_EQ((*events)[0].duration, 1234.5678901234568);
    EXPECT_EQ((*events)[0].data.title, "caf\uFFFD broken byte");
    EXPECT_EQ((*events)[1].id, std::string(400, '7'));
    EXPECT_EQ((*events)[1].data.app, "Big");
    // A 1e400 duration reads as infinity and gives no span, yet the event is still returned with
    // the others.
    EXPECT_FALSE(event_span((*events)[1]));
    EXPECT_EQ((*events)[2].data.app, "Mail");
}

TEST_F(DayEventsTest, BucketIdsTravelAsOnePathSegment) {
    // The id holds a slash, a space and a plus. It must reach the server as one escaped segment,
    // or the server would not find the bucket.
    server.add_bucket({"odd/id with space+plus",
                       "currentwindow",
                       "studio",
                       {{1, at("2025-03-02T08:00:00Z"), 5, Json::object()}}});
    const auto events = fetch_day_events(http, "odd/id with space+plus", day_start, day_end);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), 1u);
}

// An unknown bucket fails as offline after exactly one request; nothing is retried.
TEST_F(DayEventsTest, UnknownBucketIsOffline) {
    EXPECT_EQ(fetch_day_events(http, "gone", day_start, day_end).error().error_code,
              "activitywatch_offline");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DayEventsTest, AcceptsFiftyThousandEventsAndRefusesOneMore) {
    // The bodies are written before the requests, so that only the transfer runs against the
    // four-second time-out, however slow the machine (a sanitizer build on two cores).
    const auto events_body = [](int count) {
        std::string body = "[";
        for (int i = 0; i < count; ++i) {
            if (i > 0) body += ',';
            body += R"({"id":)" + std::to_string(i) +
                    R"(,"timestamp":"2025-03-02T08:00:00Z","duration":0.5,"data":{}})";
        }
        return body + "]";
    };
    answer_everything_with(body_reply(events_body(50000)));
    const auto all = fetch_day_events(http, "aw-watcher-window_studio", day_start, day_end);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 50000u);

    // One event over 50,000 gives its own "too_many_events", not "activitywatch_offline", so a
    // caller can tell a full day from a dead server.
    answer_everything_with(body_reply(events_body(50001)));
    EXPECT_EQ(
        fetch_day_events(http, "aw-watcher-window_studio", day_start, day_end).error().error_code,
        "too_many_events");
}

TEST_F(DayEventsTest, BadRepliesAreOffline) {
    // A 4xx or 5xx status, an event missing data, an object where the array belongs, or a cut
    // connection each fail the whole day as offline.
    const std::vector<FakeReply> cases = {
        FakeReply{400, "[]", 0ms, false},
        FakeReply{599, "[]", 0ms, false},
        body_reply(R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1}])"),
        body_reply(R"({"events":[]})"),
        FakeReply{200, R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])",
                  0ms, true},
    };
    for (const FakeReply& reply : cases) {
        answer_everything_with(reply);
        const auto events = fetch_day_events(http, "aw-watcher-window_studio", day_start, day_end);
        ASSERT_FALSE(events) << reply.status << " " << reply.body;
        EXPECT_EQ(events.error().error_code, "activitywatch_offline");
    }
}

// --- fetch_latest_event -------------------------------------------------------------------

TEST_F(ActivityWatchTest, LatestEventFreshness) {
    const Instant now = at("2025-03-02T12:00:00Z");
    struct Case {
        const char* name;
        std::chrono::seconds began;  // relative to now
        double duration;
        bool fresh;
    };
    // Fresh means ended no more than 300 s before now and begun no more than 60 s after it: began
    // -400 s with 100 s ends 300 s ago and is fresh, while -401 s is not. 200,000 s still running
    // is fresh, though past event_span's 48-hour limit. Negative and absurd durations are never
    // fresh.
    const std::vector<Case> cases = {
        {"running now", -10s, 10, true},
        {"zero length, began 300 s ago", -300s, 0, true},
        {"ended 300 s ago", -400s, 100, true},
        {"ended 301 s ago", -401s, 100, false},
        {"begins 60 s ahead", 60s, 5, true},
        {"begins 61 s ahead", 61s, 1000, false},
        {"negative duration", -10s, -1, false},
        {"absurd duration", -10s, 1e300, false},
        {"long and still running", -200000s, 200000, true},
    };
    for (const Case& c : cases) {
        server.clear_buckets();
        // Event 2 is 300,000 s old, so the verdict must rest on event 1, the newest, which the
        // limit of 1 returns.
        server.add_bucket({"w",
                           "currentwindow",
                           "h",
                           {{1, now + c.began, c.duration, Json::object()},
                            {2, now - 300000s, 5, Json::object()}}});
        const auto fresh = fetch_latest_event(http, "w", now);
        ASSERT_TRUE(fresh) << c.name;
        EXPECT_EQ(*fresh, c.fresh) << c.name;
    }
    const FakeRequest request = server.requests().back();
    // The freshness query sends only limit=1, with no start or end.
    EXPECT_EQ(request.query, (std::vector<std::pair<std::string, std::string>>{{"limit", "1"}}));

    server.clear_buckets();
    server.add_bucket({"empty", "afkstatus", "h", {}});
    // An empty bucket is a plain false, not an error, while a bucket the server lacks is offline.
    EXPECT_EQ(fetch_latest_event(http, "empty", now), false);
    EXPECT_EQ(fetch_latest_event(http, "missing", now).error().error_code, "activitywatch_offline");
    // A duration beyond a double's range is as absurd as any other.
    answer_everything_with(
        body_reply(R"([{"id":1,"timestamp":"2025-03-02T12:00:00Z","duration":1e400,"data":{}}])"));
    // The override answers whatever bucket is named. A 1e400 duration is a valid number read as
    // infinity, so the event is merely stale, while a text duration breaks the reply and is
    // offline.
    EXPECT_EQ(fetch_latest_event(http, "empty", now), false);
    answer_everything_with(
        body_reply(R"([{"id":1,"timestamp":"2025-03-02T12:00:00Z","duration":"x","data":{}}])"));
    EXPECT_EQ(fetch_latest_event(http, "empty", now).error().error_code, "activitywatch_offline");
}

}  // namespace
}  // namespace orvik
