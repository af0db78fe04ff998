// The procedure-call escape through unixODBC on each deliverable, one table of the
// shapes programs write (a return value, output and input/output markers before and
// after inputs, several outputs, functions returning a row or a set, a procedure, names
// in other case, VARIADIC, defaults, overloads by type, count, schema and direction)
// crossed with the SQL types the inputs are bound as.  Each call either runs the
// function the server runs for arguments of the bound types and directions, and writes
// every output where the function gives it, or is refused before anything runs: every
// function records what it received in a log table, which the test reads after each
// call.  The calls run as C programs write them, and as POCO and pyodbc make them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/child_process.h"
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
        ExecuteOn(session_.dbc(), "create table " + log_ + " (f text, a text, n serial)");
    }
    void TearDown() override {
        if (!log_.empty()) {
            ExecuteOn(session_.dbc(), "reset search_path");
            DropObjects();
            ExecuteOn(session_.dbc(), "drop table if exists " + log_ + " cascade");
        }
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

    // Drops the test's functions, procedures, types and schemas (their names end in the
    // suffix), and empties the log.
    void DropObjects() {
        ExecuteOn(session_.dbc(), "truncate " + log_);
        ExecuteOn(session_.dbc(),
                  Expand("do $d$ declare r record; begin for r in select p.oid::regprocedure::text s, p.prokind k "
                         "from pg_catalog.pg_proc p where p.proname like '%_S' loop execute "
                         "case r.k when 'p' then 'drop procedure ' else 'drop function ' end || r.s; "
                         "end loop; end $d$"));
        ExecuteOn(session_.dbc(), Expand("drop type if exists qv_t6_S cascade"));
        ExecuteOn(session_.dbc(), Expand("drop schema if exists qv_a_S cascade"));
        ExecuteOn(session_.dbc(), Expand("drop schema if exists qv_b_S cascade"));
    }

    // What the functions logged, "f:a" a row in the order of their runs, blank-separated.
    std::string Logged() {
        return QueryScalar(session_.dbc(),
                           "select coalesce(string_agg(f || ':' || coalesce(a, '<null>'), ' ' order by n), '') from " +
                               log_);
    }

    std::string suffix_;
    std::string log_;
};

// One parameter of a call: its direction, the SQL type it is bound as (the C type
// follows from it: SQL_C_SLONG for SQL_INTEGER, SQL_C_DOUBLE for SQL_DOUBLE, the
// structures for dates and timestamps, text for the rest; outputs and input/outputs
// of other types are read as text), the value sent (inputs) and the value expected
// back (outputs; kUnwritten: the buffer keeps its sentinel).
constexpr char kUnwritten[] = "~";
constexpr char kNull[] = "<null>";  // an output written as SQL_NULL_DATA
constexpr int32_t kSentinel = -77;
struct CallParam {
    SQLSMALLINT direction;
    SQLSMALLINT sqlType;
    const char *in;
    const char *out;
    bool nullLength = false;  // bound with no length or indicator pointer (POCO)
};

// How the application makes the call.
enum class Via {
    kExecDirect,  // SQLBindParameter, then SQLExecDirect
    // POCO's Binder: SQLPrepare, then for each parameter SQLDescribeParam (its column
    // size and decimal digits bind the value), SQLBindParameter with no length or
    // indicator pointer, then SQLExecute.
    kPoco,
};

// 1. Shapes of calls × bound types.  `state` "": the call succeeds, the functions log
//    `log` and every output parameter is written; otherwise the call fails with that
//    SQLSTATE (07002 or 42000: the driver refused it before anything ran; HY000: the
//    server refused it) and logs `log` (nothing ran: "").  `rows` is the count of
//    result rows it leaves to fetch (-1: not checked).
struct CallCase {
    const char *name;
    std::vector<const char *> setup;
    const char *call;
    std::vector<CallParam> params;
    const char *log;
    const char *state = "";
    int rows = -1;
    Via via = Via::kExecDirect;
};

constexpr const char kF1[] =
    "create function qv_f1_S(a int) returns int as 'insert into LOG values (''f1'', $1); select $1 * 2' language sql";
constexpr const char kF3[] = "create function qv_f3_S(inout a int) as $$ begin insert into LOG values ('f3', a); "
                             "a := a * 10; end $$ language plpgsql";
constexpr const char kF5[] = "create function qv_f5_S(a int, out b int, out c int) as "
                             "'insert into LOG values (''f5'', $1); select $1 + 1, $1 + 2' language sql";
constexpr const char kT6[] = "create type qv_t6_S as (x int, y int)";
constexpr const char kF6[] = "create function qv_f6_S(a int) returns qv_t6_S as "
                             "'insert into LOG values (''f6'', $1); select $1, $1 + 1' language sql";
constexpr const char kF7[] = "create function qv_f7_S(a int) returns setof int as "
                             "'insert into LOG values (''f7'', $1); select pg_catalog.generate_series(1, $1)' language sql";
constexpr const char kP8[] = "create procedure qv_p8_S(a int) as 'insert into LOG values (''p8'', $1)' language sql";
constexpr const char kP9[] = "create procedure qv_p9_S(a int, inout b int) as $$ begin insert into LOG values ('p9', a); "
                             "b := a + b; end $$ language plpgsql";
// An input/output text that says what it received.
constexpr const char kPt[] = "create procedure qv_pt_S(inout s text) as $$ begin "
                             "insert into LOG values ('pt', coalesce(s, '<null>')); s := coalesce(s, 'none') || '!'; "
                             "end $$ language plpgsql";
// A timestamp in, a date back: the value must reach the function with its time.
constexpr const char kDay[] = "create function qv_day_S(t timestamp) returns date as "
                              "'insert into LOG values (''day'', $1); select $1::date' language sql";
// An output between two inputs of other types.
constexpr const char kMid[] = "create function qv_mid_S(a int, out d date, t timestamp) as $$ begin "
                              "insert into LOG values ('mid', a || ' ' || t); d := t::date; end $$ language plpgsql";
constexpr const char kLen[] = "create function qv_len_S(s text) returns int as "
                              "'insert into LOG values (''len'', $1); select length($1)' language sql";
constexpr const char kOvtInt[] = "create function qv_ovt_S(a int) returns int as "
                                 "'insert into LOG values (''int'', $1); select $1 * 2' language sql";
constexpr const char kOvtText[] = "create function qv_ovt_S(a text) returns int as "
                                  "'insert into LOG values (''text'', $1); select length($1)' language sql";
constexpr const char kAddInt[] = "create function qv_add_S(a int, b int) returns int as "
                                 "'insert into LOG values (''int'', $1 || '','' || $2); select $1 + $2' language sql";
