// The dataset cache: a whole result or key set kept available to the cursor layer
// without holding it all in memory.  Rows are read from a back-end statement in
// blocks; past kDscMemoryRows rows they move to two private temporary files (data and
// index, cache_file.h) and windows of rows are read back on demand.  Row numbers are
// 0-based.  A cache belongs to one statement and is used under that statement's locks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/temp_file.h"

struct BackendIface;
struct RowBuffer;

inline constexpr int32_t kDscMemoryRows = 5000;   // rows kept in memory before spilling
inline constexpr uint16_t kDscFetchBlock = 200;   // rows per back-end fetch
inline constexpr uint32_t kDscFirstWindow = 1000; // rows a walk reads back at a time, at first

// DSC::state.
inline constexpr uint32_t kDscClosed = 0;   // no files; every row is in the owner's buffer
inline constexpr uint32_t kDscFiles = 1;    // files created
inline constexpr uint32_t kDscSpilled = 2;  // the files hold every row; the buffer a window

struct DscHeldRows;

struct DSC {
    uint32_t state;
    FILE *dataFile;     // owned; unlinked at creation, so closing deletes it
    FILE *indexFile;    // owned; likewise
    uint32_t window;    // rows a walk reads back at a time (at least two rowsets); only grows
    int32_t stored;     // rows the files hold once spilled
    int lastErrno;      // errno of the last file failure, 0 when none
    DscHeldRows *held;  // rows replaced after the spill that the files could not take,
                        // read back over the files' copies; owned, null when none
};

// state 0, no files, no rows held, window kDscFirstWindow.
void DSC_Init(DSC *dsc);
// Closes both files (which deletes them), drops the rows held in memory and sets
// state 0; window keeps its value.
void DSC_Close(DSC *dsc);
// Creates the two files.  0, or 15 with nothing left open (lastErrno says why).
int dsc_Open(DSC *dsc);

// Reads the whole open result of back-end statement `stmt` through slot 19 of
// `iface` into `rows` (which is cleared first), spilling to the files past 5000 rows;
// *total (may be null) gets the rows read.  0 at the normal end of the result, the
// back-end's code when a fetch fails, 15 when a file cannot be created or written.
// REQUIRES: the cache is closed (owners close it before a new fill).
int DSC_Fill(DSC *dsc, const BackendIface *iface, uint32_t stmt, RowBuffer *rows, int32_t *total);

// Reads `count` rows (fewer at the end) from `first` on back into `rows` (cleared
// first), the rows held in memory over the files' copies.  15 when the cache has not
// spilled, `rows` is null, the files cannot be read or `first` is at or past the end.
int dsc_WindowLoad(DSC *dsc, RowBuffer *rows, int32_t first, int32_t count);

// Replaces row `row` of a spilled cache by row `bufRow` of `buf` (shaped as the
// cached rows) in the files.  A row the files cannot take (a full disk, a file-size
// limit: lastErrno says why) is held in memory instead, and every later read of the
// row gets it.  0; 15 when the cache has not spilled, the row is not stored or the
// shape differs; 16 (the row is neither in the files nor held).
int DSC_PutRow(DSC *dsc, int32_t row, RowBuffer *buf, uint32_t bufRow);

// Makes sure rows [first, first + n) are in `rows` (rows at or past the end need
// nothing); *windowStart is the owner's number of its buffer's first row (-1 none).
// Rows next to the window held, or partly in it, are a walk: `window` rows are read
// from `first` on (forward) or up to first + n (backward).  Any other rows are a jump:
// those n rows alone are read.  0 or the load's error (*windowStart is then -1).
int DSC_WindowEnsure(DSC *dsc, int32_t first, int32_t n, int32_t *windowStart, RowBuffer *rows);

// One private temporary file (TempFileOpen, platform/temp_file.h).
inline constexpr int kDscNameTries = kTempFileNameTries;
FILE *dsc_TempFileOpen(uint32_t *counter);

// Test hooks: force the named-file path (no O_TMPFILE), and make the writes of the
// cache files fail with `err` after `n` more successful ones (negative n: off).
void TEST_DscForceNamedTempFiles(bool on);
void TEST_DscFailWrites(long n, int err);
// Test hook: the tick count in temporary file names (negative: the real one).
void TEST_DscFixNameTick(long tick);
