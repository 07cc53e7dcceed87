/*
 * Checks client records (name, aliases, colour, archived flag) and writes each as an encoded
 * payload row in the clients table, then re-suggests pending entries. save_client_action reads and
 * checks the whole payload first, then settles the id: either an existing one or a fresh UUID. It
 * next rejects a name that folds like another active client's, and upserts the row.
 * archive_client_action changes only the archived flag of an existing row through an UPDATE, and
 * checks for a name clash only when it restores a client. Both return a failing re-suggestion
 * after the row is already written.
 */
#include "actions/clients.hpp"

#include <algorithm>
#include <string>

#include "actions/payload_rules.hpp"
#include "actions/review.hpp"
#include "base/text.hpp"
#include "import/matching.hpp"

namespace orvik {

namespace {

// The upsert binds the id as ?1 and the payload as ?2, while the update binds them the other way
// round, so write_client takes both indexes.
constexpr const char* kUpsertClient =
    "INSERT INTO clients(id,payload) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET "
    "payload=excluded.payload";
constexpr const char* kUpdateClient = "UPDATE clients SET payload=?1 WHERE id=?2";

constexpr const char* kDefaultColor = "#b9b2d5";
// The minimum counts Unicode characters but the maximum counts bytes, so "Åb" passes the minimum
// with 2 characters in 3 bytes.
constexpr std::size_t kMinNameCharacters = 2;
constexpr std::size_t kMaxTextBytes = 200;
constexpr std::size_t kMaxAliases = 30;
constexpr std::size_t kMinAliasAlphanumerics = 3;

// Unicode scalar values of a UTF-8 text: every byte that does not continue a sequence.
std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

bool is_ascii_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#a1B2c3" passes; "#abc" fails on length; hex case is kept as given.
bool is_color(std::string_view color) {
    return color.size() == 7 && color[0] == '#' &&
           std::ranges::all_of(color.substr(1), is_ascii_hex);
}

bool is_valid_alias(const std::string& alias) {
    return alias.size() <= kMaxTextBytes && count_alphanumeric(alias) >= kMinAliasAlphanumerics;
}

// A list of texts, each trimmed, the empty ones dropped; anything that is not a list of texts
// is read as no aliases at all.
std::vector<std::string> read_aliases(const Json& payload) {
    std::vector<std::string> aliases;
    const Json* value = payload_member(payload, "aliases");
    if (value == nullptr) return aliases;
    const auto texts = read_text_list(*value);
    if (!texts) return aliases;
    for (const std::string& text : *texts) {
        std::string alias = trim_white_space(text);
        if (!alias.empty()) aliases.push_back(std::move(alias));
    }
    return aliases;
}

// Encoding comes before prepare, so a client that fails to encode writes nothing.
Status write_client(Database& db, const char* sql, const Client& client, int id_index,
                    int payload_index) {
    ORVIK_TRY_ASSIGN(const auto text, encode_client(client));
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, sql));
    ORVIK_TRY(statement.bind_text(id_index, client.id));
    ORVIK_TRY(statement.bind_text(payload_index, text));
    return statement.run();
}

}  // namespace

bool client_exists(const std::vector<Client>& clients, std::string_view id) {
    return std::ranges::any_of(clients, [&](const Client& client) { return client.id == id; });
}

bool name_is_taken(const std::vector<Client>& clients, std::string_view id, std::string_view name) {
    const std::string folded = normalize_text(name);
    return std::ranges::any_of(clients, [&](const Client& client) {
        // Skipping the same id lets a client be resaved under its own name; archived clients never
        // block a name.
        return client.id != id && !client.archived && normalize_text(client.name) == folded;
    });
}

// The list is taken by value, so the caller's list stays whole; archive_client_action still needs
// it for name_is_taken.
std::optional<Client> take_client(std::vector<Client> clients, std::string_view id) {
    const auto found =
        std::ranges::find_if(clients, [&](const Client& client) { return client.id == id; });
    if (found == clients.end()) return std::nullopt;
    return std::move(*found);
}

Result<Json> save_client_action(Core& core, const Json& payload) {
    Client client;
    client.name = trim_white_space(read_text(payload, "name").value_or(""));
    client.aliases = read_aliases(payload);
    client.color = read_text(payload, "color").value_or(kDefaultColor);
    // The name is measured after trimming; the colour default applies only when read_text gives
    // none.
    if (count_characters(client.name) < kMinNameCharacters || client.name.size() > kMaxTextBytes ||
        client.aliases.size() > kMaxAliases ||
        !std::ranges::all_of(client.aliases, is_valid_alias) || !is_color(client.color)) {
        return fail(Err::invalid_client);
    }

    // A given id must already be stored, archived or not; otherwise core.options supplies a new
    // UUID.
    if (auto id = read_text(payload, "id")) {
        ORVIK_TRY_ASSIGN(const auto clients, load_clients(core));
        if (!client_exists(clients, *id)) return fail(Err::invalid_input);
        client.id = std::move(*id);
    } else {
        client.id = core.options.new_uuid();
    }
    // The list is loaded again, even when the id check already loaded it, so both branches check
    // names against the same fresh list.
    ORVIK_TRY_ASSIGN(const auto clients, load_clients(core));
    if (name_is_taken(clients, client.id, client.name)) return fail(Err::duplicate_client);

    // Saving an archived client restores it.
    client.archived = false;
    ORVIK_TRY(write_client(core.db, kUpsertClient, client, 1, 2));
    ORVIK_TRY(resuggest_pending(core));
    return client_to_value(client);
}

Result<Json> archive_client_action(Core& core, const Json& payload) {
    ORVIK_TRY_ASSIGN(const auto id, require_text(read_text(payload, "id")));
    ORVIK_TRY_ASSIGN(const auto clients, load_clients(core));
    std::optional<Client> client = take_client(clients, id);
    if (!client) return fail(Err::invalid_input);
    client->archived = read_flag_default_true(payload, "archived");
    // Archived names do not count as taken, so a restore could give two active clients one name.
    if (!client->archived && name_is_taken(clients, client->id, client->name)) {
        return fail(Err::duplicate_client);
    }
    // The row is known to exist because take_client found it, so an UPDATE is enough.
    ORVIK_TRY(write_client(core.db, kUpdateClient, *client, 2, 1));
    ORVIK_TRY(resuggest_pending(core));
    return ok_reply();
}

}  // namespace orvik