constexpr const char kAddNum[] = "create function qv_add_S(a numeric, b numeric) returns numeric as "
                                 "'insert into LOG values (''num'', $1 || '','' || $2); select $1 + $2' language sql";
constexpr const char kVar[] = "create function qv_var_S(variadic a int[]) returns int as "
                              "'insert into LOG values (''var'', $1::text); select pg_catalog.cardinality($1)' language sql";
// An output before an input of another type.
constexpr const char kOutFirst[] = "create function qv_of_S(out d date, s text) as $$ begin "
                                   "insert into LOG values ('of', s); d := '2001-02-03'; end $$ language plpgsql";
constexpr const char kOtherOne[] = "create function qv_om_S(a int, out b int) as "
                                  "'insert into LOG values (''int'', $1); select $1 * 10' language sql";
constexpr const char kOtherTwo[] = "create function qv_om_S(a text, out b int, out c int) as "
                                  "'insert into LOG values (''text'', $1); select 1, 2' language sql";
// Two schemas on the search path, one name: (in, out) in one, (in, in) in the other.
constexpr const char kSchemaA[] = "create schema qv_a_S";
constexpr const char kSchemaB[] = "create schema qv_b_S";
constexpr const char kPathAB[] = "set search_path = qv_a_S, qv_b_S, public";
constexpr const char kPathBA[] = "set search_path = qv_b_S, qv_a_S, public";
constexpr const char kDirOut[] = "create function qv_a_S.qv_dir_S(a int, out b int) as "
                                 "'insert into public.LOG values (''a'', $1); select $1 * 10' language sql";
constexpr const char kDirIn[] = "create function qv_b_S.qv_dir_S(a int, b int) returns int as "
                                "'insert into public.LOG values (''b'', $1 || '','' || $2); select $1 + $2' language sql";
// One signature in two schemas, with one output in one and two in the other: the one
// the search path finds first is the one that runs.
constexpr const char kPathOne[] = "create function qv_a_S.qv_sp_S(a int, out b int) as "
                                  "'insert into public.LOG values (''a'', $1); select $1 * 10' language sql";
constexpr const char kPathTwo[] = "create function qv_b_S.qv_sp_S(a int, out b int, out c int) as "
                                  "'insert into public.LOG values (''b'', $1); select $1 + 1, $1 + 2' language sql";
// Defaults: an input left out takes its default.
constexpr const char kDefault[] = "create function qv_df_S(a int, b int default 10) returns int as "
                                  "'insert into LOG values (''df'', $1 || '','' || $2); select $1 + $2' language sql";
// With its default, one argument calls a function of two outputs: no single value.
constexpr const char kDefaultOuts[] = "create function qv_dd_S(a int, b int default 10, out c int, out d int) as "
                                      "'insert into LOG values (''dd'', $1); select $1, $2' language sql";
// f(int) and f(int, int default): the server finds a call of one argument ambiguous.
constexpr const char kDefaultTwin[] = "create function qv_dt_S(a int, b int default 0) returns int as "
                                      "'insert into LOG values (''two'', $1); select $1' language sql";
constexpr const char kDefaultOne[] = "create function qv_dt_S(a int) returns int as "
                                     "'insert into LOG values (''one'', $1); select $1' language sql";

