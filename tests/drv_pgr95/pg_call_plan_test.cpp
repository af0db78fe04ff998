// Planning procedure-call escapes without a server: which markers a call's routines
// take as what, the text each planning sends and the parameter of each of its markers,
// and when the planning cannot tell which routine the server runs.
#include "drv_pgr95/pg_call_plan.h"

#include <sql.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kInt4 = 23, kText = 25, kNumeric = 1700, kInt4Array = 1007;

// A routine: its modes, its parameter types, and what else the case needs.
PgCallFunction Fn(const char *modes, std::vector<uint32_t> types, uint32_t ret = kInt4) {
    PgCallFunction f;
    f.modes = modes;
    f.types = std::move(types);
    f.retType = ret;
    return f;
}
PgCallFunction Proc(const char *modes, std::vector<uint32_t> types) {
    PgCallFunction f = Fn(modes, std::move(types), 0);
    f.isProc = true;
    return f;
}
PgCallFunction WithDefaults(PgCallFunction f, size_t n) {
    f.inputDefaults = n;
    return f;
}
PgCallFunction Variadic(PgCallFunction f, uint32_t element) {
    f.variadicType = element;
    return f;
}

// The shape of "select * from f(<args>) as result" with the routines; `args` is the
// argument list as the rewriting leaves it ('?' for a marker).
PgCallShape Shape(const std::string &args, bool hasReturn, std::vector<PgCallFunction> functions) {
    PgCallShape s;
    s.text = "select * from f(" + args + ") as result";
    for (char &c : s.text)
        if (c == '?') c = '\x01';
    s.hasReturn = hasReturn;
    s.params = static_cast<uint16_t>((hasReturn ? 1 : 0) + std::count(s.text.begin(), s.text.end(), '\x01'));
    s.whole = true;
    s.name = "f";
    s.listed = true;
    s.functions = std::move(functions);
    EXPECT_TRUE(PgCallReadArgs(&s, 0));
    return s;
}

std::string Shown(std::string text) {
    for (char &c : text)
        if (c == '\x01') c = '?';
    return text;
}

constexpr PgCallDir kIn = PgCallDir::kIn, kOut = PgCallDir::kOut, kInOut = PgCallDir::kInOut;

struct PlanCase {
    const char *name;
    PgCallShape shape;
    std::vector<PgCallParam> bound;
    PgCallPlanned planned;
    const char *text;                     // with '?' for markers (kRun)
    std::vector<uint16_t> markerParams;   // (kRun)
    std::vector<uint16_t> outputColumns;  // (kRun)
};

// 1. A function's outputs leave the text; every marker left takes its own parameter,
//    whatever markers before it left.
// 2. Of several routines, those that take the markers in their bound directions count;
//    when they run alike and the server can run no other for the text, the call runs.
// 3. Otherwise the one whose parameters are exactly the types the inputs are sent as
//    is the server's; without one the planning cannot tell (kUndecided).
// 4. A call of a name without routines that take its arguments runs as written.
std::vector<PlanCase> Cases() {
    return {
        {"return_then_input", Shape("?", true, {Fn("i", {kText})}), {{kOut, 0}, {kIn, kText}}, PgCallPlanned::kRun,
         "select * from f(?) as result", {1}, {0}},
        {"output_between_inputs", Shape("?, ?, ?", false, {Fn("ioi", {kInt4, 1082, 1114})}),
         {{kIn, kInt4}, {kOut, 0}, {kIn, 0}}, PgCallPlanned::kRun, "select * from f(?, ?) as result", {0, 2}, {0}},
        {"output_first", Shape("?, ?", false, {Fn("oi", {1082, kText})}), {{kOut, 0}, {kIn, 0}}, PgCallPlanned::kRun,
         "select * from f(?) as result", {1}, {0}},
        {"inout_and_return", Shape("?", true, {Fn("b", {kInt4})}), {{kOut, 0}, {kInOut, kInt4}}, PgCallPlanned::kRun,
         "select * from f(?) as result", {1}, {0, 0}},
        {"procedure_output_null", Shape("?, ?", false, {Proc("io", {kInt4, kInt4})}), {{kIn, kInt4}, {kOut, 0}},
         PgCallPlanned::kRun, "call f(?, NULL)", {0}, {0}},
        {"literal_for_output_dropped", Shape("?, NULL", false, {Fn("io", {kInt4, kInt4})}), {{kIn, kInt4}},
         PgCallPlanned::kRun, "select * from f(?) as result", {0}, {}},
        {"variadic_elements", Shape("?, ?", true, {Variadic(Fn("v", {kInt4Array}), kInt4)}),
         {{kOut, 0}, {kIn, kInt4}, {kIn, kInt4}}, PgCallPlanned::kRun, "select * from f(?, ?) as result", {1, 2}, {0}},
        {"variadic_array", Shape("variadic ?", true, {Variadic(Fn("v", {kInt4Array}), kInt4)}), {{kOut, 0}, {kIn, 0}},
         PgCallPlanned::kRun, "select * from f(variadic ?) as result", {1}, {0}},
        {"default_left_out", Shape("?", true, {WithDefaults(Fn("ii", {kInt4, kInt4}), 1)}), {{kOut, 0}, {kIn, kInt4}},
         PgCallPlanned::kRun, "select * from f(?) as result", {1}, {0}},
        // The defaulted call has two outputs: no single value to return.
        {"default_several_outputs", Shape("?", true, {WithDefaults(Fn("iioo", {kInt4, kInt4, kInt4, kInt4}), 1)}),
         {{kOut, 0}, {kIn, kInt4}}, PgCallPlanned::kRefused, "", {}, {}},
        {"by_direction_output", Shape("?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ii", {kInt4, kInt4})}),
         {{kIn, kInt4}, {kOut, 0}}, PgCallPlanned::kRun, "select * from f(?) as result", {0}, {0}},
        {"by_direction_input", Shape("?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ii", {kInt4, kInt4})}),
         {{kIn, kInt4}, {kIn, kInt4}}, PgCallPlanned::kRun, "select * from f(?, ?) as result", {0, 1}, {}},
        {"by_direction_none", Shape("?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ii", {kInt4, kInt4})}),
         {{kIn, kInt4}, {kInOut, kInt4}}, PgCallPlanned::kRefused, "", {}, {}},
        // Overloads by type that run alike: the server chooses.
        {"by_type_alike", Shape("?", true, {Fn("i", {kInt4}), Fn("i", {kText})}), {{kOut, 0}, {kIn, 0}},
         PgCallPlanned::kRun, "select * from f(?) as result", {1}, {0}},
        // A function and a procedure of one argument: the type sent tells.
        {"by_type_exact", Shape("?", false, {Proc("i", {kText}), Fn("i", {kInt4})}), {{kIn, kInt4}},
         PgCallPlanned::kRun, "select * from f(?) as result", {0}, {}},
        {"by_type_exact_procedure", Shape("?", false, {Proc("i", {kText}), Fn("i", {kInt4})}), {{kIn, kText}},
         PgCallPlanned::kRun, "call f(?)", {0}, {}},
        {"by_type_unknown", Shape("?", false, {Proc("i", {kText}), Fn("i", {kInt4})}), {{kIn, 0}},
         PgCallPlanned::kUndecided, "", {}, {}},
        // The server may run a routine that takes the markers otherwise: (int, out int)
        // and (numeric, out int, out int) both take one input.
        {"other_routine_may_run", Shape("?, ?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ioo", {kNumeric, kInt4, kInt4})}),
         {{kIn, 0}, {kOut, 0}, {kOut, 0}}, PgCallPlanned::kUndecided, "", {}, {}},
        {"other_routine_exact", Shape("?, ?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ioo", {kNumeric, kInt4, kInt4})}),
         {{kIn, kNumeric}, {kOut, 0}, {kOut, 0}}, PgCallPlanned::kRun, "select * from f(?) as result", {0}, {0, 1}},
        {"other_routine_runs", Shape("?, ?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ioo", {kNumeric, kInt4, kInt4})}),
         {{kIn, kInt4}, {kOut, 0}, {kOut, 0}}, PgCallPlanned::kRefused, "", {}, {}},
        {"no_routine_takes_them", Shape("?, ?", true, {Fn("i", {kInt4})}), {{kOut, 0}, {kIn, 0}, {kIn, 0}},
         PgCallPlanned::kRun, "select * from f(?, ?) as result", {1, 2}, {0}},
        {"no_routine_known", Shape("?", true, {}), {{kOut, 0}, {kIn, 0}}, PgCallPlanned::kRun,
         "select * from f(?) as result", {1}, {0}},
    };
}

