/*
 * Describes each stored record as a constexpr table of Field entries. Each entry pairs a key with
 * a Type tag derived from the member's C++ type, a required flag and a function that finds the
 * member inside a record. schema_of turns a table into a Schema with a bitmask of required fields,
 * and schema_for picks a record type's Schema at compile time. for_each_field walks that Schema,
 * casting each found member back to the type its tag names and handing it to a visitor.
 */
#pragma once
// The fields of each stored record, in declaration order: one table per record, which the
// payload reader follows key by key and which the payload writer and the reply-value builder
// walk, so a record's keys are spelt here once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvik/records.hpp"

namespace orvik::fields {

// There is one tag per member type a record may hold: type_of maps each C++ type to its tag and
// for_each_field maps each tag back, so a new tag needs a branch in both.
enum class Type : std::uint8_t {
    text,
    opt_text,
    boolean,
    u8,
    i64,
    instant,
    opt_instant,
    text_list,
    window_list,
    rule_list,
};

template <class T>
constexpr Type type_of() {
    if constexpr (std::is_same_v<T, std::string>)
        return Type::text;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return Type::opt_text;
    else if constexpr (std::is_same_v<T, bool>)
        return Type::boolean;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return Type::u8;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return Type::i64;
    else if constexpr (std::is_same_v<T, Instant>)
        return Type::instant;
    else if constexpr (std::is_same_v<T, std::optional<Instant>>)
        return Type::opt_instant;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return Type::text_list;
    else if constexpr (std::is_same_v<T, std::vector<ImportWindow>>)
        return Type::window_list;
    else {
        // Any member type not listed above stops compilation here, so a table cannot hold a field
        // whose type for_each_field could not read.
        static_assert(std::is_same_v<T, std::vector<ExactRule>>);
        return Type::rule_list;
    }
}

struct Field {
    std::string_view key;
    Type type;
    bool required;  // the reader refuses a payload without the key
    // Returns the address of the field's member inside the record passed in, which must be a
    // record of the type the table belongs to.
    void* (*slot)(void* record);
};

// Splits a pointer to member, such as &Entry::id, into its class and member type.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Value = T;
};

// There is one instantiation per member: casting back to the class and taking the member's address
// lets a plain function pointer stand for that member.
template <auto M>
void* member_slot(void* record) {
    return &(static_cast<typename MemberOf<decltype(M)>::Class*>(record)->*M);
}

// The member M under the key `key`; optional members may be absent or null, every other member
// is required unless `required` says otherwise.
template <auto M>
constexpr Field field(std::string_view key, std::optional<bool> required = std::nullopt) {
    // This is computed at compile time, so a member type outside type_of fails the build.
    constexpr Type type = type_of<typename MemberOf<decltype(M)>::Value>();
    const bool optional = type == Type::opt_text || type == Type::opt_instant;
    // For example, an std::optional<std::string> member gets required false unless the call passes
    // true, and a bool member gets required true unless it passes false.
    return Field{key, type, required.value_or(!optional), &member_slot<M>};
}

// Every field of a record, as a mask of fields by declaration order.
inline constexpr std::uint32_t kAllFields = ~std::uint32_t{0};

// A view of one field table: the pointer refers to the static array given to schema_of, and begin
// and end let a range-for walk it.
struct Schema {
    const Field* fields;
    int count;
    std::uint32_t required_mask;  // the reader keeps the keys it has seen in 32 bits

    const Field* begin() const { return fields; }
    const Field* end() const { return fields + count; }
};

template <std::size_t N>
constexpr Schema schema_of(const std::array<Field, N>& fields) {
    // A required field is recorded as bit i of a 32-bit mask, so a table may hold at most 32
    // fields.
    static_assert(N <= 32);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // For a table of three fields where only the last is optional, bits 0 and 1 are set and
        // the mask is 3.
        if (fields[i].required) mask |= 1u << i;
    }
    return Schema{fields.data(), static_cast<int>(N), mask};
}

// Each key here is written into stored payloads as is, so renaming one changes the stored form,
// and the order here is the order the writer emits.
inline constexpr std::array kEntryFields = {
    field<&Entry::id>("id"),
    field<&Entry::day>("day"),
    field<&Entry::start>("start"),
    field<&Entry::end>("end"),
    field<&Entry::app>("app"),
    field<&Entry::title>("title"),
    field<&Entry::clientId>("clientId"),
    field<&Entry::suggestedClientId>("suggestedClientId"),
    field<&Entry::matchKind>("matchKind"),
    field<&Entry::matchEvidence>("matchEvidence"),
    field<&Entry::description>("description"),
    field<&Entry::activity>("activity"),
    field<&Entry::billable>("billable"),
    field<&Entry::status>("status"),
    field<&Entry::edited>("edited"),
    field<&Entry::manual>("manual"),
    field<&Entry::groupBreak>("groupBreak", false),  // absent reads as false, null fails
};

