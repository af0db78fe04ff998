// The dynamic cursor's range predicates against the server's own ORDER BY: for random
// rows with ties and NULLs, random orderings (ascending and descending, by column,
// by number and by output name) and random windows, the range select returns exactly
// the rows that the server's ORDER BY puts after (NEXT) or before (PRIOR) the
// window's boundary row, in that order, for each range mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "util/error_code.h"
#include "scrs/ks.h"
#include "scrs/sc_desc.h"
#include "scrs/sc_layer.h"
#include "support/pg_backend_util.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"
#include "util/utalloc.h"

namespace {

constexpr int kRows = 40;

class RangeLive : public pgtest::LiveBackendTest {
protected:
    void SetUp() override {
        pgtest::LiveBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        schema_ = "qvkr" + std::to_string(getpid());
        Exec(conn_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        ASSERT_EQ(Exec(conn_, "CREATE SCHEMA " + schema_), 0);
        ASSERT_EQ(Exec(conn_, "CREATE TABLE " + schema_ +
                                  ".r (id int PRIMARY KEY, a int, b text, c int NOT NULL)"),
                  0);
        std::mt19937 rng(20240613);
        std::vector<int> ids(kRows);
        for (int i = 0; i < kRows; ++i) ids[i] = 3 * i + 7;
        std::shuffle(ids.begin(), ids.end(), rng);
        static const char *kTexts[] = {"NULL", "'x'", "'y'", "'Z'", "'\xC3\xA9'", "'x y'"};
        std::string values;
        for (int i = 0; i < kRows; ++i) {
            const int a = static_cast<int>(rng() % 5);
            values += std::string(i ? ", " : "") + "(" + std::to_string(ids[i]) + ", " +
                      (a == 4 ? "NULL" : std::to_string(a)) + ", " + kTexts[rng() % 6] + ", " +
                      std::to_string(rng() % 2) + ")";
        }
        ASSERT_EQ(Exec(conn_, "INSERT INTO " + schema_ + ".r VALUES " + values), 0);
        ASSERT_EQ(Exec(conn_, "SET search_path = " + schema_), 0);
    }
    void TearDown() override {
        if (live_.ok) Exec(conn_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        pgtest::LiveBackendTest::TearDown();
    }

    // The first column of every row of a statement's open result, as integers.
    std::vector<int> Ids(BeHandle stmt, RowBuffer *keep = nullptr) {
        RowBuffer rows{};
        EXPECT_EQ(ScFetchAll(Ops(), stmt, &rows), 0);
        std::vector<int> ids;
        for (uint32_t r = 0; r < RowBufferRows(rows.row_count); ++r) {
            std::string t;
            EXPECT_EQ(scs_p_CellTextGet(&rows, r, 0, &t), 0);
            ids.push_back(std::stoi(t));
        }
        if (keep != nullptr) {
            RowBufferClear(keep);
            *keep = rows;
        } else {
            RowBufferClear(&rows);
        }
        Ops()->DRV_CloseCursor(stmt);
        return ids;
    }

    // Runs `sql` with a parameter row and its descriptions on statement q.
    std::vector<int> Run(BeHandle q, const char *sql, RowBuffer *params, const SCS *scs,
                         RowBuffer *keep = nullptr) {
        EXPECT_EQ(Ops()->DRV_Prepare(q, sql), 0) << sql;
        if (params != nullptr) {
            EXPECT_EQ(Ops()->DRV_SetParams(q, params), 0);
            EXPECT_EQ(Ops()->DRV_SetParamDescs(q, scs->auxParamDescCount, scs->auxParamDescs), 0);
        }
        EXPECT_EQ(Ops()->DRV_Execute(q), 0) << sql;
        return Ids(q, keep);
    }

    // One ordering: every window and range checked against the server's own order.
    void Check(const std::string &sql, std::mt19937 *rng) {
        SCOPED_TRACE(sql);
        BeHandle s = 0, q = 0;
        ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &s), 0);
        ASSERT_EQ(Ops()->DRV_AllocStmt(conn_, &q), 0);
        SCS *scs = ScsFind(s);
        // What the cursor open at prepare builds.
        ASSERT_EQ(SCR_AnalyseSQL(&scs->analysis, sql.c_str(), 0, 0), kErrNone);
        scs->analysisFlags = scs->analysis.flags;
        scs->tables = SCR_ArrayNew(sizeof(SCR_TBLDESC));
        ASSERT_EQ(SCR_TablesGet(&scs->analysis, scs->tables, 0), kErrNone);
        ASSERT_EQ(scs_p_GetTblDescs(scs, scs->tables), kErrNone);
        ASSERT_EQ(KS_GetKeyColDescs(scs, scs->tables), kErrNone);
        if (scs->analysisFlags & SCR_F_ORDERBY) {
            ASSERT_EQ(scs_p_SortDescsGet(scs), kErrNone);
        }
        if (scs->analysisFlags & SCR_F_ORDERBYNUM) {
            ASSERT_EQ(SCR_OrderByNumsReplace(&scs->analysis, scs->sortKeys), kErrNone);
        }
        const std::string text = scs->analysis.tree->text;
        ASSERT_EQ(scs_p_OrderKeysMatch(scs), kErrNone);
        scs_p_KeyOrderPositions(scs);

        // The server's own order of the statement as the application wrote it (its
        // first column is the key), ties broken by the key.
        const bool ordered = sql.find("ORDER BY") != std::string::npos;
        const std::vector<int> expected =
            Run(q, (sql + (ordered ? ", id" : " ORDER BY id")).c_str(), nullptr, scs);
        const int n = static_cast<int>(expected.size());
        ASSERT_GT(n, 1);

        // The key select with its total order: FIRST reads every key and ordering value.
        ASSERT_EQ(SCR_AnalyseSQL(&scs->keyAnalysis, text.c_str(), 1, 0), kErrNone);
        ASSERT_EQ(KS_OrderByKeysAdd(&scs->keyAnalysis, scs), kErrNone);
        const std::string keySelect = scs->keyAnalysis.rewritten;
        auto build = [&](uint16_t dir, int mode, RowBuffer **params) {
            EXPECT_EQ(SCR_AnalyseSQL(&scs->keyAnalysis, keySelect.c_str(), 1, 0), kErrNone);
            s_free(scs->auxParamDescs);
            scs->auxParamDescs = nullptr;
            scs->auxParamDescCount = 0;
            return KS_RangeSelectBuild(scs, &scs->keyAnalysis, dir, mode, params);
        };
        RowBuffer *params = nullptr;
        ASSERT_EQ(build(kFetchFirst, kRangeBeyond, &params), kErrNone);
        RowBuffer all{};
        EXPECT_EQ(Run(q, scs->keyAnalysis.rewritten, nullptr, scs, &all), expected);

        std::vector<std::pair<int, int>> windows = {{0, 0}, {0, n - 1}, {n - 1, n - 1}};
        for (int w = 0; w < 6; ++w) {
            int i = static_cast<int>((*rng)() % n), j = static_cast<int>((*rng)() % n);
            windows.emplace_back(std::min(i, j), std::max(i, j));
        }
        for (auto [i, j] : windows) {
            RowBufferFree(scs->keyRangeRows);
            scs->keyRangeRows = nullptr;
            ASSERT_EQ(RowBufferCreateLike(&scs->keyRangeRows, &all, 2), 0);
            ASSERT_EQ(RowBufferCopyRow(scs->keyRangeRows, &all, 0, static_cast<uint32_t>(i), false), 0);
            ASSERT_EQ(RowBufferCopyRow(scs->keyRangeRows, &all, 1, static_cast<uint32_t>(j), false), 0);
            for (uint16_t dir : {kFetchNext, kFetchPrior}) {
                for (int mode : {kRangeBeyond, kRangeAfterFirst, kRangeFromFirst}) {
                    // The rows the range must return, in the server's order.
                    int from = 0, to = n;  // [from, to)
                    if (dir == kFetchNext)
                        from = mode == kRangeBeyond ? j + 1 : mode == kRangeAfterFirst ? i + 1 : i;
                    else
                        to = mode == kRangeBeyond ? i : mode == kRangeAfterFirst ? j : j + 1;
                    std::vector<int> want(expected.begin() + from, expected.begin() + std::max(from, to));
                    ASSERT_EQ(build(dir, mode, &params), kErrNone);
                    EXPECT_EQ(Run(q, scs->keyAnalysis.rewritten, params, scs), want)
                        << "window " << i << ".." << j << " direction " << dir << " mode " << mode
                        << "\n" << scs->keyAnalysis.rewritten;
                }
            }
        }
        RowBufferClear(&all);
        EXPECT_EQ(Ops()->DRV_FreeStmt(q), 0);
        EXPECT_EQ(Ops()->DRV_FreeStmt(s), 0);
    }

