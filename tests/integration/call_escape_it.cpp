// The procedure-call escape through unixODBC on each deliverable, one table of the
// shapes programs write: a return value with inputs, outputs and input/outputs,
// several outputs, functions returning a row or a set, a procedure, names in other
// case and overloads.  Each call either runs and writes every output where the
// function gives it, or is refused before anything runs: every function records its
// run in a log table, which the test reads after each call.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/odbc_fixture.h"

namespace {

class CallEscapeIt : public StatementOnDeliverable {
protected:
    void SetUp() override {
        StatementOnDeliverable::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        suffix_ = std::string(GetParam().name) + "_" + std::to_string(getpid());
        log_ = "qv_call_log_" + suffix_;
        ExecuteOn(session_.dbc(), "drop table if exists " + log_);
        ExecuteOn(session_.dbc(), "create table " + log_ + " (f text, a int)");
    }
    void TearDown() override {
        if (!log_.empty()) ExecuteOn(session_.dbc(), "drop table if exists " + log_ + " cascade");
        StatementOnDeliverable::TearDown();
    }

    // The text with "LOG" replaced by the log table and "_S" by the test's suffix.
    std::string Expand(std::string text) const {
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"LOG", log_}, {"_S", "_" + suffix_}}) {
            for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
                text.replace(p, from.size(), to);
        }
        return text;
    }

    std::string suffix_;
    std::string log_;
};

// One parameter of a call: its direction, the value sent (inputs) and the value
// expected back (outputs; kUnwritten: the buffer keeps its sentinel).
constexpr int32_t kSentinel = -77;
struct CallParam {
    SQLSMALLINT direction;
    int32_t in;
    int32_t out;
    bool nullLength = false;  // bound with no length or indicator pointer (POCO)
};

// 1. Shapes of calls.  `runs` 0: refused before anything runs (the log stays empty);
//    otherwise the call succeeds, logs `runs` rows and writes every output parameter;
//    `rows` is the count of result rows it leaves to fetch (-1: not checked).
struct CallCase {
    const char *name;
    std::vector<const char *> setup;
    const char *call;
    std::vector<CallParam> params;
    int runs;
    int rows = -1;
};