const std::vector<CallCase> &Cases() {
    constexpr SQLSMALLINT kIn = SQL_PARAM_INPUT, kOut = SQL_PARAM_OUTPUT, kInOut = SQL_PARAM_INPUT_OUTPUT;
    constexpr SQLSMALLINT kInt = SQL_INTEGER, kText = SQL_VARCHAR, kTs = SQL_TYPE_TIMESTAMP, kDate = SQL_TYPE_DATE,
                          kNum = SQL_NUMERIC, kDbl = SQL_DOUBLE;
    static const std::vector<CallCase> cases = {
        {"return_and_in", {kF1}, "{? = call qv_f1_S(?)}", {{kOut, kInt, "", "6"}, {kIn, kInt, "3", ""}}, "f1:3"},
        {"in_and_out",
         {"create function qv_f2_S(a int, out b int) as "
          "'insert into LOG values (''f2'', $1); select $1 * 10' language sql"},
         "{call qv_f2_S(?, ?)}",
         {{kIn, kInt, "3", ""}, {kOut, kInt, "", "30"}},
         "f2:3"},
        {"return_and_inout", {kF3}, "{? = call qv_f3_S(?)}", {{kOut, kInt, "", "30"}, {kInOut, kInt, "3", "30"}}, "f3:3"},
        {"inout", {kF3}, "{call qv_f3_S(?)}", {{kInOut, kInt, "4", "40"}}, "f3:4"},
        {"in_inout_out",
         {"create function qv_f4_S(a int, inout b int, out c int) as $$ begin "
          "insert into LOG values ('f4', a); b := b + a; c := a * 100; end $$ language plpgsql"},
         "{call qv_f4_S(?, ?, ?)}",
         {{kIn, kInt, "2", ""}, {kInOut, kInt, "5", "7"}, {kOut, kInt, "", "200"}},
         "f4:2"},
        {"several_out", {kF5}, "{call qv_f5_S(?, ?, ?)}", {{kIn, kInt, "3", ""}, {kOut, kInt, "", "4"}, {kOut, kInt, "", "5"}},
         "f5:3"},
        // A return value of several outputs would be a record: no value to write.
        {"return_of_several_out", {kF5}, "{? = call qv_f5_S(?, ?, ?)}",
         {{kOut, kInt, "", kUnwritten}, {kIn, kInt, "3", ""}, {kOut, kInt, "", kUnwritten}, {kOut, kInt, "", kUnwritten}},
         "", "07002"},
        {"row_as_result", {kT6, kF6}, "{call qv_f6_S(?)}", {{kIn, kInt, "3", ""}}, "f6:3", "", 1},
        {"return_of_row", {kT6, kF6}, "{? = call qv_f6_S(?)}", {{kOut, kInt, "", kUnwritten}, {kIn, kInt, "3", ""}}, "",
         "07002"},
        {"set_as_result", {kF7}, "{call qv_f7_S(?)}", {{kIn, kInt, "3", ""}}, "f7:3", "", 3},
        // The return value of a set would be one of its rows: refused.
        {"return_of_set", {kF7}, "{? = call qv_f7_S(?)}", {{kOut, kInt, "", kUnwritten}, {kIn, kInt, "3", ""}}, "",
         "07002"},
        {"procedure", {kP8}, "{call qv_p8_S(?)}", {{kIn, kInt, "3", ""}}, "p8:3"},
        {"procedure_inout", {kP9}, "{call qv_p9_S(?, ?)}", {{kIn, kInt, "3", ""}, {kInOut, kInt, "4", "7"}}, "p9:3"},
        // A call without markers names a procedure as well: it runs with CALL.
        {"procedure_literal_argument", {kP8}, "{call qv_p8_S(3)}", {}, "p8:3"},
        {"procedure_without_list",
         {"create procedure qv_p11_S() as 'insert into LOG values (''p11'', 0)' language sql"},
         "{call qv_p11_S}",
         {},
         "p11:0"},
        // Another statement after the call's arguments is no call: nothing of it runs.
        {"statement_after_the_call", {kF1}, "{call qv_f1_S(?); insert into LOG values ('x', 1); select 1}",
         {{kIn, kInt, "3", ""}}, "", "42000"},
        {"return_of_void",
         {"create function qv_f10_S(a int) returns void as 'insert into LOG values (''f10'', $1)' language sql"},
         "{? = call qv_f10_S(?)}",
         {{kOut, kInt, "", kUnwritten}, {kIn, kInt, "3", ""}},
         "", "07002"},
        // An unquoted name is folded as the server folds it; the return value is bound
        // first with no length pointer, as POCO binds it.
        {"unquoted_name_folded",
         {"create function rp_f_S(a int) returns int as "
          "'insert into LOG values (''rp'', $1); select $1 + 1' language sql"},
         "{? = call RP_F_S(?)}",
         {{kOut, kInt, "", "4", true}, {kIn, kInt, "3", "", true}},
         "rp:3"},
        // A quoted name is taken as written.
        {"quoted_name_as_written",
         {"create function \"Rp_Q_S\"(a int) returns int as "
          "'insert into LOG values (''RpQ'', $1); select $1 + 1' language sql",
          "create function rp_q_S(a int, out b int, out c int) as "
          "'insert into LOG values (''rpq'', $1); select 1, 2' language sql"},
         "{? = call \"Rp_Q_S\"(?)}",
         {{kOut, kInt, "", "4"}, {kIn, kInt, "3", ""}},
         "RpQ:3"},
        // Overloads: the function the server runs for one argument describes the call.
        {"overload_by_count",
         {"create function rp_o_S() returns int as 'insert into LOG values (''o0'', 0); select 0' language sql",
          "create function rp_o_S(a int) returns int as "
          "'insert into LOG values (''o1'', $1); select $1 * 2' language sql"},
         "{? = call rp_o_S(?)}",
         {{kOut, kInt, "", "6", true}, {kIn, kInt, "3", "", true}},
         "o1:3"},
        // Overloads that differ only in what they return describe a call that asks no
        // return value alike.
        {"overload_other_return",
         {"create function rp_o_S(a int) returns int as "
          "'insert into LOG values (''o1'', $1); select $1 * 2' language sql",
          "create function rp_o_S(a text) returns setof int as "
          "'insert into LOG values (''ot'', 0); select 0' language sql"},
         "{call rp_o_S(?)}",
         {{kIn, kInt, "3", ""}},
         "o1:3", "", 1},
        {"overload_no_argument",
         {"create function rp_o_S() returns int as 'insert into LOG values (''o0'', 0); select 5' language sql",
          "create function rp_o_S(a int, out b int) as "
          "'insert into LOG values (''o1'', $1); select $1 * 2' language sql"},
         "{? = call rp_o_S()}",
         {{kOut, kInt, "", "5"}},
         "o0:0"},

        // Each input is cast by its own parameter's type, whatever markers leave the
        // text before it: a return value, an output.
        {"return_then_timestamp", {kDay}, "{? = call qv_day_S(?)}",
         {{kOut, kDate, "", "2024-01-01"}, {kIn, kTs, "2024-01-01 10:30:00", ""}}, "day:2024-01-01 10:30:00"},
        {"return_then_timestamp_text", {kDay}, "{? = call qv_day_S(?)}",
         {{kOut, kDate, "", "2024-01-01"}, {kIn, kText, "2024-01-01 10:30:00", ""}}, "day:2024-01-01 10:30:00"},
        {"output_between_inputs", {kMid}, "{call qv_mid_S(?, ?, ?)}",
         {{kIn, kInt, "7", ""}, {kOut, kDate, "", "2024-01-01"}, {kIn, kTs, "2024-01-01 10:30:00", ""}},
         "mid:7 2024-01-01 10:30:00"},
        {"output_before_text", {kOutFirst}, "{call qv_of_S(?, ?)}", {{kOut, kDate, "", "2001-02-03"}, {kIn, kText, "007", ""}},
         "of:007"},
        {"return_then_text", {kLen}, "{? = call qv_len_S(?)}", {{kOut, kInt, "", "3"}, {kIn, kText, "007", ""}}, "len:007"},
        // Overloads by type: the bound type chooses, as the server chooses for it.
        {"overload_by_type_int", {kOvtInt, kOvtText}, "{? = call qv_ovt_S(?)}", {{kOut, kInt, "", "10"}, {kIn, kInt, "5", ""}},
         "int:5"},
        {"overload_by_type_text", {kOvtInt, kOvtText}, "{? = call qv_ovt_S(?)}",
         {{kOut, kInt, "", "2"}, {kIn, kText, "55", ""}}, "text:55"},
        {"overload_numeric_numeric", {kAddInt, kAddNum}, "{? = call qv_add_S(?, ?)}",
         {{kOut, kNum, "", "3.75"}, {kIn, kNum, "1.5", ""}, {kIn, kNum, "2.25", ""}}, "num:1.5,2.25"},
        {"overload_numeric_int", {kAddInt, kAddNum}, "{? = call qv_add_S(?, ?)}",
         {{kOut, kInt, "", "3"}, {kIn, kInt, "1", ""}, {kIn, kInt, "2", ""}}, "int:1,2"},
        {"overload_numeric_mixed", {kAddInt, kAddNum}, "{call qv_add_S(?, ?)}",
         {{kIn, kInt, "1", ""}, {kIn, kNum, "2.5", ""}}, "num:1,2.5", "", 1},
        // No function of these overloads takes a double precision as it is: the server
        // says so, and nothing runs.
        {"overload_numeric_double", {kAddInt, kAddNum}, "{? = call qv_add_S(?, ?)}",
         {{kOut, kNum, "", kUnwritten}, {kIn, kDbl, "1.5", ""}, {kIn, kDbl, "1.5", ""}}, "", "HY000"},
        {"poco_numeric", {kAddInt, kAddNum}, "{? = call qv_add_S(?, ?)}",
         {{kOut, kNum, "", "4.0", true}, {kIn, kNum, "1.5", "", true}, {kIn, kNum, "2.5", "", true}}, "num:1.5,2.5", "", -1,
         Via::kPoco},
        {"poco_double", {kAddInt, kAddNum}, "{? = call qv_add_S(?, ?)}",
         {{kOut, kDbl, "", kUnwritten, true}, {kIn, kDbl, "1.5", "", true}, {kIn, kDbl, "1.5", "", true}}, "", "HY000",
         -1, Via::kPoco},
        {"poco_int", {kOvtInt, kOvtText}, "{? = call qv_ovt_S(?)}", {{kOut, kInt, "", "14", true}, {kIn, kInt, "7", "", true}},
         "int:7", "", -1, Via::kPoco},
        // (int, out int) and (text, out int, out int) both take one input: the server
        // runs the one the input's type calls for, and a text it reads as either is
        // refused, the second one's outputs not being the call's.
        {"other_routine_int", {kOtherOne, kOtherTwo}, "{call qv_om_S(?, ?)}", {{kIn, kInt, "5", ""}, {kOut, kInt, "", "50"}},
         "int:5"},
        {"other_routine_text", {kOtherOne, kOtherTwo}, "{call qv_om_S(?, ?)}",
         {{kIn, kText, "5", ""}, {kOut, kInt, "", kUnwritten}}, "", "07002"},
        // VARIADIC: an array as it stands, or its elements one by one.
        {"variadic_array", {kVar}, "{? = call qv_var_S(variadic ?)}", {{kOut, kInt, "", "3"}, {kIn, kText, "{1,2,3}", ""}},
         "var:{1,2,3}"},
        {"variadic_elements", {kVar}, "{? = call qv_var_S(?, ?)}",
         {{kOut, kInt, "", "2"}, {kIn, kInt, "4", ""}, {kIn, kInt, "5", ""}}, "var:{4,5}"},
        // Overloads by direction, in two schemas: the bound directions choose.
        {"overload_by_direction_out", {kSchemaA, kSchemaB, kDirOut, kDirIn, kPathAB}, "{call qv_dir_S(?, ?)}",
         {{kIn, kInt, "3", ""}, {kOut, kInt, "", "30"}}, "a:3"},
        {"overload_by_direction_in", {kSchemaA, kSchemaB, kDirOut, kDirIn, kPathAB}, "{call qv_dir_S(?, ?)}",
         {{kIn, kInt, "3", ""}, {kIn, kInt, "4", ""}}, "b:3,4", "", 1},
        // The search path: the function it finds first is the one that runs.
        {"search_path_first", {kSchemaA, kSchemaB, kPathOne, kPathTwo, kPathAB}, "{call qv_sp_S(?, ?)}",
         {{kIn, kInt, "3", ""}, {kOut, kInt, "", "30"}}, "a:3"},
        {"search_path_other_first", {kSchemaA, kSchemaB, kPathOne, kPathTwo, kPathBA}, "{call qv_sp_S(?, ?, ?)}",
         {{kIn, kInt, "3", ""}, {kOut, kInt, "", "4"}, {kOut, kInt, "", "5"}}, "b:3"},
        {"schema_named", {kSchemaA, kSchemaB, kPathOne, kPathTwo, kPathBA}, "{call qv_a_S.qv_sp_S(?, ?)}",
         {{kIn, kInt, "3", ""}, {kOut, kInt, "", "30"}}, "a:3"},
        // Defaults: inputs left out take theirs, and count in telling what a call is.
        {"default_left_out", {kDefault}, "{? = call qv_df_S(?)}", {{kOut, kInt, "", "11"}, {kIn, kInt, "1", ""}}, "df:1,10"},
        {"default_given", {kDefault}, "{? = call qv_df_S(?, ?)}",
         {{kOut, kInt, "", "3"}, {kIn, kInt, "1", ""}, {kIn, kInt, "2", ""}}, "df:1,2"},
        {"default_makes_several_out", {kDefaultOuts}, "{? = call qv_dd_S(?)}",
         {{kOut, kInt, "", kUnwritten}, {kIn, kInt, "1", ""}}, "", "07002"},
        {"default_ambiguous", {kDefaultTwin, kDefaultOne}, "{? = call qv_dt_S(?)}",
         {{kOut, kInt, "", kUnwritten}, {kIn, kInt, "1", ""}}, "", "HY000"},
        {"default_twin_both_given", {kDefaultTwin, kDefaultOne}, "{? = call qv_dt_S(?, ?)}",
         {{kOut, kInt, "", "1"}, {kIn, kInt, "1", ""}, {kIn, kInt, "2", ""}}, "two:1"},

        // A buffer keeps the direction it is bound with, whatever the routine does with
        // its marker: one bound as an input is never written (a value the routine gives
        // back is dropped), and one bound as an output holds no value to send (the
        // routine receives NULL).
        {"inout_bound_input", {kF3}, "{call qv_f3_S(?)}", {{kIn, kInt, "4", ""}}, "f3:4"},
        {"return_bound_input", {kF1}, "{? = call qv_f1_S(?)}", {{kIn, kInt, "9", ""}, {kIn, kInt, "3", ""}}, "f1:3"},
        {"inout_bound_output", {kF3}, "{call qv_f3_S(?)}", {{kOut, kInt, "", kNull}}, "f3:<null>"},
        {"procedure_inout_bound_output", {kP9}, "{call qv_p9_S(?, ?)}", {{kIn, kInt, "3", ""}, {kOut, kInt, "", kNull}},
         "p9:3"},
        {"procedure_text_bound_output", {kPt}, "{call qv_pt_S(?)}", {{kOut, kText, "", "none!"}}, "pt:<null>"},
        {"procedure_text_bound_input", {kPt}, "{call qv_pt_S(?)}", {{kIn, kText, "abc", ""}}, "pt:abc"},
    };
    return cases;
}