    std::string schema_;
};

TEST_F(RangeLive, RangesReturnExactlyTheRowsBeyondTheBoundaryInTheServersOrder) {
    std::mt19937 rng(7);
    std::vector<std::string> orders = {
        // Output names and column numbers become the columns they name.
        "SELECT id, b AS a, a AS b FROM r ORDER BY a, b DESC",
        "SELECT id, a, b FROM r ORDER BY 3 DESC, 2",
        "SELECT r.id, r.a AS x FROM r ORDER BY x DESC",
        "SELECT id, a FROM r ORDER BY id DESC",
        "SELECT id, a FROM r ORDER BY a, id DESC",
    };
    static const char *kColumns[] = {"a", "b", "c", "id"};
    for (int n = 0; n < 10; ++n) {
        std::vector<int> cols = {0, 1, 2, 3};
        std::shuffle(cols.begin(), cols.end(), rng);
        const int count = 1 + static_cast<int>(rng() % 3);
        std::string order;
        for (int k = 0; k < count; ++k)
            order += std::string(k ? ", " : "") + kColumns[cols[k]] + (rng() % 2 ? " DESC" : "");
        orders.push_back("SELECT id, a, b, c FROM r ORDER BY " + order);
    }
    orders.push_back("SELECT id, a, b, c FROM r WHERE c = 1 OR a IS NULL");
    for (const std::string &sql : orders) {
        Check(sql, &rng);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
