#pragma once
// Errors as values. Every fallible core operation returns Result<T>; no exception leaves a
// public core function. The Swedish and English texts of every code live in one table
// (error.cpp), so a site names only the error it raises.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvik {

// The error value of every operation that can fail. Field order is the record's own.
struct AppError {
    std::string message_sv;
    std::string message_en;
    std::string error_code;

    bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = Result<void>;

// Copies the three texts into a new AppError. Note the argument order: code first.
AppError new_app_error(std::string error_code, std::string message_sv, std::string message_en);

// Every error the program raises, one entry of the message table each. The sync has its own
// wording of "watchers_required", so the entry is not always named like its code.
enum class Err : std::size_t {
    storage,
    invalid_input,
    demo_only,
    watchers_required,       // set_import's wording
    sync_watchers_required,  // the sync's wording, code "watchers_required"
    activitywatch_not_found,
    invalid_time,
    overlap,
    ambiguous_time,
    invalid_split,
    client_required,
    invalid_client,
    duplicate_client,
    activitywatch_offline,
    too_many_events,
    not_connected,
    nothing_to_export,
};

// The AppError of one table entry, built with new_app_error.
AppError app_error(Err which);

// std::unexpected of app_error(which), for `return fail(Err::storage);`.
inline std::unexpected<AppError> fail(Err which) { return std::unexpected(app_error(which)); }

}  // namespace orvik

// Propagate an error without noise: each action reads as a straight list of its steps.
//   ORVIK_TRY(store_settings(core));
//   ORVIK_TRY_ASSIGN(auto entries, load_entries(core));
#define ORVIK_CONCAT_INNER(a, b) a##b
#define ORVIK_CONCAT(a, b) ORVIK_CONCAT_INNER(a, b)

#define ORVIK_TRY(expr)                                                        \
    do {                                                                       \
        auto&& orvik_try_result_ = (expr);                                     \
        if (!orvik_try_result_) return std::unexpected(orvik_try_result_.error()); \
    } while (false)

#define ORVIK_TRY_ASSIGN(decl, expr) ORVIK_TRY_ASSIGN_IMPL(ORVIK_CONCAT(orvik_try_, __LINE__), decl, expr)
#define ORVIK_TRY_ASSIGN_IMPL(tmp, decl, expr)                 \
    auto tmp = (expr);                                         \
    if (!tmp) return std::unexpected(std::move(tmp).error());  \
    decl = std::move(tmp).value()