TEST(PgCallPlan, TextMarkersAndOutputsOfEachShape) {
    for (const PlanCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        PgCallRun run;
        std::string why;
        const PgCallPlanned planned = PgCallPlan(c.shape, c.bound, &run, &why);
        ASSERT_EQ(static_cast<int>(planned), static_cast<int>(c.planned)) << why;
        if (planned != PgCallPlanned::kRun) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(Shown(run.text), c.text);
        EXPECT_EQ(run.markerParams, c.markerParams);
        EXPECT_EQ(run.outputColumns, c.outputColumns);
    }
}

// The prepare's descriptions: what every routine that takes the arguments agrees on,
// undecided where they disagree on a direction, no type where on a type.
TEST(PgCallPlan, DescriptionsAgreeOrStayUndecided) {
    const PgCallShape byDirection = Shape("?, ?", false, {Fn("io", {kInt4, kInt4}), Fn("ii", {kInt4, kText})});
    std::vector<PgCallDesc> d = PgCallDescribe(byDirection);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].direction, PgCallDescDir::kIn);
    EXPECT_EQ(d[0].type, kInt4);
    EXPECT_EQ(d[1].direction, PgCallDescDir::kUndecided);
    EXPECT_EQ(d[1].type, 0u);

    // VARIADIC: elements one by one, or one array written so.
    const PgCallShape variadic = Shape("?, ?", true, {Variadic(Fn("v", {kInt4Array}), kInt4)});
    d = PgCallDescribe(variadic);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].direction, PgCallDescDir::kOut);
    EXPECT_EQ(d[1].type, kInt4);
    EXPECT_EQ(d[2].type, kInt4);
    d = PgCallDescribe(Shape("VARIADIC ?", true, {Variadic(Fn("v", {kInt4Array}), kInt4)}));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].direction, PgCallDescDir::kIn);
    EXPECT_EQ(d[1].type, kInt4Array);

    // No routine takes three arguments: inputs of no known type, the return value out.
    d = PgCallDescribe(Shape("?, ?, ?", true, {Fn("i", {kInt4})}));
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].direction, PgCallDescDir::kOut);
    for (size_t p = 1; p < 4; ++p) EXPECT_EQ(d[p].direction, PgCallDescDir::kIn);
}

TEST(PgCallPlan, SentTypes) {
    EXPECT_EQ(PgCallSentType(SQL_INTEGER), kInt4);
    EXPECT_EQ(PgCallSentType(SQL_NUMERIC), kNumeric);
    EXPECT_EQ(PgCallSentType(SQL_VARCHAR), 0u);
    // A date or time text may name a zone, which makes it another type.
    EXPECT_EQ(PgCallSentType(SQL_TYPE_TIMESTAMP), 0u);
}

}  // namespace
