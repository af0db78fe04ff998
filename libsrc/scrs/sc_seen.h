// What a cursor has read of its rows, so that a row read again can be told changed:
// keyset-driven and mixed cursors keep in memory a digest of each row's values, at the
// row's place in the keyset or under a digest of its key; a dynamic cursor with row versions keeps them in the table TSLRVC
// (rvc.h).  Rows the cursor changed itself, once read back, count as read.
#pragma once

#include <cstdint>

struct RowBuffer;
struct SCS;

// Takes rows `rows` as what the cursor now reads of them: row j is the row of key row
// keyStart + j of `keys`.  A row whose statuses[j] is kRowDeleted or kRowError (no
// row read for its key) is passed over.  With `check` every other status becomes
// kRowUpdated when the row's values differ from what the cursor last read under its
// key, else kRowSuccess (a key read for the first time included), and kRowError for a
// row whose version could not be stored; without, the statuses stay (the cursor's own
// change read back).  A cursor that keeps nothing
// answers kRowSuccess.  0, kErrGeneral for rows the keys do not cover, kErrMemory, or
// the row-version table's error (its messages on the cursor's statement).  `places`
// (may be null) has, for a keyset-driven cursor's rows read where they stand in its
// keyset, each row's keyset row (0-based): a row is then compared with what the cursor
// last read there, or under its key when the cursor last read it by its key alone.
int ScRowsSeen(SCS *scs, const RowBuffer *keys, uint32_t keyStart, const RowBuffer *rows,
               int16_t *statuses, bool check, const uint32_t *places = nullptr);

// Forgets what the cursor has read (a new result) and frees the store.  Null ignored.
void ScSeenClear(SCS *scs);
