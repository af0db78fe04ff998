// SQLFetchScroll through unixODBC with each deliverable and each application width,
// by tables of steps run in order (each starts where the one before left the cursor,
// before the start and after the end included), each step giving the return code, the
// rows fetched, the row statuses and the rows of the rowset, as ODBC's cursor
// positioning rules give them.  The walks cover every orientation (NEXT, PRIOR, FIRST,
// LAST, ABSOLUTE and RELATIVE, both signs and 0) over results of 100 rows in rowsets of
// 10, 17 rows in rowsets of 5 and 3 rows in rowsets of 5 (short last rowsets, results
// shorter than a rowset), and run on every scrollable cursor: static, keyset-driven,
// mixed (keyset sizes of one rowset, a rowset and two rows, two rowsets) and dynamic,
// with the columns bound row-wise and column-wise.  A walk changes the rowset size
// between fetches.  Bookmarks walk a static and a keyset-driven cursor.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

constexpr SQLULEN kMaxRowset = 10;

// A step of a walk.  `first` 0: no rowset (SQL_NO_DATA); otherwise the rowset starts
// at row `first` and holds `fetched` rows, the rest of the status array
// SQL_ROW_NOROW.
struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    SQLULEN fetched;
    SQLINTEGER first;
    const char *why;
};

constexpr SQLRETURN kOk = SQL_SUCCESS;
constexpr SQLRETURN kNone = SQL_NO_DATA;
// A rowset that would start before row 1, by no more than a rowset, from a rowset
// after row 1 (or PRIOR from after the end of a result shorter than a rowset): the
// first rowset with the 01S06 warning ("Attempt to fetch before the result set
// returned the first rowset").
constexpr SQLRETURN kClamped = SQL_SUCCESS_WITH_INFO;

