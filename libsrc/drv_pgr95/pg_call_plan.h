// Which routine a procedure-call escape runs and the text that runs it: from the
// routines of the called name the catalog shows, the arguments as the call writes
// them and the parameters as they are bound (direction and type), the one the server
// runs for those arguments, or the reason the call cannot run as written.  The server
// chooses among overloads: the driver sends each input with the cast of its bound type
// and only tells which markers are outputs, refusing where the routines the server may
// choose would take the call's markers in different ways and nothing tells which one
// it runs.  No server is needed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A routine of the called name as the catalog gives it.
struct PgCallFunction {
    bool isProc = false;          // a procedure (CALL p(...)), else a function
    bool retSet = false;          // returns a set
    char typtype = 0;             // of the return type ('c' a row)
    uint32_t retType = 0;         // type OID of the return type
    uint32_t variadicType = 0;    // element type OID of its VARIADIC parameter; 0 none
    size_t inputDefaults = 0;     // trailing inputs that have defaults
    std::string modes;            // one letter a parameter: i, o, b (in/out), v or t
    std::vector<uint32_t> types;  // a parameter's type OID
};

// One argument of the call's list in the rewritten text: text[begin, end) without its
// blanks; `marker` the 0-based number of the text's marker it is (-1: an argument that
// is no lone marker); `variadic` when it is written "VARIADIC x".
struct PgCallArg {
    size_t begin = 0;
    size_t end = 0;
    int marker = -1;
    bool variadic = false;
};

// The call as prepared.  Parameter p of the statement is the return value when p is 0
// and the call has one; the others are the text's markers in order.
struct PgCallShape {
    std::string text;              // the rewritten text, markers as 0x01
    size_t open = 0, close = 0;    // its argument list's '(' and ')'
    std::vector<PgCallArg> args;
    bool listed = false;           // the functions were read (else: none known)
    std::vector<PgCallFunction> functions;
    bool hasReturn = false;        // "?=": parameter 0 is the return value
    uint16_t params = 0;           // parameters: the return value and the markers
    bool whole = false;            // the escape is the whole text (a procedure may run)
    std::string name;              // the routine's name as called, for messages
};

// Reads the argument list of a rewritten call (its first '(' outside literals and
// comments to the matching ')') into the shape's open, close and args (scan flags as
// pg_escape_scan.h).  False when the text has no list or never closes it.
bool PgCallReadArgs(PgCallShape *shape, unsigned flags);

// A parameter's direction (SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_OUTPUT
// values) and the type OID its value reaches the server as (0: the server reads the
// literal as it needs, or the value decides).
enum class PgCallDir : uint8_t { kIn = 1, kInOut = 2, kOut = 4 };
struct PgCallParam {
    PgCallDir direction = PgCallDir::kIn;
    uint32_t type = 0;
};

// How the prepare describes parameter p: its direction, or kUndecided when routines
// that take the call's arguments disagree (the bound direction then tells, and
// chooses among them), and its type OID (0: unknown, or the routines disagree).  A
// return value is always an output.
enum class PgCallDescDir : uint8_t { kIn, kInOut, kOut, kUndecided };
struct PgCallDesc {
    PgCallDescDir direction = PgCallDescDir::kIn;
    uint32_t type = 0;
};
std::vector<PgCallDesc> PgCallDescribe(const PgCallShape &shape);

// What runs: the text with one marker per value sent, the parameter each of its markers
// takes, and the result column that holds each output parameter (in the order of the
// parameters; one column may serve two: a function's one output is its return value
// too).
struct PgCallRun {
    std::string text;
    std::vector<uint16_t> markerParams;
    std::vector<uint16_t> outputColumns;
    int16_t outputs = 0;  // output parameters and the return value
    int16_t inouts = 0;   // input/output parameters
};

enum class PgCallPlanned {
    kRun,        // *run is what runs
    kRefused,    // the call cannot run as bound: *why says why
    kUndecided,  // the routines the server may run take the markers in different ways
                 // and the bound types do not tell which one it runs (*why)
};

// Plans the call for its parameters as bound (`bound`: one per parameter; a shorter
// list leaves the rest inputs of unknown type).  A call of a name the catalog showed no
// routine of, or none that takes its arguments, runs as written: every marker an input
// but the return value.  Throws std::bad_alloc.
PgCallPlanned PgCallPlan(const PgCallShape &shape, const std::vector<PgCallParam> &bound, PgCallRun *run,
                         std::string *why);

// The type OID a value bound as SQL type `sqlType` reaches the server as in a call (the
// cast it gets there), or 0 where the server reads its literal as unknown or its value
// decides (a date or time text may name a zone).
uint32_t PgCallSentType(int32_t sqlType);