// The C type a parameter of SQL type `sqlType` is bound with.
SQLSMALLINT CTypeOf(const CallParam &p) {
    switch (p.sqlType) {
        case SQL_INTEGER: return SQL_C_SLONG;
        case SQL_DOUBLE: return p.direction == SQL_PARAM_INPUT ? SQL_C_DOUBLE : SQL_C_CHAR;
        case SQL_TYPE_TIMESTAMP: return p.direction == SQL_PARAM_INPUT ? SQL_C_TYPE_TIMESTAMP : SQL_C_CHAR;
        default: return SQL_C_CHAR;
    }
}

// The buffer of one bound parameter.
struct ParamBuffer {
    SQLSMALLINT cType = SQL_C_CHAR;
    union {
        int32_t i;
        double d;
        SQL_TIMESTAMP_STRUCT ts;
        char text[64];
    } value{};
    SQLLEN length = 0;

    void Set(const CallParam &p) {
        cType = CTypeOf(p);
        const bool out = p.direction == SQL_PARAM_OUTPUT;
        length = 0;
        switch (cType) {
            case SQL_C_SLONG: value.i = out ? kSentinel : atoi(p.in); break;
            case SQL_C_DOUBLE: value.d = strtod(p.in, nullptr); break;
            case SQL_C_TYPE_TIMESTAMP: {
                unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
                sscanf(p.in, "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s);
                value.ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                                                static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(h),
                                                static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), 0};
                break;
            }
            default:
                snprintf(value.text, sizeof value.text, "%s", out ? kUnwritten : p.in);
                length = SQL_NTS;
                break;
        }
        // An output's length is no value's: whatever it holds, it is never read.
        if (out) length = SQL_DATA_AT_EXEC;
    }
    std::string Text() const {
        if (length == SQL_NULL_DATA) return kNull;
        return cType == SQL_C_SLONG ? (value.i == kSentinel ? std::string(kUnwritten) : std::to_string(value.i))
                                    : std::string(value.text);
    }
};

