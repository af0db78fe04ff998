// The catalog queries of servers before 8.2, against the scripted server: the version
// the session reports at connect picks the query's form, and each form is compared
// with its golden text (tests/drv_pgr95/catalog_golden/<call>.<version>.sql; run with
// QV_UPDATE_GOLDEN=1 to write them anew, then read what changed).
//
// 1. Every catalog call sends the form of its server's version range: 8.1, 8.0, 7.4,
//    7.3 (schemas), 7.2, 7.1 and 7.0 (no schemas, remarks by object, no remarks).
// 2. What those servers cannot answer is refused before anything is sent: the catalog
//    list and the procedure columns (S1C00).
// 3. The rows of such a server are corrected as they are fetched: SQLTables and
//    SQLStatistics give no catalog or schema; the trigger form of SQLForeignKeys reads
//    the rules and the deferrability from the triggers.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drv_pgr95/catalog_args.h"
#include "drv_pgr95/pg_records.h"
#include "support/fake_pg_server.h"
#include "support/pg_backend_util.h"
#include "util/error_code.h"
#include "util/utalloc.h"

namespace {

using namespace fakepg;
using pgtest::Rows;
using Slot = int (*BackendOps::*)(BeHandle, CatalogArgs *);

struct OldServer {
    const char *name;     // suffix of the golden files
    const char *version;  // what version() answers
    int32_t number;
};
const OldServer kServers[] = {
    {"8.1", "PostgreSQL 8.1.23 on x86_64-unknown-linux-gnu", 8001023},
    {"8.0", "PostgreSQL 8.0.26 on i686-pc-linux-gnu", 8000026},
    {"7.4", "PostgreSQL 7.4.30 on i686-pc-linux-gnu", 7004030},
    {"7.3", "PostgreSQL 7.3.21 on i686-pc-linux-gnu", 7003021},
    {"7.2", "PostgreSQL 7.2.8 on i686-pc-linux-gnu", 7002008},
    {"7.1", "PostgreSQL 7.1.3 on i686-pc-linux-gnu", 7001003},
    {"7.0", "PostgreSQL 7.0.3 on i686-pc-linux-gnu", 7000003},
};

struct Call {
    const char *name;
    Slot slot;
    std::vector<const char *> texts;
    std::vector<uint16_t> nums;
};
const Call kCalls[] = {
    {"tables", &BackendOps::DRV_DDTables, {"", "sales", "ord%", "'TABLE','VIEW'"}, {}},
    {"schemas", &BackendOps::DRV_DDTables, {"", "%", "", ""}, {kTablesListSchemas}},
    {"table_types", &BackendOps::DRV_DDTables, {"", "", "", "%"}, {kTablesListTypes}},
    {"columns", &BackendOps::DRV_DDColumns, {"", "sales", "orders", "%"}, {}},
    {"primary_keys", &BackendOps::DRV_DDPrimaryKeys, {"", "sales", "orders"}, {}},
    {"foreign_keys_by_pk", &BackendOps::DRV_DDForeignKeys, {"", "sales", "orders", "", "", ""}, {}},
    {"foreign_keys_by_fk", &BackendOps::DRV_DDForeignKeys, {"", "", "", "", "sales", "lines"}, {}},
    {"statistics", &BackendOps::DRV_DDStatistics, {"", "sales", "orders"}, {SQL_INDEX_UNIQUE}},
    {"special_columns", &BackendOps::DRV_DDSpecialColumns, {"", "sales", "orders"},
     {SQL_BEST_ROWID, SQL_SCOPE_SESSION, SQL_NULLABLE}},
    {"procedures", &BackendOps::DRV_DDProcedures, {"", "sales", "f%"}, {}},
};

// An answer of no rows in `columns` text columns.
std::string NoRows(int columns) {
    std::vector<Field> fields;
    for (int i = 0; i < columns; ++i) fields.push_back({"c" + std::to_string(i), 1043, -1, -1});
    return RowDescription(fields) + Complete("SELECT") + Ready();
}

// The query text of a recorded 'Q' message.
std::string QueryOf(const std::string &message) {
    return message.size() >= 2 ? message.substr(1, message.size() - 2) : message;
}

std::string GoldenPath(const std::string &file) {
    const char *source = getenv("QV_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/drv_pgr95/catalog_golden/" + file;
}

class PgCatalogOld : public pgtest::BackendTest {
protected:
    // Plays the connect of a server of this version.  It is first offered the set-up in
    // one query: 8.1 takes it (then the autocommit question follows); an older server
    // refuses it and is set up statement by statement: the version and encoding, the
    // most index keys, the autocommit question (from 7.3), the session defaults (from
    // 7.4), the client encoding (from 7.3).
    static void PlayOldConnect(Server &srv, const OldServer &server) {
        srv.ReadStartup().Send(LoginOk());
        if (server.number >= 8001000) {
            srv.ReadMessage().Send(SetUpAnswer(server.version, "off"));
            srv.ReadMessage().Send(OneRow("count", "0", "SELECT 1"));
            return;
        }
        srv.ReadMessage().Send(Error("ERROR:  syntax error at or near \"(\"\n") + Ready());
        srv.ReadMessage().Send(RowDescription({{"version", 25, -1, -1}, {"getdatabaseencoding", 25, -1, -1}}) +
                               DataRow({server.version, "UTF8"}) + Complete("SELECT 1") + Ready());
        srv.ReadMessage().Send(OneRow("keys", "32", "SELECT 1"));
        if (server.number >= 7003000) srv.ReadMessage().Send(OneRow("count", "0", "SELECT 1"));
        if (server.number >= 7004000) {
            srv.ReadMessage().Send(Complete("SET") + Ready());
            srv.ReadMessage().Send(Complete("SET") + Ready());
        }
        if (server.number >= 7003000) srv.ReadMessage().Send(Complete("SET") + Ready());
    }
    static size_t ConnectMessages(const OldServer &server) {
        if (server.number >= 8001000) return 3;  // the start-up, the set-up, autocommit
        return 4 + (server.number >= 7003000 ? 2 : 0) + (server.number >= 7004000 ? 2 : 0);
    }
    int ConnectTo(Server &srv, BeHandle *c) {
        srv.Start();
        pgtest::Login l;
        l.user = "u";
        l.dbOptions = "-H 127.0.0.1 -P " + std::to_string(srv.Port());
        return Connect(l, c);
    }
    // Runs a catalog slot on a new statement; fetches every row into *rows when given.
    int Run(BeHandle conn, const Call &call, Rows *rows = nullptr) {
        BeHandle st = 0;
        int rc = Ops()->DRV_AllocStmt(conn, &st);
        if (rc != 0) return rc;
        CatalogArgs args{};
        for (size_t i = 0; i < call.texts.size(); ++i) args.texts[i] = s_strdup(call.texts[i]);
        for (size_t i = 0; i < call.nums.size(); ++i) args.nums[i] = call.nums[i];
        rc = (Ops()->*call.slot)(st, &args);
        for (char *t : args.texts) s_free(t);
        for (int32_t n = 1; rc == 0 && rows != nullptr && n > 0;) rc = FetchBlock(st, 10, rows, &n);
        Ops()->DRV_FreeStmt(st);
        return rc;
    }
};

TEST_F(PgCatalogOld, EachVersionSendsItsForm) {
    const bool update = getenv("QV_UPDATE_GOLDEN") != nullptr;
    for (const OldServer &server : kServers) {
        SCOPED_TRACE(server.name);
        Server srv;
        PlayOldConnect(srv, server);
        for (size_t i = 0; i < std::size(kCalls); ++i) srv.ReadMessage().Send(NoRows(5));
        srv.ReadMessage();  // Terminate
        BeHandle c = 0;
        ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
        ASSERT_EQ(Rec(c)->serverVersion, server.number);
        for (const Call &call : kCalls) EXPECT_EQ(Run(c, call), 0) << call.name;
        Disconnect(c);
        ASSERT_TRUE(srv.Finish());
        const auto &got = srv.Received();
        ASSERT_EQ(got.size(), ConnectMessages(server) + std::size(kCalls) + 1);
        for (size_t i = 0; i < std::size(kCalls); ++i) {
            const std::string file = std::string(kCalls[i].name) + "." + server.name + ".sql";
            SCOPED_TRACE(file);
            const std::string sent = QueryOf(got[ConnectMessages(server) + i]) + "\n";
            if (update) {
                std::ofstream(GoldenPath(file)) << sent;
                continue;
            }
            std::ifstream in(GoldenPath(file));
            ASSERT_TRUE(in.good()) << "no golden text " << GoldenPath(file) << "; the query was:\n" << sent;
            std::stringstream golden;
            golden << in.rdbuf();
            EXPECT_EQ(sent, golden.str());
        }
    }
}

TEST_F(PgCatalogOld, WhatOldServersCannotAnswerIsRefusedUnsent) {
    Server srv;
    PlayOldConnect(srv, kServers[0]);
    srv.ReadMessage();  // Terminate: no catalog query was sent
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
    const Call catalogs = {"catalogs", &BackendOps::DRV_DDTables, {"%", "", "", ""}, {kTablesListCatalogs}};
    EXPECT_EQ(Run(c, catalogs), kErrNotCapable);
    const Call procedureColumns = {"procedure columns", &BackendOps::DRV_DDProcedureColumns,
                                   {"", "sales", "f", "%"}, {}};
    EXPECT_EQ(Run(c, procedureColumns), kErrNotCapable);
    Disconnect(c);
    ASSERT_TRUE(srv.Finish());
    EXPECT_EQ(srv.Received().size(), ConnectMessages(kServers[0]) + 1);
}

TEST_F(PgCatalogOld, RowsAreCorrectedAsTheyAreFetched) {
    const OldServer &server = kServers[3];  // 7.3: schemas, and foreign keys by trigger
    std::vector<Field> tableFields;
    for (const char *name : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"})
        tableFields.push_back({name, 1043, -1, -1});
    const std::string tables = RowDescription(tableFields) +
                               DataRow({Value::Null(), "sales", "orders", "TABLE", Value::Null()}) +
                               Complete("SELECT") + Ready();
    // The fourteen columns of ODBC and the six of the triggers; int2 21, bool 16,
    // bytea 17, varchar 1043.
    std::vector<Field> fkFields;
    const struct {
        const char *name;
        uint32_t oid;
    } kFk[] = {{"PKTABLE_CAT", 1043}, {"PKTABLE_SCHEM", 1043}, {"PKTABLE_NAME", 1043},
               {"PKCOLUMN_NAME", 1043}, {"FKTABLE_CAT", 1043}, {"FKTABLE_SCHEM", 1043},
               {"FKTABLE_NAME", 1043}, {"FKCOLUMN_NAME", 1043}, {"KEY_SEQ", 21},
               {"UPDATE_RULE", 21}, {"DELETE_RULE", 21}, {"FK_NAME", 1043}, {"PK_NAME", 1043},
               {"DEFERRABILITY", 21}, {"tgdeferrable", 16}, {"tginitdeferred", 16},
               {"tgnargs", 21}, {"tgargs", 17}, {"supdaterule", 1043}, {"sdeleterule", 1043}};
    for (const auto &f : kFk) fkFields.push_back({f.name, f.oid, -1, -1});
    const auto fkRow = [](const char *update, const char *remove, const char *deferrable, const char *initially) {
        return DataRow({Value::Null(), "sales", "orders", Value::Null(), Value::Null(), "sales", "lines",
                        Value::Null(), "1", "0", "0", "fk", "orders_pkey", "0", deferrable, initially, "6",
                        "x", update, remove});
    };
    const std::string foreignKeys =
        RowDescription(fkFields) + fkRow("RI_FKey_cascade_upd", "RI_FKey_setnull_del", "t", "f") +
        fkRow("RI_FKey_noaction_upd", "RI_FKey_restrict_del", "t", "t") +
        fkRow("RI_FKey_setdefault_upd", "RI_FKey_noaction_del", "f", "f") + Complete("SELECT") + Ready();

    Server srv;
    PlayOldConnect(srv, server);
    srv.ReadMessage().Send(tables);
    srv.ReadMessage().Send(foreignKeys);
    srv.ReadMessage();  // Terminate
    BeHandle c = 0;
    ASSERT_EQ(ConnectTo(srv, &c), 0) << ::testing::PrintToString(ConnectFailure());
    Rows rows;
    ASSERT_EQ(Run(c, kCalls[0], &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0][1].has_value());  // no schema before 8.2
    EXPECT_EQ(rows[0][2], "orders");
    rows.clear();
    ASSERT_EQ(Run(c, kCalls[6], &rows), 0);
    ASSERT_EQ(rows.size(), 3u);
    const struct {
        const char *update, *remove, *deferrability;
    } kWant[] = {{"0", "2", "6"}, {"3", "1", "5"}, {"4", "3", "7"}};
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows[r][9], kWant[r].update);
        EXPECT_EQ(rows[r][10], kWant[r].remove);
        EXPECT_EQ(rows[r][13], kWant[r].deferrability);
    }
    Disconnect(c);
    EXPECT_TRUE(srv.Finish());
}

}  // namespace
