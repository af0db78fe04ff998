// A hostile server for the back-end's session, and the rules the session must keep
// whatever the server answers.  One case is a plan byte and the bytes a scripted
// server answers to the statement's query, after which the server hangs up.  The
// back-end logs in (the set-up answers are well-formed), runs the query through its
// operations table, works through the result as the plan says, frees the statement
// and tries a second query.  The rules:
//   1. never wedged: after every call the session is closed, ready for a query, or
//      has a row waiting that the statement's pending result owns; after the free it
//      is closed or ready;
//   2. no success on an answer that breaks the message rules: then some call fails
//      or the session is closed;
//   3. a well-formed answer of text columns without an error is served whole: every
//      call succeeds and every row arrives;
//   4. what follows the answer's ready-for-query is taken only when it is notices,
//      notifications or errors: anything else fails the second query as a protocol
//      failure.  A FATAL or PANIC error there ends the session (the server closes it
//      after one): the second query fails as a lost link, and nothing after it is read;
//   5. a well-formed answer with an error, read whole (every result fetched), is
//      never served as a success: the query is one statement, so an error anywhere in
//      its answer, also after its command-complete (a commit that failed), is its own.
// Used by the fuzz target (tests/fuzz) and by the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sessionfuzz {

// Plan byte: bits 0-1 what follows the execution; bit 2 fetch blocks of 1 row (else 7).
enum Plan : uint8_t {
    kFetchFirstResult = 0,  // fetch the first result to its end, then free
    kFreeAtOnce = 1,        // free without fetching
    kFetchEveryResult = 2,  // fetch every result, moving on with DRV_MoreResults
    kCloseCursor = 3,       // close the cursor, then free
    kPlanMask = 3,
    kSingleRows = 4,
};

// What a reference reader makes of an answer (protocol 2.0, after a simple query).
struct AnswerShape {
    bool wellFormed = false;   // every message readable, rows after a description, and a
                               // ready-for-query after the answer's outcome
    bool failed = false;       // an error, or a COPY (which the driver refuses)
    bool textOnly = true;      // every described column is text (OID 25)
    int rows = 0;              // data rows
    bool strayAfter = false;   // after the ready-for-query: a message other than a
                               // notice, notification or error, before any FATAL or
                               // PANIC error
    bool fatalAfter = false;   // after the ready-for-query: a FATAL or PANIC error, whole
};
AnswerShape ReadAnswer(const std::string &answer);

// Plays one case.  Returns "" when every rule held, else what broke (a harness failure,
// such as a connect that did not succeed, says so too).
std::string Play(const uint8_t *data, size_t size);

}  // namespace sessionfuzz
