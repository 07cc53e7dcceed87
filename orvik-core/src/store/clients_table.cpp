// The clients table: one row per client, its payload keyed by its id, kept in insertion order.
#include "base/json_forms.hpp"
#include "store/store.hpp"

namespace orvik {

namespace {

constexpr const char* kInsertClientSql = "INSERT INTO clients(id,payload) VALUES(?1,?2)";
constexpr const char* kUpsertClientSql =
    "INSERT INTO clients(id,payload) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET "
    "payload=excluded.payload";
constexpr const char* kUpdateClientSql = "UPDATE clients SET payload=?1 WHERE id=?2";

// Prepares sql and binds id and payload at the given parameter indices, so one writer serves
// statements whose placeholders come in different orders; a failed prepare or bind returns its
// error before anything runs.
Status write_client(Database& db, const char* sql, std::string_view id, std::string_view payload,
                    int id_index, int payload_index) {
    ORVIK_TRY_ASSIGN(auto statement, Statement::prepare(db, sql));
    ORVIK_TRY(statement.bind_text(id_index, id));
    ORVIK_TRY(statement.bind_text(payload_index, payload));
    return statement.run();
}

Status write_client(Database& db, const char* sql, const Client& client, int id_index,
                    int payload_index) {
    // Encodes the client into its payload first, so an encoding failure returns without touching
    // the database.
    ORVIK_TRY_ASSIGN(const auto payload, encode_client(client));
    return write_client(db, sql, client.id, payload, id_index, payload_index);
}

}  // namespace

Status insert_client_payload(Database& db, std::string_view id, std::string_view payload) {
    return write_client(db, kInsertClientSql, id, payload, 1, 2);
}

Status insert_client(Database& db, const Client& client) {
    return write_client(db, kInsertClientSql, client, 1, 2);
}

Status upsert_client(Database& db, const Client& client) {
    // An id already present has its payload replaced instead of the insert failing on the
    // conflict.
    return write_client(db, kUpsertClientSql, client, 1, 2);
}

Status update_client(Database& db, const Client& client) {
    // The UPDATE statement takes payload as ?1 and id as ?2, hence indices 2 and 1; an id with no
    // row updates nothing.
    return write_client(db, kUpdateClientSql, client, 2, 1);
}

}  // namespace orvik