// 100 rows, rowsets of 10.
const Step kWalk[] = {
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next from before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 11, "next"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 1, "prior"},
    {SQL_FETCH_PRIOR, 0, kNone, 0, 0, "prior from the first rowset: before the start"},
    {SQL_FETCH_PRIOR, 0, kNone, 0, 0, "prior from before the start"},
    {SQL_FETCH_RELATIVE, 0, kNone, 0, 0, "relative 0 from before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next from before the start again"},
    {SQL_FETCH_LAST, 0, kOk, 10, 91, "last: the final ten rows"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 81, "prior from the last rowset"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 91, "next to the last rowset"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from the last rowset: after the end"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from after the end"},
    {SQL_FETCH_RELATIVE, 0, kNone, 0, 0, "relative 0 from after the end"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 91, "prior from after the end: the last rowset"},
    {SQL_FETCH_FIRST, 0, kOk, 10, 1, "first"},
    {SQL_FETCH_RELATIVE, -1, kNone, 0, 0, "relative -1 from the first rowset"},
    {SQL_FETCH_RELATIVE, -1, kNone, 0, 0, "relative -1 from before the start"},
    {SQL_FETCH_ABSOLUTE, 37, kOk, 10, 37, "absolute"},
    {SQL_FETCH_ABSOLUTE, -1, kOk, 1, 100, "absolute -1: the last row alone"},
    {SQL_FETCH_ABSOLUTE, -10, kOk, 10, 91, "absolute -10"},
    {SQL_FETCH_ABSOLUTE, -25, kOk, 10, 76, "absolute -25"},
    {SQL_FETCH_ABSOLUTE, -100, kOk, 10, 1, "absolute -100: the first row"},
    {SQL_FETCH_ABSOLUTE, 0, kNone, 0, 0, "absolute 0: before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next after absolute 0"},
    {SQL_FETCH_ABSOLUTE, 101, kNone, 0, 0, "absolute past the end"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 91, "prior after absolute past the end"},
    {SQL_FETCH_ABSOLUTE, 95, kOk, 6, 95, "absolute near the end: a partial rowset"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 85, "prior from a partial rowset"},
    {SQL_FETCH_ABSOLUTE, 100, kOk, 1, 100, "absolute on the last row"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from a partial rowset: after the end"},
    {SQL_FETCH_ABSOLUTE, -101, kNone, 0, 0, "absolute before the first row"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next after absolute before the first row"},
    {SQL_FETCH_ABSOLUTE, -105, kNone, 0, 0, "absolute further before the first row"},
    {SQL_FETCH_PRIOR, 0, kNone, 0, 0, "prior after absolute before the first row"},
    {SQL_FETCH_ABSOLUTE, 0, kNone, 0, 0, "back before the start"},
    {SQL_FETCH_RELATIVE, 5, kOk, 10, 5, "relative forward from before the start"},
    {SQL_FETCH_PRIOR, 0, kClamped, 10, 1, "prior from within the first rowset"},
    {SQL_FETCH_RELATIVE, 30, kOk, 10, 31, "relative forward"},
    {SQL_FETCH_RELATIVE, -10, kOk, 10, 21, "relative back"},
    {SQL_FETCH_RELATIVE, 0, kOk, 10, 21, "relative 0: the same rowset again"},
    {SQL_FETCH_RELATIVE, -1, kOk, 10, 20, "relative -1"},
    {SQL_FETCH_RELATIVE, -25, kNone, 0, 0, "relative back past the start by more than a rowset"},
    {SQL_FETCH_RELATIVE, -3, kNone, 0, 0, "relative back from before the start"},
    {SQL_FETCH_ABSOLUTE, 8, kOk, 10, 8, "absolute into the first rowset"},
    {SQL_FETCH_RELATIVE, -9, kClamped, 10, 1, "relative back past the start by less than a rowset"},
    {SQL_FETCH_RELATIVE, -1, kNone, 0, 0, "relative back from row 1"},
    {SQL_FETCH_ABSOLUTE, 5, kOk, 10, 5, "absolute 5"},
    {SQL_FETCH_RELATIVE, -10, kClamped, 10, 1, "relative back past the start by a rowset"},
    {SQL_FETCH_ABSOLUTE, 5, kOk, 10, 5, "absolute 5 again"},
    {SQL_FETCH_RELATIVE, -11, kNone, 0, 0, "relative back past the start by a rowset and one"},
    {SQL_FETCH_ABSOLUTE, 90, kOk, 10, 90, "absolute"},
    {SQL_FETCH_RELATIVE, 8, kOk, 3, 98, "relative forward into a partial rowset"},
    {SQL_FETCH_RELATIVE, 3, kNone, 0, 0, "relative past the end"},
    {SQL_FETCH_RELATIVE, 2, kNone, 0, 0, "relative forward from after the end"},
    {SQL_FETCH_RELATIVE, -4, kOk, 4, 97, "relative back from after the end counts from the end"},
    {SQL_FETCH_RELATIVE, 10, kNone, 0, 0, "relative forward past the end again"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from after the end"},
    {SQL_FETCH_RELATIVE, -10, kOk, 10, 91, "relative back from after the end"},
    {SQL_FETCH_RELATIVE, 100, kNone, 0, 0, "relative forward far past the end"},
    {SQL_FETCH_RELATIVE, -100, kOk, 10, 1, "relative -100 from after the end: the first row"},
    {SQL_FETCH_RELATIVE, 150, kNone, 0, 0, "relative far past the end"},
    {SQL_FETCH_RELATIVE, -105, kNone, 0, 0, "relative from after the end to before the start"},
    {SQL_FETCH_RELATIVE, 150, kNone, 0, 0, "relative from before the start past the end"},
    {SQL_FETCH_PRIOR, 0, kOk, 10, 91, "prior from after the end"},
};

// 17 rows, rowsets of 5: the last rowset holds two rows.
const Step kShortWalk[] = {
    {SQL_FETCH_FIRST, 0, kOk, 5, 1, "first"},
    {SQL_FETCH_LAST, 0, kOk, 5, 13, "last"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from the last rowset"},
    {SQL_FETCH_PRIOR, 0, kOk, 5, 13, "prior from after the end"},
    {SQL_FETCH_PRIOR, 0, kOk, 5, 8, "prior"},
    {SQL_FETCH_PRIOR, 0, kOk, 5, 3, "prior to row 3"},
    {SQL_FETCH_PRIOR, 0, kClamped, 5, 1, "prior from row 3: the first rowset"},
    {SQL_FETCH_ABSOLUTE, -23, kNone, 0, 0, "absolute before the start by more than a rowset"},
    {SQL_FETCH_NEXT, 0, kOk, 5, 1, "next from before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 5, 6, "next"},
    {SQL_FETCH_NEXT, 0, kOk, 5, 11, "next"},
    {SQL_FETCH_NEXT, 0, kOk, 2, 16, "next: the short last rowset"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next from the short last rowset"},
    {SQL_FETCH_PRIOR, 0, kOk, 5, 13, "prior from after the end again"},
    {SQL_FETCH_ABSOLUTE, -17, kOk, 5, 1, "absolute -17: the first row"},
    {SQL_FETCH_ABSOLUTE, -18, kNone, 0, 0, "absolute -18: before the start"},
    {SQL_FETCH_ABSOLUTE, 16, kOk, 2, 16, "absolute 16: a short rowset"},
    {SQL_FETCH_PRIOR, 0, kOk, 5, 11, "prior from the short rowset"},
    {SQL_FETCH_RELATIVE, 6, kOk, 1, 17, "relative onto the last row"},
    {SQL_FETCH_RELATIVE, -17, kNone, 0, 0, "relative back before the start"},
    {SQL_FETCH_ABSOLUTE, 3, kOk, 5, 3, "absolute 3"},
    {SQL_FETCH_RELATIVE, -5, kClamped, 5, 1, "relative back past the start by a rowset"},
    {SQL_FETCH_ABSOLUTE, 3, kOk, 5, 3, "absolute 3 again"},
    {SQL_FETCH_RELATIVE, -6, kNone, 0, 0, "relative back past the start by more than a rowset"},
    {SQL_FETCH_RELATIVE, -20, kNone, 0, 0, "relative back from before the start"},
    {SQL_FETCH_RELATIVE, 17, kOk, 1, 17, "relative forward from before the start"},
    {SQL_FETCH_RELATIVE, 1, kNone, 0, 0, "relative past the end"},
    {SQL_FETCH_RELATIVE, -20, kNone, 0, 0, "relative from after the end to before the start"},
    {SQL_FETCH_RELATIVE, 18, kNone, 0, 0, "relative from before the start past the end"},
    {SQL_FETCH_RELATIVE, -2, kOk, 2, 16, "relative back from after the end"},
};

// 3 rows, rowsets of 5: the whole result is shorter than a rowset.
const Step kTinyWalk[] = {
    {SQL_FETCH_NEXT, 0, kOk, 3, 1, "next: the whole result"},
    {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next: after the end"},
    {SQL_FETCH_PRIOR, 0, kClamped, 3, 1, "prior from after the end: the first rowset"},
    {SQL_FETCH_LAST, 0, kOk, 3, 1, "last: the first rowset"},
    {SQL_FETCH_ABSOLUTE, -4, kClamped, 3, 1, "absolute before the first row by less than a rowset"},
    {SQL_FETCH_ABSOLUTE, -6, kNone, 0, 0, "absolute before the first row by more than a rowset"},
    {SQL_FETCH_ABSOLUTE, -3, kOk, 3, 1, "absolute -3: the first row"},
    {SQL_FETCH_ABSOLUTE, 2, kOk, 2, 2, "absolute 2"},
    {SQL_FETCH_PRIOR, 0, kClamped, 3, 1, "prior from row 2"},
    {SQL_FETCH_ABSOLUTE, 4, kNone, 0, 0, "absolute past the end"},
    {SQL_FETCH_RELATIVE, -2, kOk, 2, 2, "relative back from after the end"},
    {SQL_FETCH_RELATIVE, -1, kOk, 3, 1, "relative -1"},
    {SQL_FETCH_RELATIVE, 0, kOk, 3, 1, "relative 0"},
    {SQL_FETCH_RELATIVE, 3, kNone, 0, 0, "relative past the end"},
    {SQL_FETCH_RELATIVE, -5, kClamped, 3, 1, "relative from after the end by less than a rowset before the start"},
    {SQL_FETCH_RELATIVE, 2, kOk, 1, 3, "relative 2: the last row"},
    {SQL_FETCH_RELATIVE, -5, kClamped, 3, 1, "relative back by a rowset"},
};

// A walk over the first `rows` rows of the table in rowsets of `rowset`.
struct Walk {
    const char *name;
    SQLINTEGER rows;
    SQLULEN rowset;
    const Step *steps;
    size_t count;
};

const Walk kWalks[] = {
    {"100 rows", 100, 10, kWalk, std::size(kWalk)},
    {"17 rows", 17, 5, kShortWalk, std::size(kShortWalk)},
    {"3 rows", 3, 5, kTinyWalk, std::size(kTinyWalk)},
};

// Steps by bookmark over 100 rows in rowsets of 10: the offset counts from the
// bookmark of row 40.
const Step kBookmarkWalk[] = {
    {SQL_FETCH_BOOKMARK, 0, kOk, 10, 40, "the bookmarked row"},
    {SQL_FETCH_BOOKMARK, 5, kOk, 10, 45, "after the bookmarked row"},
    {SQL_FETCH_BOOKMARK, -39, kOk, 10, 1, "before the bookmarked row"},
    {SQL_FETCH_BOOKMARK, 55, kOk, 6, 95, "near the end: a partial rowset"},
    {SQL_FETCH_BOOKMARK, 61, kNone, 0, 0, "past the end"},
    {SQL_FETCH_BOOKMARK, -40, kNone, 0, 0, "before the start"},
    {SQL_FETCH_NEXT, 0, kOk, 10, 1, "next from there"},
};

// A scrollable cursor as the application asks for it.  A mixed cursor's keyset holds
// `keysetRowsets` rowsets and `keysetRows` rows more; 0 and 0 for the others.
struct Cursor {
    const char *name;
    SQLULEN type;
    SQLULEN keysetRowsets;
    SQLULEN keysetRows;
};

const Cursor kStatic{"static", SQL_CURSOR_STATIC, 0, 0};
const Cursor kKeyset{"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, 0, 0};
const Cursor kMixed[] = {
    {"mixed, keyset of a rowset", SQL_CURSOR_KEYSET_DRIVEN, 1, 0},
    {"mixed, keyset of a rowset and two rows", SQL_CURSOR_KEYSET_DRIVEN, 1, 2},
    {"mixed, keyset of two rowsets", SQL_CURSOR_KEYSET_DRIVEN, 2, 0},
};
const Cursor kDynamic{"dynamic", SQL_CURSOR_DYNAMIC, 0, 0};

using Param = std::tuple<Deliverable, AppWidth>;

class ScrollIt : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SERVER();
        ASSERT_ODBC(SQL_HANDLE_DBC, session_.dbc(),
                    session_.ConnectAsTestUser(std::get<0>(GetParam()).dsn, std::get<1>(GetParam())));
    }
    void TearDown() override {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (!table_.empty() && TestServerOrNull() != nullptr)
            ExecuteOn(session_.dbc(), "drop table if exists " + table_);
    }

    // A new statement in stmt_ with a static cursor and nothing else set.
    void NewStaticStmt() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &stmt_), SQL_SUCCESS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0));
    }

    // The test's keyed table: id 1..100 and "r1".."r100" beside them.
    void MakeTable() {
        table_ = std::string("qv_scroll_") + std::get<0>(GetParam()).name + "_" +
                 AppWidthName(std::get<1>(GetParam()));
        ExecuteOn(session_.dbc(), "drop table if exists " + table_);
        ExecuteOn(session_.dbc(), "create table " + table_ + " (id int primary key, t text)");
        ExecuteOn(session_.dbc(), "insert into " + table_ +
                                      " select g, 'r' || g from generate_series(1, 100) g");
    }

    // Row-wise buffers: one struct a row, SQL_ATTR_ROW_BIND_TYPE its size.
    struct Row {
        SQLLEN bookmark;
        SQLLEN bookmarkInd;
        SQLINTEGER n;
        SQLLEN nInd;
        SQLCHAR text[8];
        SQLLEN textInd;
    };

    // A cursor of the kind `c` over the table's first `rows` rows in order, rowsets of
    // `rowset`, the columns bound row-wise or column-wise, bookmarks on when
    // `bookmarks`.  The cursor is the kind asked for, not another in its place.
    void Open(const Cursor &c, SQLINTEGER rows, SQLULEN rowset, bool rowWise, bool bookmarks) {
        rowWise_ = rowWise;
        const SQLULEN keyset = c.keysetRowsets * rowset + c.keysetRows;
        ASSERT_NO_FATAL_FAILURE(
            NewCursorStatement(session_.dbc(), {c.type, 0, keyset, rowset, status_, &fetched_}, &stmt_));
        SQLHSTMT h = stmt_;
        auto set = [h](SQLINTEGER attr, SQLULEN v) {
            return SQLSetStmtAttr(h, attr, reinterpret_cast<SQLPOINTER>(v), 0);
        };
        if (bookmarks) {
            ASSERT_ODBC(SQL_HANDLE_STMT, h, set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, h, set(SQL_ATTR_ROW_BIND_TYPE, rowWise ? sizeof(Row) : SQL_BIND_BY_COLUMN));
        const std::string sql =
            "select id, t from " + table_ + " where id <= " + std::to_string(rows) + " order by id";
        std::vector<SQLCHAR> text(sql.begin(), sql.end());
        text.push_back(0);
        ASSERT_EQ(SQLExecDirect(h, text.data(), SQL_NTS), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        SQLULEN type = 0, kept = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
        ASSERT_EQ(type, c.type);
        ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLGetStmtAttr(h, SQL_ATTR_KEYSET_SIZE, &kept, 0, nullptr));
        if (keyset != 0) {
            ASSERT_EQ(kept, keyset);
        }
        if (rowWise) {
            if (bookmarks) {
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindCol(h, 0, SQL_C_VARBOOKMARK, &rows_[0].bookmark, sizeof(SQLLEN), &rows_[0].bookmarkInd));
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, &rows_[0].n, 0, &rows_[0].nInd));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, rows_[0].text, 8, &rows_[0].textInd));
        } else {
            if (bookmarks) {
                ASSERT_ODBC(SQL_HANDLE_STMT, h,
                            SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks_, sizeof(SQLLEN), bookmarkInds_));
            }
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 1, SQL_C_SLONG, ns_, 0, nInds_));
            ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLBindCol(h, 2, SQL_C_CHAR, texts_, 8, textInds_));
        }
    }

    // The value and text bound for row `i` of the rowset.
    SQLINTEGER Value(size_t i) const { return rowWise_ ? rows_[i].n : ns_[i]; }
    std::string Text(size_t i) const {
        return reinterpret_cast<const char *>(rowWise_ ? rows_[i].text : texts_[i]);
    }
    // The bookmark bound for row `i`, as many bytes as its indicator says.
    SQLLEN Bookmark(size_t i) const {
        const SQLLEN len = rowWise_ ? rows_[i].bookmarkInd : bookmarkInds_[i];
        const SQLLEN &raw = rowWise_ ? rows_[i].bookmark : bookmarks_[i];
        SQLLEN out = 0;
        if (len > 0 && len <= static_cast<SQLLEN>(sizeof out)) std::memcpy(&out, &raw, static_cast<size_t>(len));
        return out;
    }

    // Runs `steps` in order over rowsets of `rowset`, each checked against its
    // expectations.
    void Run(const Step *steps, size_t count, SQLULEN rowset) {
        for (size_t k = 0; k < count; ++k) {
            const Step &s = steps[k];
            SCOPED_TRACE(::testing::Message() << "step " << k << ": " << s.why << " (orientation "
                                              << s.orientation << ", offset " << s.offset << ")");
            fetched_ = 99;
            for (SQLUSMALLINT &st : status_) st = 99;
            for (size_t i = 0; i < kMaxRowset; ++i) (rowWise_ ? rows_[i].n : ns_[i]) = -1;
            const SQLRETURN rc = SQLFetchScroll(stmt_, s.orientation, s.offset);
            ASSERT_EQ(rc, s.rc) << DiagText(SQL_HANDLE_STMT, stmt_);
            const std::vector<DiagRecord> diags = DiagRecords(SQL_HANDLE_STMT, stmt_);
            if (rc == SQL_SUCCESS_WITH_INFO) {
                ASSERT_EQ(diags.size(), 1u) << DiagText(SQL_HANDLE_STMT, stmt_);
                EXPECT_EQ(diags[0].state, "01S06");
            } else {
                EXPECT_TRUE(diags.empty()) << DiagText(SQL_HANDLE_STMT, stmt_);
            }
            EXPECT_EQ(fetched_, s.fetched);
            if (rc == SQL_NO_DATA) continue;
            for (size_t i = 0; i < rowset; ++i) {
                SCOPED_TRACE(::testing::Message() << "row " << i);
                if (i < s.fetched) {
                    EXPECT_EQ(status_[i], SQL_ROW_SUCCESS);
                    EXPECT_EQ(Value(i), s.first + static_cast<SQLINTEGER>(i));
                    EXPECT_EQ(Text(i), "r" + std::to_string(s.first + static_cast<SQLINTEGER>(i)));
                } else {
                    EXPECT_EQ(status_[i], SQL_ROW_NOROW);
                }
            }
        }
    }

    // Every walk on a cursor of the kind `c`, bound row-wise and column-wise.
    void WalkEverything(const Cursor &c) {
        ASSERT_NO_FATAL_FAILURE(MakeTable());
        for (const Walk &w : kWalks) {
            for (bool rowWise : {true, false}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", " << w.name << ", "
                                                  << (rowWise ? "row-wise" : "column-wise"));
                ASSERT_NO_FATAL_FAILURE(Open(c, w.rows, w.rowset, rowWise, false));
                ASSERT_NO_FATAL_FAILURE(Run(w.steps, w.count, w.rowset));
            }
        }
    }

    // The bookmark walk on a cursor of the kind `c`, bound row-wise and column-wise.
    void WalkByBookmark(const Cursor &c) {
        ASSERT_NO_FATAL_FAILURE(MakeTable());
        for (bool rowWise : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << (rowWise ? "row-wise" : "column-wise"));
            ASSERT_NO_FATAL_FAILURE(Open(c, 100, 10, rowWise, true));
            const Step to37[] = {{SQL_FETCH_ABSOLUTE, 37, kOk, 10, 37, "absolute"}};
            ASSERT_NO_FATAL_FAILURE(Run(to37, 1, 10));
            // Row 40 is the fourth of the rowset; its bookmark is where the walk counts from.
            SQLLEN bookmark = Bookmark(3);
            ASSERT_NE(bookmark, 0);
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0));
            ASSERT_NO_FATAL_FAILURE(Run(kBookmarkWalk, std::size(kBookmarkWalk), 10));
            // The bookmark of a rowset fetched by bookmark names the same row again.
            const Step to45[] = {{SQL_FETCH_BOOKMARK, 5, kOk, 10, 45, "after the bookmarked row"}};
            ASSERT_NO_FATAL_FAILURE(Run(to45, 1, 10));
            bookmark = Bookmark(0);
            const Step again[] = {{SQL_FETCH_BOOKMARK, 0, kOk, 10, 45, "the new bookmark"}};
            ASSERT_NO_FATAL_FAILURE(Run(again, 1, 10));
        }
    }

    DmSession session_;
    std::string table_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool rowWise_ = true;
    SQLUSMALLINT status_[kMaxRowset] = {};
    SQLULEN fetched_ = 0;
    Row rows_[kMaxRowset] = {};
    SQLLEN bookmarks_[kMaxRowset] = {}, bookmarkInds_[kMaxRowset] = {};
    SQLINTEGER ns_[kMaxRowset] = {};
    SQLLEN nInds_[kMaxRowset] = {}, textInds_[kMaxRowset] = {};
    SQLCHAR texts_[kMaxRowset][8] = {};
};

