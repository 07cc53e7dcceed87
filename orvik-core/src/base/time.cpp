/*
 * Converts Instants, which are nanoseconds since the epoch, to and from fixed ISO 8601 texts and
 * "YYYY-MM-DD" day texts, and maps wall-clock times in named zones to Instants. Fixed shapes are
 * handled by hand through put2, put_digits, digits and read_ymd. Zone lookups and offsets go
 * through the date library's tz database, and a name it doesn't know becomes nullptr. Times are
 * summed in seconds first and become nanoseconds only through to_instant, which refuses overflow.
 * WallClock caches one offset span of its zone across calls.
 */
#include "orvik/time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <exception>
#include <limits>

namespace orvik {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Instant and day texts are read and written on every stored row, so the fixed shapes are
// handled digit by digit here; only zone arithmetic goes through the date library.
void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

void put_digits(char* p, std::uint64_t v, int width) {
    // Fills from the right, so missing high digits become zeros and digits beyond width are
    // dropped; v=42 with width 4 gives "0042".
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// Writes "YYYY-MM-DD" into p (10 bytes) for a year in 0..9999.
void put_ymd(char* p, const year_month_day& ymd) {
    put_digits(p, static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4);
    p[4] = '-';
    put2(p + 5, static_cast<unsigned>(ymd.month()));
    p[7] = '-';
    put2(p + 8, static_cast<unsigned>(ymd.day()));
}

// The fixed text "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]" of an instant; returns its
// length. Instant's range (1677..2262) keeps the year at four digits. The time of day is
// counted in seconds: the midnight that begins the range's first day lies before the range, so
// it has no count in nanoseconds.
std::size_t put_instant_body(char* p, Instant t) {
    const auto whole = std::chrono::floor<seconds>(t);
    const auto day = std::chrono::floor<days>(whole);
    const std::int64_t secs = (whole - day).count();  // 0 .. 86399
    // The % operator truncates toward zero, so an instant before 1970 gives a negative remainder
    // here. The next line shifts it into 0..999999999, matching the floored whole seconds:
    // -250000000 becomes 750000000.
    const std::int64_t nanos = t.time_since_epoch().count() % kNanosPerSecond;
    const auto frac = static_cast<std::uint64_t>(nanos < 0 ? nanos + kNanosPerSecond : nanos);
    put_ymd(p, year_month_day{day});
    p[10] = 'T';
    put2(p + 11, static_cast<unsigned>(secs / 3600));
    p[13] = ':';
    put2(p + 14, static_cast<unsigned>(secs / 60 % 60));
    p[16] = ':';
    put2(p + 17, static_cast<unsigned>(secs % 60));
    std::size_t n = 19;
    // The fraction uses the shortest exact form of 3, 6 or 9 digits, and is omitted when zero:
    // 500000000 ns gives ".500", 2000 ns gives ".000002" and 1500 ns gives ".000001500".
    if (frac != 0) {
        p[n++] = '.';
        if (frac % 1'000'000 == 0) {
            put_digits(p + n, frac / 1'000'000, 3);
            n += 3;
        } else if (frac % 1'000 == 0) {
            put_digits(p + n, frac / 1'000, 6);
            n += 6;
        } else {
            put_digits(p + n, frac, 9);
            n += 9;
        }
    }
    return n;
}

// Reads count decimal digits starting at pos; out is left untouched on a non-digit. The caller
// must have checked that pos+count lies within s.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// "YYYY-MM-DD" at the start of s, a real calendar date.
std::optional<year_month_day> read_ymd(std::string_view s) {
    int y = 0, m = 0, d = 0;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
        !digits(s, 8, 2, d)) {
        return std::nullopt;
    }
    const year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    // ok() rejects dates that pass the digit checks, such as month 13 or 2023-02-30.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// Whole seconds since the epoch plus a sub-second part as an Instant, if it fits.
std::optional<Instant> to_instant(std::int64_t secs, std::int64_t nanos = 0) {
    std::int64_t total = 0;
    // The checked builtins report an int64 overflow instead of wrapping. This happens for seconds
    // outside Instant's range and for the sub-second part added afterwards.
    if (__builtin_mul_overflow(secs, kNanosPerSecond, &total) ||
        __builtin_add_overflow(total, nanos, &total)) {
        return std::nullopt;
    }
    return Instant{nanoseconds{total}};
}

std::int64_t day_number(const year_month_day& ymd) {
    return sys_days{ymd}.time_since_epoch().count();
}

const date::time_zone* find_zone(std::string_view name) {
    try {
        // locate_zone throws for an unknown name. Most callers turn nullptr into invalid_input,
        // but local_day falls back to the UTC day.
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The UTC instant of a wall-clock time in a zone; nullopt with `unique` false when the zone
// skips or repeats it, nullopt with `unique` true when it lies outside Instant's range.
std::optional<Instant> local_to_instant(const date::time_zone& zone, std::int64_t local_secs,
                                        bool& unique) {
    const date::local_seconds local{seconds{local_secs}};
    const date::local_info info = zone.get_info(local);
    // Times skipped by a forward change come back as nonexistent and times repeated by a backward
    // change as ambiguous; both leave unique false.
    unique = info.result == date::local_info::unique;
    if (!unique) return std::nullopt;
    // Local seconds minus the zone's offset give UTC, so 12:00 at +01:00 is 11:00Z. to_instant may
    // still refuse the result while unique stays true.
    return to_instant(local_secs - info.first.offset.count());
}

}  // namespace

Instant system_now() {
    return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

char* put_instant(char* p, Instant t) {
    const std::size_t n = put_instant_body(p, t);
    // Writes 'Z' after the body and no NUL, returning one past the last byte written.
    p[n] = 'Z';
    return p + n + 1;
}

void append_instant(std::string& out, Instant t) {
    char buf[kInstantMaxLength];
    out.append(buf, put_instant(buf, t));
}

std::string format_instant(Instant t) {
    std::string out;
    append_instant(out, t);
    return out;
}

std::string format_instant_offset(Instant t) {
    char buf[40];
    const std::size_t n = put_instant_body(buf, t);
    std::string out(buf, n);
    out += "+00:00";
    return out;
}

std::optional<Instant> parse_instant(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.f+](Z|+HH:MM|-HH:MM)
    const auto ymd = read_ymd(s);
    // The shortest accepted text, "YYYY-MM-DDTHH:MM:SSZ", is 20 characters. This check therefore
    // covers every fixed index up to 19, including the read of s[19] below.
    if (!ymd || s.size() < 20) return std::nullopt;
    const char sep = s[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    if (s[13] != ':' || s[16] != ':' || !digits(s, 11, 2, hh) || !digits(s, 14, 2, mm) ||
        !digits(s, 17, 2, ss) || hh > 23 || mm > 59 || ss > 59) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (s[pos] == '.') {
        ++pos;
        const std::size_t first = pos;
        // Each digit takes the next lower power of ten of a second. Digits past the ninth are
        // consumed but ignored, so ".1234567891" yields 123456789 ns.
        std::int64_t scale = kNanosPerSecond;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (scale > 1) {
                scale /= 10;
                nanos += (s[pos] - '0') * scale;
            }
            ++pos;
        }
        if (pos == first) return std::nullopt;
    }
    // A zone designator is required: a text ending after the time, with no Z or offset, is
    // refused.
    if (pos >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    const char z = s[pos];
    if (z == 'Z' || z == 'z') {
        ++pos;
    } else if (z == '+' || z == '-') {
        int oh = 0, om = 0;
        if (s.size() - pos != 6 || s[pos + 3] != ':' || !digits(s, pos + 1, 2, oh) ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The offset is subtracted below to reach UTC: "+02:00" gives 7200, so 12:00+02:00 becomes
        // 10:00Z.
        offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const std::int64_t secs = day_number(*ymd) * 86400 + hh * 3600 + mm * 60 + ss - offset;
    return to_instant(secs, nanos);
}

std::string format_day(year_month_day day) {
    const int y = static_cast<int>(day.year());
    if (y >= 0 && y <= 9999) {
        char buf[10];
        put_ymd(buf, day);
        return std::string(buf, 10);
    }
    // Never arises for dates of Instant's range; spelled with a sign or extra digits.
    char buf[8];
    put2(buf, static_cast<unsigned>(day.month()));
    put2(buf + 3, static_cast<unsigned>(day.day()));
    return std::to_string(y) + '-' + std::string(buf, 2) + '-' + std::string(buf + 3, 2);
}

std::optional<year_month_day> parse_day(std::string_view text) {
    // Exactly ten characters, so text after the date is refused; read_ymd alone only checks the
    // prefix.
    if (text.size() != 10) return std::nullopt;
    return read_ymd(text);
}

Result<DayBounds> day_bounds(std::string_view day, std::string_view zone) {
    const auto ymd = parse_day(day);
    if (!ymd) return fail(Err::invalid_input);
    const date::time_zone* tz = find_zone(zone);
    if (tz == nullptr) return fail(Err::invalid_input);
    // Both bounds are local midnights converted through the zone, so a day with a clock change is
    // not 86400 seconds long. A skipped or repeated midnight fails the whole call.
    const std::int64_t midnight = day_number(*ymd) * 86400;
    bool unique = false;
    const auto start = local_to_instant(*tz, midnight, unique);
    if (!start) return fail(Err::invalid_input);
    const auto end = local_to_instant(*tz, midnight + 86400, unique);
    if (!end) return fail(Err::invalid_input);
    return DayBounds{*start, *end};
}

std::string today_in_zone(Instant now) {
    return local_day(now, "Europe/Stockholm");
}

std::string local_day(Instant t, std::string_view zone) {
    auto secs = std::chrono::floor<seconds>(t);
    if (const date::time_zone* tz = find_zone(zone)) {
        // The zone's offset at that UTC second shifts it to local time before flooring to a day.
        secs += tz->get_info(date::sys_seconds{secs.time_since_epoch()}).offset;
    }
    return format_day(year_month_day{std::chrono::floor<days>(secs)});
}

Result<Instant> parse_local_time(std::string_view day, std::string_view hhmm,
                                 std::string_view zone) {
    const date::time_zone* tz = find_zone(zone);
    if (tz == nullptr) return fail(Err::invalid_input);
    const auto ymd = parse_day(day);
    int hh = 0, mm = 0;
    if (!ymd || hhmm.size() != 5 || hhmm[2] != ':' || !digits(hhmm, 0, 2, hh) ||
        !digits(hhmm, 3, 2, mm) || hh > 23 || mm > 59) {
        return fail(Err::invalid_input);
    }
    bool unique = false;
    const auto at = local_to_instant(*tz, day_number(*ymd) * 86400 + hh * 3600 + mm * 60, unique);
    // Checked before the value: a skipped or repeated wall time is ambiguous_time, while a unique
    // time outside Instant's range is invalid_input.
    if (!unique) return fail(Err::ambiguous_time);
    if (!at) return fail(Err::invalid_input);
    return *at;
}

Result<WallClock> WallClock::in_zone(std::string_view zone) {
    const date::time_zone* tz = find_zone(zone);
    if (tz == nullptr) return fail(Err::invalid_input);
    return WallClock(tz);
}

std::string WallClock::operator()(Instant t) {
    const auto at = std::chrono::floor<seconds>(t);
    // The zone is looked up only when the instant leaves the cached span [span_begin_, span_end_),
    // so successive times under one offset reuse offset_.
    if (at < span_begin_ || at >= span_end_) {
        const date::sys_info span = zone_->get_info(at);
        span_begin_ = span.begin;
        span_end_ = span.end;
        offset_ = span.offset;
    }
    // The double modulo keeps the second of the day in 0..86399 for local times before the epoch:
    // -1 maps to 86399, which is 23:59:59.
    const std::int64_t of_day = ((at + offset_).time_since_epoch().count() % 86400 + 86400) % 86400;
    std::string text = "00:00:00";
    put2(text.data(), static_cast<unsigned>(of_day / 3600));
    put2(text.data() + 3, static_cast<unsigned>(of_day / 60 % 60));
    put2(text.data() + 6, static_cast<unsigned>(of_day % 60));
    return text;
}

}  // namespace orvik