// Binds parameter i (1-based) of `stmt`.  Column size and decimal digits are POCO's,
// from SQLDescribeParam, when `described`.
SQLRETURN BindParam(SQLHSTMT stmt, SQLUSMALLINT i, const CallParam &p, ParamBuffer *b, bool described) {
    SQLULEN size = p.sqlType == SQL_NUMERIC ? 20 : 0;
    SQLSMALLINT digits = p.sqlType == SQL_NUMERIC ? 4 : 0;
    if (described) {
        SQLSMALLINT type = 0, nullable = 0;
        if (!SQL_SUCCEEDED(SQLDescribeParam(stmt, i, &type, &size, &digits, &nullable))) size = digits = 0;
    }
    return SQLBindParameter(stmt, i, p.direction, b->cType, p.sqlType, size, digits, &b->value, sizeof b->value,
                            p.nullLength ? nullptr : &b->length);
}

// The SQLSTATE of the statement's first diagnostic record.
std::string FirstState(SQLHSTMT stmt) {
    std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt);
    return records.empty() ? std::string("none") : records[0].state;
}

TEST_P(CallEscapeIt, ShapesRunOrAreRefused) {
    HangGuard guard(180);
    for (const CallCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        ExecuteOn(session_.dbc(), "reset search_path");
        DropObjects();
        for (const char *s : c.setup) ExecuteOn(session_.dbc(), Expand(s));

        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        std::vector<ParamBuffer> buffers(c.params.size());
        std::string call = Expand(c.call);
        SQLRETURN rc;
        if (c.via == Via::kPoco) {
            rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS);
            for (size_t i = 0; SQL_SUCCEEDED(rc) && i < c.params.size(); ++i) {
                buffers[i].Set(c.params[i]);
                rc = BindParam(stmt_, static_cast<SQLUSMALLINT>(i + 1), c.params[i], &buffers[i], true);
            }
            if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt_);
        } else {
            for (size_t i = 0; i < c.params.size(); ++i) {
                buffers[i].Set(c.params[i]);
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                            BindParam(stmt_, static_cast<SQLUSMALLINT>(i + 1), c.params[i], &buffers[i], false));
            }
            rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS);
        }
        if (*c.state != '\0') {
            EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_)) << call;
            EXPECT_EQ(FirstState(stmt_), c.state) << DiagText(SQL_HANDLE_STMT, stmt_);
        } else {
            EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
                << call << "\n" << DiagText(SQL_HANDLE_STMT, stmt_);
        }
        for (size_t i = 0; i < c.params.size(); ++i) {
            if (c.params[i].direction != SQL_PARAM_INPUT) {
                EXPECT_EQ(buffers[i].Text(), c.params[i].out) << "parameter " << i + 1;
            } else if (buffers[i].cType == SQL_C_SLONG || buffers[i].cType == SQL_C_CHAR) {
                EXPECT_EQ(buffers[i].Text(), c.params[i].in) << "input parameter " << i + 1 << " was written";
            }
        }
        if (*c.state == '\0' && c.rows >= 0) {
            int rows = 0;
            while (SQLFetch(stmt_) == SQL_SUCCESS) ++rows;
            EXPECT_EQ(rows, c.rows);
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        EXPECT_EQ(Logged(), c.log) << call;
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

    // A call whose every parameter is an output runs every set too.
    ExecuteOn(session_.dbc(), "truncate " + log_);
    ExecuteOn(session_.dbc(), Expand("create function qv_f0_S() returns int as "
                                     "'insert into LOG values (''f0'', 0); select 7' language sql"));
    ret[0] = kSentinel;
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                SQLBindParameter(stmt_, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ret, 0, retLengths));
    call = Expand("{? = call qv_f0_S()}");
    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS));
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(ret[0], 7);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    EXPECT_EQ(Logged(), "f0:0 f0:0 f0:0");
}

// 2b. An array of calls without output parameters gives each set's rows as a result of
//     its own, in set order, as an array of the SELECT it runs does.
TEST_P(CallEscapeIt, AnArrayGivesEachSetsRows) {
    HangGuard guard(60);
    for (const char *s : {kF1, kF7, kP8}) ExecuteOn(session_.dbc(), Expand(s));
    const struct {
        const char *call;
        const char *results;  // each result's first column, ',' between rows, '|' between results
        const char *log;
    } kCases[] = {
        {"{call qv_f7_S(?)}", "1|1,2|1,2,3", "f7:1 f7:2 f7:3"},
        {"{call qv_f1_S(?)}", "2|4|6", "f1:1 f1:2 f1:3"},
        {"{call qv_p8_S(?)}", "", "p8:1 p8:2 p8:3"},
    };
    for (const auto &c : kCases) {
        const std::string call = Expand(c.call);
        SCOPED_TRACE(call);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        SQLINTEGER in[3] = {1, 2, 3};
        SQLLEN lengths[3] = {};
        SQLUSMALLINT statuses[3] = {};
        SQLULEN processed = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, in, 0, lengths));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(call.c_str())), SQL_NTS));
        EXPECT_EQ(processed, 3u);
        for (SQLUSMALLINT s : statuses) EXPECT_EQ(s, SQL_PARAM_SUCCESS);
        std::string results;
        SQLSMALLINT columns = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
        for (bool first = true; columns > 0;) {
            results += first ? "" : "|";
            first = false;
            for (bool firstRow = true; SQLFetch(stmt_) == SQL_SUCCESS; firstRow = false) {
                SQLINTEGER v = 0;
                ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, 1, SQL_C_SLONG, &v, 0, nullptr));
                results += (firstRow ? "" : ",") + std::to_string(v);
            }
            if (SQLMoreResults(stmt_) != SQL_SUCCESS) break;
        }
        EXPECT_EQ(results, c.results);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        EXPECT_EQ(Logged(), c.log);
        ExecuteOn(session_.dbc(), "truncate " + log_);
    }
}