TEST_P(ScrollIt, EveryDirectionOnAStaticCursor) {
    HangGuard guard(120);
    WalkEverything(kStatic);
}

TEST_P(ScrollIt, EveryDirectionOnAKeysetDrivenCursor) {
    HangGuard guard(120);
    WalkEverything(kKeyset);
}

TEST_P(ScrollIt, EveryDirectionOnMixedCursors) {
    HangGuard guard(300);
    for (const Cursor &c : kMixed) {
        WalkEverything(c);
        if (HasFatalFailure()) return;
    }
}

TEST_P(ScrollIt, EveryDirectionOnADynamicCursor) {
    HangGuard guard(300);
    WalkEverything(kDynamic);
}

TEST_P(ScrollIt, ByBookmarkOnStaticAndKeysetDrivenCursors) {
    HangGuard guard(120);
    WalkByBookmark(kStatic);
    if (HasFatalFailure()) return;
    WalkByBookmark(kKeyset);
}

// The rowset size changed between fetches: NEXT steps over the current rowset as it
// was fetched, PRIOR back by the new size, RELATIVE from the rowset's first row;
// 100 rows, on every scrollable cursor.
TEST_P(ScrollIt, NextStepsOverTheRowsetAsItWasFetched) {
    HangGuard guard(300);
    const struct {
        SQLULEN size;
        Step step;
    } kSteps[] = {
        {10, {SQL_FETCH_ABSOLUTE, 21, kOk, 10, 21, "absolute"}},
        {5, {SQL_FETCH_NEXT, 0, kOk, 5, 31, "next after a larger rowset"}},
        {10, {SQL_FETCH_PRIOR, 0, kOk, 10, 21, "prior by the new size"}},
        {10, {SQL_FETCH_RELATIVE, 3, kOk, 10, 24, "relative"}},
        {3, {SQL_FETCH_NEXT, 0, kOk, 3, 34, "next, smaller"}},
        {10, {SQL_FETCH_NEXT, 0, kOk, 10, 37, "next after a smaller rowset"}},
        {7, {SQL_FETCH_NEXT, 0, kOk, 7, 47, "next"}},
        {10, {SQL_FETCH_LAST, 0, kOk, 10, 91, "last"}},
        {4, {SQL_FETCH_PRIOR, 0, kOk, 4, 87, "prior, smaller"}},
        {10, {SQL_FETCH_NEXT, 0, kOk, 10, 91, "next after the smaller rowset"}},
        {10, {SQL_FETCH_NEXT, 0, kNone, 0, 0, "next past the end"}},
    };
    ASSERT_NO_FATAL_FAILURE(MakeTable());
    std::vector<Cursor> cursors{kStatic, kKeyset, kDynamic};
    cursors.insert(cursors.end(), std::begin(kMixed), std::end(kMixed));
    for (const Cursor &c : cursors) {
        for (bool rowWise : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << (rowWise ? "row-wise" : "column-wise"));
            ASSERT_NO_FATAL_FAILURE(Open(c, 100, 10, rowWise, false));
            for (const auto &s : kSteps) {
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(s.size), 0));
                ASSERT_NO_FATAL_FAILURE(Run(&s.step, 1, s.size));
            }
        }
    }
}