const std::vector<CallCase> &Cases() {
    static const std::vector<CallCase> cases = {
        {"return_and_in",
         {"create function qv_f1_S(a int) returns int as "
          "'insert into LOG values (''f1'', $1); select $1 * 2' language sql"},
         "{? = call qv_f1_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, 6}, {SQL_PARAM_INPUT, 3, 0}},
         1},
        {"in_and_out",
         {"create function qv_f2_S(a int, out b int) as "
          "'insert into LOG values (''f2'', $1); select $1 * 10' language sql"},
         "{call qv_f2_S(?, ?)}",
         {{SQL_PARAM_INPUT, 3, 0}, {SQL_PARAM_OUTPUT, 0, 30}},
         1},
        {"return_and_inout",
         {"create function qv_f3_S(inout a int) as $$ begin insert into LOG values ('f3', a); "
          "a := a * 10; end $$ language plpgsql"},
         "{? = call qv_f3_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, 30}, {SQL_PARAM_INPUT_OUTPUT, 3, 30}},
         1},
        {"inout",
         {"create function qv_f3_S(inout a int) as $$ begin insert into LOG values ('f3', a); "
          "a := a * 10; end $$ language plpgsql"},
         "{call qv_f3_S(?)}",
         {{SQL_PARAM_INPUT_OUTPUT, 4, 40}},
         1},
        {"in_inout_out",
         {"create function qv_f4_S(a int, inout b int, out c int) as $$ begin "
          "insert into LOG values ('f4', a); b := b + a; c := a * 100; end $$ language plpgsql"},
         "{call qv_f4_S(?, ?, ?)}",
         {{SQL_PARAM_INPUT, 2, 0}, {SQL_PARAM_INPUT_OUTPUT, 5, 7}, {SQL_PARAM_OUTPUT, 0, 200}},
         1},
        {"several_out",
         {"create function qv_f5_S(a int, out b int, out c int) as "
          "'insert into LOG values (''f5'', $1); select $1 + 1, $1 + 2' language sql"},
         "{call qv_f5_S(?, ?, ?)}",
         {{SQL_PARAM_INPUT, 3, 0}, {SQL_PARAM_OUTPUT, 0, 4}, {SQL_PARAM_OUTPUT, 0, 5}},
         1},
        // A return value of several outputs would be a record: no value to write.
        {"return_of_several_out",
         {"create function qv_f5_S(a int, out b int, out c int) as "
          "'insert into LOG values (''f5'', $1); select $1 + 1, $1 + 2' language sql"},
         "{? = call qv_f5_S(?, ?, ?)}",
         {{SQL_PARAM_OUTPUT, 0, kSentinel}, {SQL_PARAM_INPUT, 3, 0}, {SQL_PARAM_OUTPUT, 0, kSentinel},
          {SQL_PARAM_OUTPUT, 0, kSentinel}},
         0},
        {"row_as_result",
         {"create type qv_t6_S as (x int, y int)",
          "create function qv_f6_S(a int) returns qv_t6_S as "
          "'insert into LOG values (''f6'', $1); select $1, $1 + 1' language sql"},
         "{call qv_f6_S(?)}",
         {{SQL_PARAM_INPUT, 3, 0}},
         1,
         1},
        {"return_of_row",
         {"create type qv_t6_S as (x int, y int)",
          "create function qv_f6_S(a int) returns qv_t6_S as "
          "'insert into LOG values (''f6'', $1); select $1, $1 + 1' language sql"},
         "{? = call qv_f6_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, kSentinel}, {SQL_PARAM_INPUT, 3, 0}},
         0},
        {"set_as_result",
         {"create function qv_f7_S(a int) returns setof int as "
          "'insert into LOG values (''f7'', $1); select pg_catalog.generate_series(1, $1)' language sql"},
         "{call qv_f7_S(?)}",
         {{SQL_PARAM_INPUT, 3, 0}},
         1,
         3},
        // The return value of a set would be one of its rows: refused.
        {"return_of_set",
         {"create function qv_f7_S(a int) returns setof int as "
          "'insert into LOG values (''f7'', $1); select pg_catalog.generate_series(1, $1)' language sql"},
         "{? = call qv_f7_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, kSentinel}, {SQL_PARAM_INPUT, 3, 0}},
         0},
        {"procedure",
         {"create procedure qv_p8_S(a int) as 'insert into LOG values (''p8'', $1)' language sql"},
         "{call qv_p8_S(?)}",
         {{SQL_PARAM_INPUT, 3, 0}},
         1},
        {"procedure_inout",
         {"create procedure qv_p9_S(a int, inout b int) as $$ begin insert into LOG values ('p9', a); "
          "b := a + b; end $$ language plpgsql"},
         "{call qv_p9_S(?, ?)}",
         {{SQL_PARAM_INPUT, 3, 0}, {SQL_PARAM_INPUT_OUTPUT, 4, 7}},
         1},
        // A call without markers names a procedure as well: it runs with CALL.
        {"procedure_literal_argument",
         {"create procedure qv_p8_S(a int) as 'insert into LOG values (''p8'', $1)' language sql"},
         "{call qv_p8_S(3)}",
         {},
         1},
        {"procedure_without_list",
         {"create procedure qv_p11_S() as 'insert into LOG values (''p11'', 0)' language sql"},
         "{call qv_p11_S}",
         {},
         1},
        // Another statement after the call's arguments is no call: nothing of it runs.
        {"statement_after_the_call",
         {"create function qv_f1_S(a int) returns int as "
          "'insert into LOG values (''f1'', $1); select $1 * 2' language sql"},
         "{call qv_f1_S(?); insert into LOG values ('x', 1); select 1}",
         {{SQL_PARAM_INPUT, 3, 0}},
         0},
        {"return_of_void",
         {"create function qv_f10_S(a int) returns void as "
          "'insert into LOG values (''f10'', $1)' language sql"},
         "{? = call qv_f10_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, kSentinel}, {SQL_PARAM_INPUT, 3, 0}},
         0},
        // An unquoted name is folded as the server folds it; the return value is bound
        // first with no length pointer, as POCO binds it.
        {"unquoted_name_folded",
         {"create function rp_f_S(a int) returns int as "
          "'insert into LOG values (''rp'', $1); select $1 + 1' language sql"},
         "{? = call RP_F_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, 4, true}, {SQL_PARAM_INPUT, 3, 0, true}},
         1},
        // A quoted name is taken as written.
        {"quoted_name_as_written",
         {"create function \"Rp_Q_S\"(a int) returns int as "
          "'insert into LOG values (''RpQ'', $1); select $1 + 1' language sql",
          "create function rp_q_S(a int, out b int, out c int) as "
          "'insert into LOG values (''rpq'', $1); select 1, 2' language sql"},
         "{? = call \"Rp_Q_S\"(?)}",
         {{SQL_PARAM_OUTPUT, 0, 4}, {SQL_PARAM_INPUT, 3, 0}},
         1},
        // Overloads: the function the server runs for one argument describes the call.
        {"overload_by_count",
         {"create function rp_o_S() returns int as "
          "'insert into LOG values (''o0'', 0); select 0' language sql",
          "create function rp_o_S(a int) returns int as "
          "'insert into LOG values (''o1'', $1); select $1 * 2' language sql"},
         "{? = call rp_o_S(?)}",
         {{SQL_PARAM_OUTPUT, 0, 6, true}, {SQL_PARAM_INPUT, 3, 0, true}},
         1},
        // Overloads that differ only in what they return describe a call that asks no
        // return value alike.
        {"overload_other_return",
         {"create function rp_o_S(a int) returns int as "
          "'insert into LOG values (''o1'', $1); select $1 * 2' language sql",
          "create function rp_o_S(a text) returns setof int as "
          "'insert into LOG values (''ot'', 0); select 0' language sql"},
         "{call rp_o_S(?)}",
         {{SQL_PARAM_INPUT, 3, 0}},
         1,
         1},
        {"overload_no_argument",
         {"create function rp_o_S() returns int as "
          "'insert into LOG values (''o0'', 0); select 5' language sql",
          "create function rp_o_S(a int, out b int) as "
          "'insert into LOG values (''o1'', $1); select $1 * 2' language sql"},
         "{? = call rp_o_S()}",
         {{SQL_PARAM_OUTPUT, 0, 5}},
         1},
    };
    return cases;
}