// 2c. After a call with output parameters its result is the row of those outputs, as
//     described: an argument written as a literal in an output's place (or a marker
//     beside a comment) leaves no column of another value under another name.
TEST_P(CallEscapeIt, TheResultHoldsTheOutputsAsDescribed) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), Expand(kF5));
    ExecuteOn(session_.dbc(),
              Expand("create procedure qv_p2_S(a int, inout b int, inout c text) as $$ begin "
                     "insert into LOG values ('p2', a || ',' || b || ',' || c); b := b * 10; c := c || '!'; end $$ "
                     "language plpgsql"));
    constexpr SQLSMALLINT kIn = SQL_PARAM_INPUT, kOut = SQL_PARAM_OUTPUT, kInOut = SQL_PARAM_INPUT_OUTPUT;
    const struct {
        const char *call;
        std::vector<SQLSMALLINT> directions;  // each bound as text, inputs "3"
        const char *outputs;                  // the output buffers, ',' between them
        const char *result;                   // name=value of each column, ',' between them
        const char *log;
    } kCases[] = {
        {"{call qv_f5_S(?, ?, ?)}", {kIn, kOut, kOut}, "4,5", "b=4,c=5", "f5:3"},
        {"{call qv_f5_S(?, 0, ?)}", {kIn, kOut}, "5", "c=5", "f5:3"},
        {"{call qv_f5_S(?, /* b */ ?, ?)}", {kIn, kOut, kOut}, "4,5", "b=4,c=5", "f5:3"},
        {"{call qv_f5_S(?, -- b\n ?, ?)}", {kIn, kOut, kOut}, "4,5", "b=4,c=5", "f5:3"},
        {"{call qv_p2_S(?, ?, 'x')}", {kIn, kInOut}, "30", "b=30", "p2:3,3,x"},
        {"{call qv_p2_S(1, 2, ?)}", {kInOut}, "3!", "c=3!", "p2:1,2,3"},
    };
    for (const auto &c : kCases) {
        const std::string call = Expand(c.call);
        SCOPED_TRACE(call);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        char values[3][16] = {};
        SQLLEN lengths[3] = {};
        for (SQLUSMALLINT i = 0; i < c.directions.size(); ++i) {
            strcpy(values[i], c.directions[i] == kOut ? kUnwritten : "3");
            lengths[i] = SQL_NTS;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, i + 1, c.directions[i], SQL_C_CHAR, SQL_VARCHAR, 15, 0, values[i],
                                         sizeof values[i], &lengths[i]));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(call.c_str())), SQL_NTS));
        std::string outputs;
        for (size_t i = 0; i < c.directions.size(); ++i) {
            if (c.directions[i] != kIn) outputs += (outputs.empty() ? "" : ",") + std::string(values[i]);
        }
        EXPECT_EQ(outputs, c.outputs);
        SQLSMALLINT columns = 0;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLNumResultCols(stmt_, &columns));
        std::string result;
        ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << DiagText(SQL_HANDLE_STMT, stmt_);
        for (SQLUSMALLINT k = 1; k <= columns; ++k) {
            SQLCHAR name[64] = {};
            char value[64] = {};
            SQLSMALLINT nameLength = 0;
            SQLLEN length = 0;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLColAttribute(stmt_, k, SQL_DESC_NAME, name, sizeof name, &nameLength, nullptr));
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLGetData(stmt_, k, SQL_C_CHAR, value, sizeof value, &length));
            result += (k > 1 ? "," : "") + std::string(reinterpret_cast<char *>(name)) + "=" + value;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        EXPECT_EQ(Logged(), c.log);
        ExecuteOn(session_.dbc(), "truncate " + log_);
    }
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

// 3. A call's text is read whole like any text: a later statement's error fails the
//    execution (autocommit: the server kept nothing of it), one statement's result
//    after the call is the next result; with a parameter array each set's text, whose
//    results follow set by set (a call with outputs writes the first set's).
TEST_P(CallEscapeIt, TextAfterTheCallIsReadWhole) {
    HangGuard guard(60);
    const struct {
        const char *name;
        const char *call;
        bool returnValue;  // "?=": the first marker is the return value
        SQLULEN sets;
        const char *log;
        bool fails;
        const char *next;  // the later results' values (succeeding calls), "|" between
    } kCases[] = {
        {"call_then_error", "{call qv_f1_S(?)}; select 1/0", false, 1, "", true, nullptr},
        {"return_then_error", "{? = call qv_f1_S(?)}; select 1/0", true, 1, "", true, nullptr},
        {"procedure_text_then_error", "select qv_f1_S(?); select 1/0", false, 1, "", true, nullptr},
        {"array_then_error", "{? = call qv_f1_S(?)}; select 1/0", true, 2, "", true, nullptr},
        {"call_then_select", "{call qv_f1_S(?)}; select 2", false, 1, "f1:21", false, "2"},
        {"return_then_select", "{? = call qv_f1_S(?)}; select 3", true, 1, "f1:21", false, "3"},
        // The second set's call gives its row (a call with outputs: none, they are the
        // first set's), then its own select.
        {"array_then_select", "{call qv_f1_S(?)}; select 2", false, 2, "f1:21 f1:22", false, "2|44|2"},
        {"return_array_then_select", "{? = call qv_f1_S(?)}; select 3", true, 2, "f1:21 f1:22", false, "3||3"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        DropObjects();
        ExecuteOn(session_.dbc(), Expand(kF1));
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(c.sets), 0));
        SQLINTEGER ret[2] = {kSentinel, kSentinel}, in[2] = {21, 22};
        SQLLEN lengths[2] = {};
        SQLUSMALLINT p = 1;
        if (c.returnValue) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, p++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ret, 0, lengths));
        }
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLBindParameter(stmt_, p, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, in, 0, lengths));
        std::string call = Expand(c.call);
        const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS);
        if (c.fails) {
            EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_)) << call;
        } else {
            ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << DiagText(SQL_HANDLE_STMT, stmt_);
            if (c.returnValue) {
                EXPECT_EQ(ret[0], 42);
            }
            // The call's own result (a function's row, or none left: its outputs), then
            // the statement after it.
            while (SQLFetch(stmt_) == SQL_SUCCESS) {
            }
            std::string later;
            SQLRETURN more;
            for (bool first = true; (more = SQLMoreResults(stmt_)) == SQL_SUCCESS; first = false) {
                later += first ? "" : "|";
                for (bool firstRow = true; SQLFetch(stmt_) == SQL_SUCCESS; firstRow = false) {
                    char value[16] = {};
                    SQLLEN length = 0;
                    ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                                SQLGetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, &length));
                    later += (firstRow ? "" : ",") + std::string(value);
                }
            }
            EXPECT_EQ(more, SQL_NO_DATA) << DiagText(SQL_HANDLE_STMT, stmt_);
            EXPECT_EQ(later, c.next);
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        EXPECT_EQ(Logged(), c.log);
    }
}

