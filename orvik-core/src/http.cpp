// Placeholder until this module is built; answers "invalid_input".
#include "orvik/http.hpp"

namespace orvik {

struct HttpClient::Impl {};
HttpClient::HttpClient(std::string, int) : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
Result<HttpReply> HttpClient::get(const std::string&,
                                  const std::vector<std::pair<std::string, std::string>>&) {
    return fail(Err::activitywatch_offline);
}
std::string HttpClient::escape_segment(const std::string& segment) { return segment; }

}  // namespace orvik
