#include "actions/settings_actions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "actions/payload_rules.hpp"

namespace orvik {

namespace {

constexpr std::array<std::string_view, 2> kLocales{"sv", "en"};
constexpr std::array<std::int64_t, 3> kRetentionChoices{7, 14, 30};
constexpr std::size_t kMaxFilterTexts = 100;
constexpr std::size_t kMaxFilterTextBytes = 200;

// A list key replaces the list whenever the object has it, null included (and null is then
// refused): clearing a filter list is sending [], never leaving the key out.
Status read_filter_list(const Json& payload, std::string_view key, std::vector<std::string>& into) {
    if (!payload.is_object()) return {};
    const auto found = payload.find(key);
    if (found == payload.end()) return {};
    ORVIK_TRY_ASSIGN(into, read_text_list(*found));
    return {};
}

// Only a JSON integer in the signed 64-bit range counts; 14.0 or "14" leave the value as it is.
std::optional<std::int64_t> read_retention(const Json& payload) {
    const Json* value = payload_member(payload, "retentionDays");
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

bool valid_filter_list(const std::vector<std::string>& texts) {
    return texts.size() <= kMaxFilterTexts &&
           std::ranges::all_of(texts, [](const std::string& text) {
               return !text.empty() && text.size() <= kMaxFilterTextBytes;
           });
}

}  // namespace

Result<Json> save_settings_action(Core& core, const Json& payload) {
    Settings next = core.settings;
    if (const auto locale = read_text(payload, "locale")) {
        if (std::ranges::find(kLocales, *locale) == kLocales.end()) return fail(Err::invalid_input);
        next.locale = *locale;
    }
    ORVIK_TRY(read_filter_list(payload, "excludedApps", next.excludedApps));
    ORVIK_TRY(read_filter_list(payload, "excludedTerms", next.excludedTerms));
    if (const auto days = read_retention(payload)) {
        if (std::ranges::find(kRetentionChoices, *days) == kRetentionChoices.end())
            return fail(Err::invalid_input);
        next.retentionDays = *days;
    }
    if (!valid_filter_list(next.excludedApps) || !valid_filter_list(next.excludedTerms))
        return fail(Err::invalid_input);

    core.settings = std::move(next);
    ORVIK_TRY(store_settings(core));
    ORVIK_TRY(purge_retention(core));
    return ok_reply();
}

}  // namespace orvik