// 3b. A routine another connection replaces between the prepare and the execution so
//     that it returns no row, or fewer values, for the call's outputs: the execution
//     says that the call ran (the new routine's work stays) and that its outputs have
//     no values, and reads the rest of the text's answer off, so that the connection
//     serves the next statement.
TEST_P(CallEscapeIt, ARoutineReplacedAfterThePrepareRanWithoutOutputs) {
    HangGuard guard(60);
    DmSession other;
    ASSERT_ODBC(SQL_HANDLE_DBC, other.dbc(), other.ConnectAsTestUser(GetParam().dsn));
    const struct {
        const char *name;
        const char *before;
        const char *drop;
        const char *after;
        const char *call;
        std::vector<SQLSMALLINT> directions;
        const char *log;
    } kCases[] = {
        {"function_to_empty_set", kF1, "drop function qv_f1_S(int)",
         "create function qv_f1_S(a int) returns setof int as "
         "'insert into LOG values (''set'', $1); select 1 where false' language sql",
         "{? = call qv_f1_S(?)}", {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT}, "set:3"},
        {"procedure_without_outputs", kP9, "drop procedure qv_p9_S(int, int)",
         "create procedure qv_p9_S(a int, b int) as 'insert into LOG values (''in'', $1)' language sql",
         "{call qv_p9_S(?, ?)}", {SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT}, "in:3"},
        {"empty_set_then_text", kF1, "drop function qv_f1_S(int)",
         "create function qv_f1_S(a int) returns setof int as "
         "'insert into LOG values (''set'', $1); select 1 where false' language sql",
         "{? = call qv_f1_S(?)}; select 5", {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT}, "set:3"},
        {"fewer_outputs_then_text", kF5, "drop function qv_f5_S(int)",
         "create function qv_f5_S(a int, out b int) as 'insert into LOG values (''one'', $1); select $1' language sql",
         "{call qv_f5_S(?, ?, ?)}; select 5", {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_OUTPUT}, "one:3"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        DropObjects();
        ExecuteOn(session_.dbc(), Expand(c.before));
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        const std::string call = Expand(c.call);
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                    SQLPrepare(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(call.c_str())), SQL_NTS));
        SQLINTEGER values[3] = {};
        SQLLEN lengths[3] = {};
        for (SQLUSMALLINT i = 0; i < c.directions.size(); ++i) {
            values[i] = c.directions[i] == SQL_PARAM_OUTPUT ? kSentinel : 3;
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, i + 1, c.directions[i], SQL_C_SLONG, SQL_INTEGER, 0, 0, &values[i], 0,
                                         &lengths[i]));
        }
        ExecuteOn(other.dbc(), Expand(c.drop));
        ExecuteOn(other.dbc(), Expand(c.after));
        EXPECT_TRUE(DriverReportedError(SQLExecute(stmt_), SQL_HANDLE_STMT, stmt_));
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0].state, "HY000");
        EXPECT_NE(records[0].text.find("The call ran"), std::string::npos) << records[0].text;
        SQLFreeStmt(stmt_, SQL_CLOSE);
        EXPECT_EQ(Logged(), c.log);
    }
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

// 4. An array whose every set is ignored runs nothing, a call as a plain statement:
//    SQL_NO_DATA, no set processed, no output written.
TEST_P(CallEscapeIt, EveryIgnoredSetRunsNothing) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), Expand(kF1));
    ExecuteOn(session_.dbc(), Expand(kF3));
    ExecuteOn(session_.dbc(),
              Expand("create function qv_f0_S() returns int as "
                     "'insert into LOG values (''f0'', 0); select 7' language sql"));
    ExecuteOn(session_.dbc(), Expand(kP9));
    const struct {
        const char *call;
        std::vector<SQLSMALLINT> directions;
    } kCases[] = {
        {"{? = call qv_f0_S()}", {SQL_PARAM_OUTPUT}},
        {"{? = call qv_f1_S(?)}", {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT}},
        {"{call qv_f3_S(?)}", {SQL_PARAM_INPUT_OUTPUT}},
        {"{call qv_p9_S(?, ?)}", {SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT}},
        {"insert into LOG values ('plain', ?)", {SQL_PARAM_INPUT}},
    };
    for (const auto &c : kCases) {
        std::string call = Expand(c.call);
        SCOPED_TRACE(call);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        SQLUSMALLINT operations[2] = {SQL_PARAM_IGNORE, SQL_PARAM_IGNORE};
        SQLUSMALLINT statuses[2] = {99, 99};
        SQLULEN processed = 77;
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0));
        ASSERT_ODBC(SQL_HANDLE_STMT, stmt_, SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        std::vector<SQLINTEGER> values(2 * c.directions.size(), kSentinel);
        std::vector<SQLLEN> lengths(values.size(), 0);
        for (size_t i = 0; i < c.directions.size(); ++i) {
            ASSERT_ODBC(SQL_HANDLE_STMT, stmt_,
                        SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), c.directions[i], SQL_C_SLONG,
                                         SQL_INTEGER, 0, 0, &values[2 * i], 0, &lengths[2 * i]));
        }
        EXPECT_EQ(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(call.data()), SQL_NTS), SQL_NO_DATA)
            << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(processed, 0u);
        EXPECT_EQ(statuses[0], SQL_PARAM_UNUSED);
        EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
        for (SQLINTEGER v : values) EXPECT_EQ(v, kSentinel);
        EXPECT_EQ(Logged(), "");
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
}

