// Row versions of dynamic cursors in the table TSLRVC, against the live server, in a
// database of the test's own: a row is reported updated exactly when its values
// changed (text values included) since the cursor last saw it; a cursor's rows are
// its own (server process of its session and statement handle), never another
// connection's or another process's with the same handle values; without the table
// versioning is off and nothing fails; the row-version connection is reused when the
// cursor is prepared again and closed, with the cursor's rows, when it is released.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drv_pgr95/pg_records.h"
#include "util/error_code.h"
#include "scrs/rvc.h"
#include "scrs/sc_layer.h"
#include "support/pg_backend_util.h"
#include "support/row_buffer_fixture.h"
#include "util/row_buffer.h"

namespace {

constexpr char kCreate[] =
    "CREATE TABLE tslrvc (hconn char(8) NOT NULL, hcurs char(8) NOT NULL,"
    " keyver char(32) NOT NULL, rowver char(32) NOT NULL, PRIMARY KEY (hconn, hcurs, keyver))";

// Key rows "1" .. "n" and value rows (a text and a number) built from `texts`.
struct Data {
    RowBuffer keys{}, rows{};
    explicit Data(const std::vector<std::string> &texts) {
        FixtureBuild(&keys, {kStoreHeapChar}, static_cast<uint32_t>(texts.size()));
        FixtureBuild(&rows, {kStoreHeapWChar, kStoreHeapChar}, static_cast<uint32_t>(texts.size()));
        for (uint32_t r = 0; r < texts.size(); ++r) {
            FixturePut(&keys, 0, r, std::to_string(r + 1));
            FixturePut(&rows, 0, r, texts[r]);
            FixturePut(&rows, 1, r, "42");
        }
    }
    ~Data() {
        RowBufferClear(&keys);
        RowBufferClear(&rows);
    }
    std::vector<int16_t> Check(RVC *rvc, int *rc) {
        std::vector<int16_t> st(RowBufferRows(rows.row_count), -1);
        *rc = RVC_CheckVersions(rvc, &keys, 0, &rows, st.data());
        return st;
    }
};

// One byte from the other process: false when it ended (or closed its end) first.
bool Await(int fd) {
    char token;
    ssize_t n;
    do {
        n = read(fd, &token, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// One byte to the other process: false when it has ended, never a SIGPIPE.
bool Tell(int fd) {
    const char token = 'x';
    return send(fd, &token, 1, MSG_NOSIGNAL) == 1;
}

class RowVersionsLive : public pgtest::LiveBackendTest {
protected:
    void SetUp() override {
        pgtest::LiveBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db_ = "qvrv" + std::to_string(getpid());
        Exec(conn_, "DROP DATABASE IF EXISTS " + db_);
        ASSERT_EQ(Exec(conn_, "CREATE DATABASE " + db_), 0);
        dbConn_ = InDb();
        ASSERT_EQ(Exec(dbConn_, kCreate), 0);
    }
    void TearDown() override {
        if (live_.ok) {
            for (BeHandle c : std::vector<BeHandle>(conns_))
                if (c != conn_) Disconnect(c);
            Exec(conn_, "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
        }
        pgtest::LiveBackendTest::TearDown();
    }
    BeHandle InDb() {
        pgtest::Login l = pgtest::SuperLogin(live_);
        l.database = db_;
        BeHandle c = 0;
        EXPECT_EQ(Connect(l, &c), 0);
        return c;
    }
    // A cursor statement of `conn` with its row versions open.
    SCS *Cursor(BeHandle conn, BeHandle *stmt) {
        EXPECT_EQ(Ops()->DRV_AllocStmt(conn, stmt), 0);
        SCS *scs = ScsFind(*stmt);
        EXPECT_EQ(RVC_Open(&scs->rowVersions, scs), 0);
        return scs;
    }
    std::string Count(const std::string &where) {
        return Value(dbConn_, "SELECT count(*) FROM tslrvc WHERE " + where);
    }
    std::string Mine(const RVC &rvc) {
        char text[64];
        std::snprintf(text, sizeof text, "hconn = '%08X' AND hcurs = '%08X'",
                      static_cast<uint32_t>(rvc.pid), rvc.hcurs);
        return text;
    }
    int32_t Pid(BeHandle conn) {
        PgConnRec *rec = Rec(conn);
        std::lock_guard<std::mutex> guard(rec->cancel.lock);
        return rec->cancel.pid;
    }
    bool SessionEnds(int32_t pid) {
        for (int i = 0; i < 100; ++i) {
            if (Value(conn_, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) == "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    BeHandle dbConn_ = 0;
    std::string db_;
};

// 1. First sight stores a version (status 0); unchanged rows stay 0 and write
//    nothing; a row whose text changed is reported updated once.
TEST_F(RowVersionsLive, ChangedRowsAreReportedUpdatedOnce) {
    BeHandle s = 0;
    SCS *scs = Cursor(dbConn_, &s);
    RVC &rvc = scs->rowVersions;
    ASSERT_EQ(rvc.state, kRvcOn);
    EXPECT_EQ(rvc.pid, Pid(dbConn_));
    int rc = -1;
    Data d({"alpha", "beta", "gamma"});
    EXPECT_EQ(d.Check(&rvc, &rc), (std::vector<int16_t>{0, 0, 0}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Count(Mine(rvc)), "3");
    const std::string versions = Value(dbConn_, "SELECT string_agg(rowver, ',' ORDER BY keyver) FROM tslrvc");
    EXPECT_EQ(d.Check(&rvc, &rc), (std::vector<int16_t>{0, 0, 0}));
    EXPECT_EQ(Value(dbConn_, "SELECT string_agg(rowver, ',' ORDER BY keyver) FROM tslrvc"), versions);

    // Only the text differs (a wide heap value): still a change.
    Data changed({"alpha", "BETA", "gamma"});
    EXPECT_EQ(changed.Check(&rvc, &rc), (std::vector<int16_t>{0, 2, 0}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(changed.Check(&rvc, &rc), (std::vector<int16_t>{0, 0, 0}));
    EXPECT_EQ(Count(Mine(rvc)), "3");

    // Prepared again: the same connection serves the cursor.
    const uint32_t before = rvc.conn;
    EXPECT_EQ(RVC_Open(&rvc, scs), 0);
    EXPECT_EQ(rvc.conn, before);

    // Released with the statement: its rows and its session go.
    const int32_t rvPid = Pid(rvc.conn);
    const std::string mine = Mine(rvc);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
    EXPECT_EQ(Count(mine), "0");
    EXPECT_TRUE(SessionEnds(rvPid));
}

// 2. Two cursors on two connections with equal handle values: each sees its own
//    rows only, and deleting one's rows leaves the other's.
TEST_F(RowVersionsLive, CursorsOfTwoConnectionsWithEqualHandlesKeepTheirOwnRows) {
    BeHandle s1 = 0, s2 = 0;
    BeHandle other = InDb();
    RVC &a = Cursor(dbConn_, &s1)->rowVersions;
    RVC &b = Cursor(other, &s2)->rowVersions;
    b.hcurs = a.hcurs;  // as two processes' first statements would have
    ASSERT_NE(a.pid, b.pid);
    int rc = -1;
    Data da({"one", "two"}), db({"uno", "dos"});
    EXPECT_EQ(da.Check(&a, &rc), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(db.Check(&b, &rc), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(da.Check(&a, &rc), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(db.Check(&b, &rc), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(RVC_DeleteCursorRows(&b), 0);
    EXPECT_EQ(Count(Mine(a)), "2");
    EXPECT_EQ(Count(Mine(b)), "0");
}

// 3. Two processes whose cursors have the same statement handle.  Each side ends only
//    once the other has told it its last step, and neither is ended by a signal when
//    the other ends first: a failing side is reported by its code.
TEST_F(RowVersionsLive, CursorsOfTwoProcessesKeepTheirOwnRows) {
    constexpr uint32_t kHandle = 0x00420001;
    int link[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
    // Each side: open, store its rows, let the other store its own, check again, and
    // wait for the other's second check before it closes.
    auto side = [&](int fd, const std::vector<std::string> &texts, bool first) -> int {
        BeHandle c = 0, s = 0;
        pgtest::Login l = pgtest::SuperLogin(live_);
        l.database = db_;
        const ConnectInfo info = l.Info();
        if (Ops()->DRV_Connect(env_, &info, &c) != 0) return 10;
        if (Ops()->DRV_AllocStmt(c, &s) != 0) return 11;
        SCS *scs = ScsFind(s);
        if (RVC_Open(&scs->rowVersions, scs) != 0 || scs->rowVersions.state != kRvcOn) return 12;
        scs->rowVersions.hcurs = kHandle;
        Data d(texts);
        int rc = 0;
        if (!first && !Await(fd)) return 13;
        if (d.Check(&scs->rowVersions, &rc) != std::vector<int16_t>{0, 0, 0} || rc != 0) return 14;
        if (!Tell(fd)) return 15;
        if (first && !Await(fd)) return 16;
        if (d.Check(&scs->rowVersions, &rc) != std::vector<int16_t>{0, 0, 0} || rc != 0) return 17;
        if (!Tell(fd)) return 18;
        if (!Await(fd)) return 19;
        Ops()->DRV_FreeStmt(s);
        Ops()->DRV_Disconnect(c);
        return 0;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(link[0]);
        _exit(side(link[1], {"c1", "c2", "c3"}, false));
    }
    // Each side holds only its own end: a side that ends early is seen at once.
    close(link[1]);
    EXPECT_EQ(side(link[0], {"p1", "p2", "p3"}, true), 0);
    close(link[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Count("hcurs = '00420001'"), "0");
}

// 3b. A dynamic cursor prepared again and again keeps its one row-version session: no
//     prepare opens another (each would stay open until the statement is freed).
TEST_F(RowVersionsLive, PreparingADynamicCursorAgainOpensNoSecondSession) {
    ASSERT_EQ(Exec(dbConn_, "CREATE TABLE rv_items (id int PRIMARY KEY, v text)"), 0);
    BeHandle s = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(dbConn_, &s), 0);
    SCS *scs = ScsFind(s);
    scs->cursorType = kCursorDynamic;
    scs->rowVersioning = 1;
    const std::string sessions =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ + "'";
    ASSERT_EQ(Ops()->DRV_Prepare(s, "SELECT id, v FROM rv_items ORDER BY id"), 0);
    ASSERT_EQ(scs->rowVersions.state, kRvcOn);
    const uint32_t first = scs->rowVersions.conn;
    const std::string count = Value(conn_, sessions);
    for (const char *sql : {"SELECT id, v FROM rv_items ORDER BY id", "SELECT v, id FROM rv_items",
                            "SELECT id FROM rv_items WHERE id > 1"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(Ops()->DRV_Prepare(s, sql), 0);
        EXPECT_EQ(scs->rowVersions.conn, first);
        EXPECT_EQ(Value(conn_, sessions), count);
    }
    const int32_t rvPid = Pid(scs->rowVersions.conn);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
    EXPECT_TRUE(SessionEnds(rvPid));
}

// 4. Without the table: versioning is off, the cursor works, nothing is left open.
TEST_F(RowVersionsLive, WithoutTheTableVersioningIsOff) {
    BeHandle s = 0;
    SCS *scs = Cursor(conn_, &s);  // the test database has no TSLRVC
    EXPECT_EQ(scs->rowVersions.state, kRvcOff);
    EXPECT_EQ(scs->rowVersions.conn, 0u);
    int rc = -1;
    Data d({"a", "b", "c"});
    EXPECT_EQ(d.Check(&scs->rowVersions, &rc), (std::vector<int16_t>{0, 0, 0}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(RVC_DeleteCursorRows(&scs->rowVersions), 0);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
}

// 5. A table the cursor cannot use: the deletion's own error, then IM926.
TEST_F(RowVersionsLive, UnusableTableReportsItsErrorThenIM926) {
    ASSERT_EQ(Exec(dbConn_, "ALTER TABLE tslrvc RENAME TO tslrvc_saved"), 0);
    ASSERT_EQ(Exec(dbConn_, "CREATE TABLE tslrvc (x int)"), 0);
    BeHandle s = 0;
    ASSERT_EQ(Ops()->DRV_AllocStmt(dbConn_, &s), 0);
    SCS *scs = ScsFind(s);
    const int rc = RVC_Open(&scs->rowVersions, scs);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, kErrRowVersionTable);
    std::vector<std::string> messages = Messages(s);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("Check that the table TSLRVC exists"), std::string::npos);
    EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
}

}  // namespace