inline constexpr std::array kClientFields = {
    field<&Client::id>("id"),
    field<&Client::name>("name"),
    field<&Client::color>("color"),
    field<&Client::aliases>("aliases"),
    field<&Client::archived>("archived"),
};

inline constexpr std::array kFeedbackFields = {
    field<&Feedback::day>("day"),
    field<&Feedback::rating>("rating"),
    field<&Feedback::note>("note"),
};

inline constexpr std::array kWindowFields = {
    field<&ImportWindow::start>("start"),
    field<&ImportWindow::end>("end"),
};

inline constexpr std::array kRuleFields = {
    field<&ExactRule::app>("app"),
    field<&ExactRule::title>("title"),
    field<&ExactRule::clientId>("clientId"),
};

inline constexpr std::array kSettingsFields = {
    field<&Settings::locale>("locale"),
    field<&Settings::timezone>("timezone"),
    field<&Settings::importEnabled>("importEnabled"),
    field<&Settings::importWindows>("importWindows"),
    field<&Settings::bucketId>("bucketId"),
    field<&Settings::excludedApps>("excludedApps"),
    field<&Settings::excludedTerms>("excludedTerms"),
    field<&Settings::retentionDays>("retentionDays"),
    field<&Settings::orvikStartedAt>("orvikStartedAt"),
    field<&Settings::lastSyncAt>("lastSyncAt"),
    field<&Settings::exactRules>("exactRules"),
};

inline constexpr Schema kEntrySchema = schema_of(kEntryFields);
inline constexpr Schema kClientSchema = schema_of(kClientFields);
inline constexpr Schema kFeedbackSchema = schema_of(kFeedbackFields);
inline constexpr Schema kWindowSchema = schema_of(kWindowFields);
inline constexpr Schema kRuleSchema = schema_of(kRuleFields);
inline constexpr Schema kSettingsSchema = schema_of(kSettingsFields);

// The table of a record type.
template <class R>
constexpr const Schema& schema_for() {
    // A record type without a branch here stops compilation at the static_assert below.
    if constexpr (std::is_same_v<R, Entry>)
        return kEntrySchema;
    else if constexpr (std::is_same_v<R, Client>)
        return kClientSchema;
    else if constexpr (std::is_same_v<R, Feedback>)
        return kFeedbackSchema;
    else if constexpr (std::is_same_v<R, ImportWindow>)
        return kWindowSchema;
    else if constexpr (std::is_same_v<R, ExactRule>)
        return kRuleSchema;
    else {
        static_assert(std::is_same_v<R, Settings>);
        return kSettingsSchema;
    }
}

// T must be the member's exact type, made const when the record is const; for_each_field picks it
// from the field's tag.
template <class T>
T& at(void* slot) {
    return *static_cast<T*>(slot);
}

// Calls visit(field, value) for every field of `record` in declaration order, with the value
// as the member's own type (const).
template <class R, class Visit>
void for_each_field(const R& record, Visit&& visit) {
    void* base = const_cast<R*>(&record);  // only read through the slots below
    // Fields are visited in table order, so a visitor that appends as it goes emits keys in that
    // order.
    for (const Field& f : schema_for<R>()) {
        void* slot = f.slot(base);
        // type_of set the tag from the member's declared type, so each case casts the slot back to
        // that same type. With no default case, a tag that has no case here is passed over.
        switch (f.type) {
            case Type::text:
                visit(f, at<const std::string>(slot));
                break;
            case Type::opt_text:
                visit(f, at<const std::optional<std::string>>(slot));
                break;
            case Type::boolean:
                visit(f, at<const bool>(slot));
                break;
            case Type::u8:
                visit(f, at<const std::uint8_t>(slot));
                break;
            case Type::i64:
                visit(f, at<const std::int64_t>(slot));
                break;
            case Type::instant:
                visit(f, at<const Instant>(slot));
                break;
            case Type::opt_instant:
                visit(f, at<const std::optional<Instant>>(slot));
                break;
            case Type::text_list:
                visit(f, at<const std::vector<std::string>>(slot));
                break;
            case Type::window_list:
                visit(f, at<const std::vector<ImportWindow>>(slot));
                break;
            case Type::rule_list:
                visit(f, at<const std::vector<ExactRule>>(slot));
                break;
        }
    }
}

}  // namespace orvik::fields
