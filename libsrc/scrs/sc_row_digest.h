// The digest of a row's compared values (sc_row_digest.cpp): under values concurrency
// every statement that reads a cursor's rows for it (the rowset statement, the key list,
// an updatable static cursor's read) also reads, after the select list, one column
// that digests the values its changes compare, as the server holds them then; the
// cursor keeps it with the row, and a change requires the row to digest alike still.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scrs/scs.h"

struct RowBuffer;

// The select columns (0-based) the digest covers: under values concurrency, the plain
// columns of the cursor's one table whose type has a binary form, and those whose type
// is known to have none (judged by their text as the reading statement wrote it).
// Empty: no digest.
std::vector<uint16_t> ScDigestColumns(SCS *scs);

// The digest of those columns as the statements that read rows write it, each column
// as the SELECT names it; empty when there is none.
std::string ScDigestReadText(SCS *scs);

// The same digest as a change names the columns of its table, unqualified.
std::string ScDigestChangeText(SCS *scs);

// The column of rows read by key (or from an updatable static cursor's set) that holds
// the digest: the one after the result's own.  -1 when the cursor reads none.
int32_t ScDigestAt(SCS *scs);

// Takes the digest column off rows about to reach the application.  0 or kErrMemory.
int ScDigestDrop(SCS *scs, RowBuffer *rows);
