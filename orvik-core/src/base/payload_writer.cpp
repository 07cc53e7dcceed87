// The stored payloads' writer: compact, fields in the order of the record's field table (its
// declaration order), a none as null, written straight into one string.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_forms.hpp"
#include "base/record_fields.hpp"
#include "base/utf8.hpp"

namespace orvik {

namespace {

class PayloadWriter {
  public:
    // Most entries fit; a settings row with long lists grows once or twice.
    PayloadWriter() { out_.reserve(512); }

    template <class R>
    void record(const R& r) {
        out_ += '{';
        bool first = true;
        fields::for_each_field(r, [&](const fields::Field& f, const auto& v) {
            if (!first) out_ += ',';
            first = false;
            out_ += '"';
            out_ += f.key;
            out_ += "\":";
            value(v);
        });
        out_ += '}';
    }

    Result<std::string> finish() {
        if (!valid_) return fail(Err::storage);
        return std::move(out_);
    }

  private:
    // A text that is no UTF-8 would make its row unreadable, so the whole write fails instead.
    void value(const std::string& v) {
        if (!append_json_string(out_, v, false)) valid_ = false;
    }
    void value(bool v) { out_ += v ? "true" : "false"; }
    void value(std::uint8_t v) { out_ += std::to_string(v); }
    void value(std::int64_t v) { out_ += std::to_string(v); }
    void value(Instant t) {
        out_ += '"';
        append_instant(out_, t);
        out_ += '"';
    }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) {
            value(*v);
        } else {
            out_ += "null";
        }
    }
    template <class T>
    void value(const std::vector<T>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0) out_ += ',';
            if constexpr (std::is_same_v<T, std::string>) {
                value(list[i]);
            } else {
                record(list[i]);
            }
        }
        out_ += ']';
    }

    std::string out_;
    bool valid_ = true;
};

template <class R>
Result<std::string> encode(const R& record) {
    PayloadWriter writer;
    writer.record(record);
    return writer.finish();
}

}  // namespace

Result<std::string> encode_entry(const Entry& entry) {
    return encode(entry);
}

Result<std::string> encode_client(const Client& client) {
    return encode(client);
}

Result<std::string> encode_feedback(const Feedback& feedback) {
    return encode(feedback);
}

Result<std::string> encode_settings(const Settings& settings) {
    return encode(settings);
}

}  // namespace orvik