// A static cursor over a batch delivers every result: the first is read whole at
// execute, SQLMoreResults moves on to the next (read at its first fetch), each
// scrolls and is described as its own, and after the last the connection is free.
TEST_P(ScrollIt, EveryResultOfABatchOnAStaticCursor) {
    HangGuard guard(120);
    ASSERT_NO_FATAL_FAILURE(NewStaticStmt());
    SQLHSTMT h = stmt_;
    SQLCHAR sql[] = "select 1; select 2 union all select 3 order by 1; select 4, 'x'";
    ASSERT_ODBC(SQL_HANDLE_STMT, h, SQLExecDirect(h, sql, SQL_NTS));
    auto value = [h]() {
        SQLINTEGER v = -1;
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        return v;
    };
    auto columns = [h]() {
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQLNumResultCols(h, &n), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
        return n;
    };
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 1);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);

    ASSERT_EQ(SQLMoreResults(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(columns(), 1);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_LAST, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 3);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 2);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 3);
    EXPECT_EQ(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), SQL_NO_DATA);

    ASSERT_EQ(SQLMoreResults(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(columns(), 2);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(), 4);
    EXPECT_EQ(SQLMoreResults(h), SQL_NO_DATA);

    // Nothing of the batch is left on the connection.
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session_.dbc(), &other), SQL_SUCCESS);
    SQLCHAR five[] = "select 5";
    EXPECT_ODBC(SQL_HANDLE_STMT, other, SQLExecDirect(other, five, SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// A static cursor whose rows cannot go to a temporary file fails with the driver's
// own error and the system's reason, never one labelled as the server's.
TEST_P(ScrollIt, ATemporaryFileFailureIsTheDriversError) {
    HangGuard guard(120);
    ASSERT_NO_FATAL_FAILURE(NewStaticStmt());
    SQLHSTMT h = stmt_;
    const char *saved = getenv("TMPDIR");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/nonexistent-qv-temporary-directory", 1);
    SQLCHAR sql[] = "select g from generate_series(1, 6000) g";
    const SQLRETURN rc = SQLExecDirect(h, sql, SQL_NTS);
    if (saved != nullptr)
        setenv("TMPDIR", previous.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(rc, SQL_ERROR);
    const std::vector<DiagRecord> diags = DiagRecords(SQL_HANDLE_STMT, h);
    ASSERT_FALSE(diags.empty());
    bool found = false;
    for (const DiagRecord &d : diags) {
        EXPECT_EQ(d.text.find("[PostgreSQL Server]"), std::string::npos) << d.text;
        found |= d.text.rfind("[Tessaril][ODBC][Driver]Could not keep the cursor's rows in a temporary file: ", 0) == 0;
    }
    EXPECT_TRUE(found) << DiagText(SQL_HANDLE_STMT, h);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ScrollIt,
    ::testing::Combine(::testing::Values(kWide, kNarrow), ::testing::Values(AppWidth::kNarrow, AppWidth::kWide)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + AppWidthName(std::get<1>(info.param));
    });

}  // namespace