// 5. SQLNativeSql gives the text an execution sends, its markers as '?' (every marker
//    the catalog does not say is an output taken as an input), or the execution's own
//    refusal, in its words and SQLSTATE.
TEST_P(CallEscapeIt, NativeSqlIsTheCallThatRuns) {
    HangGuard guard(60);
    for (const char *s : {kF5, kP8, kSchemaA, kSchemaB, kDirOut, kDirIn, kPathAB}) ExecuteOn(session_.dbc(), Expand(s));
    ExecuteOn(session_.dbc(), Expand("create function qv_f2_S(a int, out b int) as "
                                     "'insert into LOG values (''f2'', $1); select $1 * 10' language sql"));
    const struct {
        const char *in;
        const char *native;  // null: refused as the execution refuses it
    } kCases[] = {
        {"{call qv_f2_S(?, ?)}", "select * from qv_f2_S(?) as result"},
        {"{call qv_p8_S(?)}", "call qv_p8_S(?)"},
        {"{call qv_p8_S(3)}", "call qv_p8_S(3)"},
        {"{call qv_f5_S(?, ?, ?)}", "select * from qv_f5_S(?) as result"},
        // The overloads disagree on the second marker: as an input, (in, in) runs.
        {"{call qv_dir_S(?, ?)}", "select * from qv_dir_S(?, ?) as result"},
        {"{? = call qv_f5_S(?, ?, ?)}", nullptr},
        {"{call qv_f1_S(?); drop table LOG}", nullptr},
    };
    for (const auto &c : kCases) {
        const std::string in = Expand(c.in);
        SCOPED_TRACE(in);
        SQLCHAR out[256] = {};
        SQLINTEGER length = 0;
        const SQLRETURN rc = SQLNativeSql(session_.dbc(), reinterpret_cast<SQLCHAR *>(const_cast<char *>(in.c_str())),
                                          SQL_NTS, out, sizeof out, &length);
        if (c.native != nullptr) {
            EXPECT_EQ(rc, SQL_SUCCESS) << DiagText(SQL_HANDLE_DBC, session_.dbc());
            EXPECT_EQ(reinterpret_cast<char *>(out), Expand(c.native));
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        const std::vector<DiagRecord> native = DiagRecords(SQL_HANDLE_DBC, session_.dbc());
        ASSERT_FALSE(native.empty());
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
        EXPECT_EQ(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(in.c_str())), SQL_NTS), SQL_ERROR);
        const std::vector<DiagRecord> executed = DiagRecords(SQL_HANDLE_STMT, stmt_);
        ASSERT_FALSE(executed.empty());
        EXPECT_EQ(native[0].state, executed[0].state);
        EXPECT_EQ(native[0].text, executed[0].text);
    }
    EXPECT_EQ(Logged(), "");
}

// 6. The driver's own refusals say what they refuse and why, under the SQLSTATE the
//    documentation names: 07002 (an ODBC 2 application reads 07001) for a call that
//    cannot run as bound, 42000 for an escape it cannot rewrite, naming the text.
TEST_P(CallEscapeIt, RefusalsSayWhatAndWhy) {
    HangGuard guard(60);
    ExecuteOn(session_.dbc(), Expand(kF1));
    ExecuteOn(session_.dbc(), Expand(kF5));
    const struct {
        const char *call;
        const char *state;
        const char *says;  // in the record's text
    } kCases[] = {
        {"{? = call qv_f5_S(?, ?, ?)}", "07002", "return value of qv_f5_"},
        {"{call qv_f1_S(?); drop table LOG}", "42000", "drop table"},
        {"select {nosuch 1}", "42000", "{nosuch 1}"},
        {"select {fn ucase('a'}", "42000", "ucase"},
        {"select 1 {escape '!'}", "42000", "LIKE"},
        {"select {call qv_f1_S(", "42000", "never closed"},
        {"select ?; {? = call qv_f1_S(?)}", "42000", "first parameter marker"},
    };
    for (const auto &c : kCases) {
        const std::string call = Expand(c.call);
        SCOPED_TRACE(call);
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLINTEGER values[3] = {1, 2, 3};
        for (SQLUSMALLINT i = 1; i <= 3; ++i)
            SQLBindParameter(stmt_, i, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &values[i - 1], 0, nullptr);
        const SQLRETURN rc = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(const_cast<char *>(call.c_str())), SQL_NTS);
        EXPECT_TRUE(DriverReportedError(rc, SQL_HANDLE_STMT, stmt_));
        const std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_STMT, stmt_);
        ASSERT_EQ(records.size(), 1u) << DiagText(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(records[0].state, c.state);
        EXPECT_NE(records[0].text.find(c.says), std::string::npos) << records[0].text;
        EXPECT_EQ(records[0].text.find("Syntax error or access"), std::string::npos) << records[0].text;
    }
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    EXPECT_EQ(Logged(), "");
}

// 7. pyodbc's way: every parameter an input of the Python value's type (int as
//    SQL_INTEGER, str as SQL_WVARCHAR, or SQL_VARCHAR text on the narrow library,
//    Decimal as SQL_NUMERIC text, float as SQL_DOUBLE, datetime as SQL_TYPE_TIMESTAMP),
//    prepared and executed, the call's result fetched.  argv: connect string, the
//    suffix of the test's names.  Prints one line per call: its rows, or the error's
//    SQLSTATE.
constexpr const char kPyodbcCalls[] = R"PY(
import datetime, decimal, sys
import pyodbc

c = pyodbc.connect(sys.argv[1], autocommit=True)
s = sys.argv[2]
if c.getinfo(pyodbc.SQL_DRIVER_NAME) == "quorvana.so":
    c.setencoding(encoding="utf-8")
cur = c.cursor()
calls = [
    ("int", "{CALL qv_ovt_%s(?)}" % s, [5]),
    ("str", "{CALL qv_ovt_%s(?)}" % s, ["55"]),
    ("decimal", "{CALL qv_add_%s(?, ?)}" % s, [decimal.Decimal("1.5"), decimal.Decimal("2.25")]),
    ("ints", "{CALL qv_add_%s(?, ?)}" % s, [1, 2]),
    ("float", "{CALL qv_add_%s(?, ?)}" % s, [1.5, 2.5]),
    ("datetime", "{CALL qv_day_%s(?)}" % s, [datetime.datetime(2024, 1, 1, 10, 30)]),
    ("default", "{CALL qv_df_%s(?)}" % s, [1]),
    ("then_error", "{CALL qv_f1_%s(?)}; select 1/0" % s, [21]),
]
for name, sql, args in calls:
    try:
        cur.execute(sql, *args)
        print(name, [tuple(r) for r in cur.fetchall()])
    except pyodbc.Error as e:
        print(name, "error", e.args[0])
c.close()
print("closed")
)PY";

TEST_P(CallEscapeIt, PyodbcCallsRunWhatTheirTypesCall) {
    if (!PyodbcInstalled()) GTEST_SKIP() << "python3-pyodbc is not installed";
    HangGuard guard(120);
    for (const char *s : {kOvtInt, kOvtText, kAddInt, kAddNum, kDay, kDefault, kF1})
        ExecuteOn(session_.dbc(), Expand(s));
    const TestServer &server = *TestServerOrNull();
    ProcessResult run = RunProcess({"/usr/bin/python3", "-c", kPyodbcCalls,
                                    PyodbcConnect(GetParam().dsn, server.md5User, server.md5Password), suffix_},
                                   PythonHostEnv(), "", 100);
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    for (const char *line : {"int [(10,)]\n", "str [(2,)]\n", "decimal [('3.75',)]\n", "ints [(3,)]\n",
                             "float error HY000\n", "datetime [(datetime.date(2024, 1, 1),)]\n", "default [(11,)]\n",
                             "then_error error HY000\n", "closed\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << Describe(run);
    EXPECT_EQ(Logged(), "int:5 text:55 num:1.5,2.25 int:1,2 day:2024-01-01 10:30:00 df:1,10");
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, CallEscapeIt, ::testing::Values(kWide, kNarrow),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
