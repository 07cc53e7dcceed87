#include "base/ordered_reader.hpp"

#if defined(__SSE2__) && !defined(MORVALE_PORTABLE_READERS)
#define ORVIK_READER_SSE2
#include <emmintrin.h>
#endif
#include <simdjson.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvik/time.hpp"

namespace orvik {

namespace {

using fields::at;
using fields::Field;
using fields::Schema;
using fields::Type;

// Longer texts are left to the full reader.
constexpr std::size_t kMaxSize = 8192;

// One pass over the text: whether it has a control character or a non-ASCII byte, and where
// its quotation marks and backslashes are, one bit a byte, so the end of each text inside it is
// a bit scan away. With SSE2 the pass takes sixteen bytes at a time; elsewhere (or built with
// MORVALE_PORTABLE_READERS, to test this path on the same machine) a byte at a time.
class TextIndex {
  public:
    explicit TextIndex(std::string_view text) : n_(text.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        std::size_t i = sixteen_at_a_time(p);
        // The words past those the blocks filled start empty.
        for (std::size_t w = (i + 63) / 64; w < (n_ + 63) / 64; ++w) words_[w] = 0;
        for (; i < n_; ++i) {
            non_ascii_ = non_ascii_ || p[i] >= 0x80;
            has_control_ = has_control_ || p[i] < 0x20;
            if (p[i] == '"' || p[i] == '\\') words_[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }

    // No control character, and well-formed UTF-8 (checked only when a byte is not ASCII).
    bool plain(std::string_view text) const {
        return !has_control_ && (!non_ascii_ || simdjson::validate_utf8(text.data(), text.size()));
    }

    // The first quotation mark or backslash at or after i, or the text's size.
    std::size_t next(std::size_t i) const {
        if (i >= n_) return n_;
        std::size_t word = i / 64;
        std::uint64_t bits = words_[word] & (~std::uint64_t{0} << (i % 64));
        const std::size_t last = (n_ - 1) / 64;
        while (bits == 0) {
            if (word == last) return n_;
            bits = words_[++word];
        }
        return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }

  private:
#ifdef ORVIK_READER_SSE2
    // The whole blocks of sixteen bytes; returns how many bytes they cover.
    std::size_t sixteen_at_a_time(const unsigned char* p) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i below_space = _mm_set1_epi8(0x1F);
        __m128i high = _mm_setzero_si128();
        __m128i control = _mm_setzero_si128();
        const std::size_t blocks = n_ / 16;
        for (std::size_t b = 0; b < blocks; ++b) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b * 16));
            high = _mm_or_si128(high, block);
            control =
                _mm_or_si128(control, _mm_cmpeq_epi8(_mm_min_epu8(block, below_space), block));
            const auto mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)))));
            if (b % 4 == 0) words_[b / 4] = 0;
            words_[b / 4] |= mask << (16 * (b % 4));
        }
        non_ascii_ = _mm_movemask_epi8(high) != 0;
        has_control_ = _mm_movemask_epi8(control) != 0;
        return blocks * 16;
    }
#else
    std::size_t sixteen_at_a_time(const unsigned char*) {
        return 0;
    }
#endif

    std::size_t n_;
    bool non_ascii_ = false;
    bool has_control_ = false;
    std::uint64_t words_[kMaxSize / 64];
};