TEST_P(CallEscapeIt, ShapesRunOrAreRefused) {
    HangGuard guard(180);
    for (const CallCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        ExecuteOn(session_.dbc(), "truncate " + log_);
        ExecuteOn(session_.dbc(),
                  Expand("do $d$ declare r record; begin for r in select p.oid::regprocedure::text s, p.prokind k "
                         "from pg_catalog.pg_proc p where p.proname like '%_S' loop execute "
                         "case r.k when 'p' then 'drop procedure ' else 'drop function ' end || r.s; "
                         "end loop; end $d$"));
        ExecuteOn(session_.dbc(), Expand("drop type if exists qv_t6_S cascade"));
        for (const char *s : c.setup) ExecuteOn(session_.dbc(), Expand(s));

        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        std::vector<int32_t> values(c.params.size());
        std::vector<SQLLEN> lengths(c.params.size(), 0);
        for (size_t i = 0; i < c.params.size(); ++i) {
            const CallParam &p = c.params[i];
            values[i] = p.direction == SQL_PARAM_OUTPUT ? kSentinel : p.in;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), p.direction, SQL_C_SLONG,
                                         SQL_INTEGER, 0, 0, &values[i], 0,
                                         p.nullLength ? nullptr : &lengths[i]));
        }
        std::string call = Expand(c.call);
        const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS);
        if (c.runs == 0) {
            EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_)) << call;
        } else {
            EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
                << call << "\n" << DiagText(SQL_HANDLE_STMT, stmt_);
            for (size_t i = 0; i < c.params.size(); ++i) {
                if (c.params[i].direction != SQL_PARAM_INPUT) {
                    EXPECT_EQ(values[i], c.params[i].out) << "parameter " << i + 1;
                }
            }
            if (c.rows >= 0) {
                int rows = 0;
                while (SQLFetch(stmt_) == SQL_SUCCESS) ++rows;
                EXPECT_EQ(rows, c.rows);
            }
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        EXPECT_EQ(QueryScalar(session_.dbc(), "select count(*) from " + log_), std::to_string(c.runs)) << call;
    }
}

// 2. A parameter array of a call runs every set; the output buffers of the first set
//    get the first set's values.
TEST_P(CallEscapeIt, AnArrayWritesTheFirstSetsOutputs) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), Expand("create function qv_fa_S(a int) returns int as "
                                     "'insert into LOG values (''fa'', $1); select $1 * 2' language sql"));
    SQLINTEGER ret[3] = {kSentinel, kSentinel, kSentinel}, in[3] = {1, 2, 3};
    SQLLEN retLengths[3] = {}, inLengths[3] = {};
    SQLUSMALLINT statuses[3] = {};
    SQLULEN processed = 0;
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ret, 0, retLengths));
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, in, 0, inLengths));
    std::string call = Expand("{? = call qv_fa_S(?)}");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS));
    EXPECT_EQ(processed, 3u);
    for (SQLUSMALLINT s : statuses) EXPECT_EQ(s, SQL_PARAM_SUCCESS);
    EXPECT_EQ(ret[0], 2);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    EXPECT_EQ(QueryScalar(session_.dbc(), "select string_agg(a::text, ',' order by a) from " + log_), "1,2,3");
}

INSTANTIATE_TEST_SUITE_P(Deliverables, CallEscapeIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