// The character a short escape stands for, or 0 for an escape left to the full reader.
char short_escape(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

class OrderedReader {
  public:
    explicit OrderedReader(std::string_view text)
        : p_(text.data()), n_(text.size()), index_(text) {}

    bool read(std::string_view text, const Schema& schema, void* record, std::uint32_t keep) {
        return index_.plain(text) && object(schema, record, keep) && i_ == n_;
    }

  private:
    bool object(const Schema& schema, void* record, std::uint32_t keep) {
        if (!skip('{')) return false;
        for (int i = 0; i < schema.count; ++i) {
            const Field& f = schema.fields[i];
            if ((i > 0 && !skip(',')) || !key(f.key)) return false;
            if (!value(f, f.slot(record), ((keep >> i) & 1) != 0)) return false;
        }
        return skip('}');
    }

    bool value(const Field& f, void* slot, bool kept) {
        switch (f.type) {
            case Type::text:
                return text_into(kept ? &at<std::string>(slot) : nullptr);
            case Type::opt_text: {
                auto& v = at<std::optional<std::string>>(slot);
                if (word("null")) {
                    v.reset();
                    return true;
                }
                if (!kept) return text_into(nullptr);
                return text_into(&v.emplace());
            }
            case Type::boolean:
                if (word("true")) {
                    at<bool>(slot) = true;
                    return true;
                }
                at<bool>(slot) = false;
                return word("false");
            case Type::u8: {
                const auto v = number();
                if (!v || *v > 255) return false;
                at<std::uint8_t>(slot) = static_cast<std::uint8_t>(*v);
                return true;
            }
            case Type::i64: {
                const auto v = number();
                if (!v) return false;
                at<std::int64_t>(slot) = static_cast<std::int64_t>(*v);
                return true;
            }
            case Type::instant:
            case Type::opt_instant: {
                if (f.type == Type::opt_instant && word("null")) {
                    at<std::optional<Instant>>(slot).reset();
                    return true;
                }
                std::string_view t;
                if (!text(t)) return false;
                const auto instant = parse_instant(t);
                if (!instant) return false;
                if (f.type == Type::instant) {
                    at<Instant>(slot) = *instant;
                } else {
                    at<std::optional<Instant>>(slot) = *instant;
                }
                return true;
            }
            case Type::text_list: {
                auto& list = at<std::vector<std::string>>(slot);
                return elements([&] { return text_into(kept ? &list.emplace_back() : nullptr); });
            }
            case Type::window_list: {
                auto& list = at<std::vector<ImportWindow>>(slot);
                return elements([&] {
                    return object(fields::kWindowSchema, &list.emplace_back(), fields::kAllFields);
                });
            }
            case Type::rule_list: {
                auto& list = at<std::vector<ExactRule>>(slot);
                return elements([&] {
                    return object(fields::kRuleSchema, &list.emplace_back(), fields::kAllFields);
                });
            }
        }
        return false;
    }

    template <class Element>
    bool elements(Element element) {
        if (!skip('[')) return false;
        if (skip(']')) return true;
        do {
            if (!element()) return false;
        } while (skip(','));
        return skip(']');
    }

    bool skip(char c) {
        if (i_ >= n_ || p_[i_] != c) return false;
        ++i_;
        return true;
    }

    // A literal, compared with a size known here, so without a call.
    template <std::size_t N>
    bool word(const char (&w)[N]) {
        constexpr std::size_t n = N - 1;
        if (n_ - i_ < n || std::memcmp(p_ + i_, w, n) != 0) return false;
        i_ += n;
        return true;
    }

    // "key": compared in place. A key is a few bytes long, so it is compared in overlapping
    // words rather than by a call to memcmp.
    bool key(std::string_view k) {
        const std::size_t n = k.size();
        if (n_ - i_ < n + 3 || p_[i_] != '"' || p_[i_ + n + 1] != '"' || p_[i_ + n + 2] != ':')
            return false;
        const char* s = p_ + i_ + 1;
        const auto same = [&](std::size_t at, auto width) {
            decltype(width) a, b;
            std::memcpy(&a, s + at, sizeof a);
            std::memcpy(&b, k.data() + at, sizeof b);
            return a == b;
        };
        bool equal = true;
        if (n >= 8) {
            for (std::size_t at = 0; at + 8 < n; at += 8)
                equal = equal && same(at, std::uint64_t{});
            equal = equal && same(n - 8, std::uint64_t{});
        } else if (n >= 4) {
            equal = same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
        } else {
            equal = std::memcmp(s, k.data(), n) == 0;
        }
        if (!equal) return false;
        i_ += n + 3;
        return true;
    }

    // An unsigned integer of at most 18 digits and no leading zero; anything else (a sign, a
    // fraction, an exponent, a longer number) is left to the full reader's rules.
    std::optional<std::uint64_t> number() {
        std::uint64_t v = 0;
        const std::size_t begin = i_;
        while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') {
            v = v * 10 + static_cast<std::uint64_t>(p_[i_] - '0');
            ++i_;
        }
        const std::size_t digits = i_ - begin;
        if (digits == 0 || digits > 18 || (digits > 1 && p_[begin] == '0')) return std::nullopt;
        return v;
    }

    // The text whose opening quotation mark is at i_, in place when it has no escape, else
    // unescaped into scratch_ (valid until the next text).
    bool text(std::string_view& out) {
        if (i_ >= n_ || p_[i_] != '"') return false;
        std::size_t at = index_.next(i_ + 1);
        if (at < n_ && p_[at] == '"') [[likely]] {
            out = std::string_view(p_ + i_ + 1, at - i_ - 1);
            i_ = at + 1;
            return true;
        }
        scratch_.assign(p_ + i_ + 1, at - i_ - 1);
        while (at + 1 < n_ && p_[at] == '\\') {
            const char c = short_escape(p_[at + 1]);
            if (c == 0) return false;
            scratch_ += c;
            const std::size_t next = index_.next(at + 2);
            scratch_.append(p_ + at + 2, next - at - 2);
            at = next;
        }
        if (at >= n_ || p_[at] != '"') return false;
        out = scratch_;
        i_ = at + 1;
        return true;
    }

    bool text_into(std::string* into) {
        std::string_view t;
        if (!text(t)) return false;
        if (into != nullptr) into->assign(t);
        return true;
    }

    const char* p_;
    std::size_t n_;
    std::size_t i_ = 0;
    TextIndex index_;
    std::string scratch_;
};

}  // namespace

bool read_in_written_order(std::string_view text, const Schema& schema, void* record,
                           std::uint32_t keep) {
    return text.size() <= kMaxSize && OrderedReader(text).read(text, schema, record, keep);
}

}  // namespace orvik
