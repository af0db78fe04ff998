// The cache file codec: how the dataset cache stores rows of a RowBuffer in its
// private data and index files and reads windows of them back.  One codec serves both
// directions: every encoding step is written once and runs as a write or as a read
// according to the direction of the stream it is given.
//
// Data file (little-endian; values narrower than 32 bits take 4 bytes, zero- or
// sign-extended): column count (u32), row count (i32), per column its storage type
// and cell width (u32 each), then the rows: each cell is its indicator (i16 in 4
// bytes) followed, only when that is 0, by the value in its storage type's encoding.
// Index file: per stored row its place in the data file, the position of its first
// cell and the bytes the place holds (i64 each, so that files past 2 GiB stay
// addressable); a negative position marks a row whose rewrite failed, which reads
// back as a failure.  Rows written together follow each other, each place exactly
// its bytes.
#pragma once

#include <cstdint>
#include <cstdio>

struct RowBuffer;

enum CacheDirection : int { kCacheWrite = 0, kCacheRead = 1 };

// Each returns 1 on success, 0 on failure (a failing seek, tell, read or write, a
// storage type above 27, a first row beyond the stored rows).  Nothing is rolled back.
// Each runs with the file-size signal held back from the calling thread
// (FileSizeGuard): a write past the process's file-size limit fails with EFBIG and
// never ends the process.

// Writing: stores rows [first, end) of `buf` (n > 0: at most n) as new files.
// Reading: loads at most n rows (n <= 0: all) from `first` on into `buf`, which must
// be empty; on failure the caller clears it.
int cache_transfer_rows(CacheDirection dir, FILE *data, FILE *index, RowBuffer *buf,
                        int32_t first, int32_t n);

// Appends every row of `buf` to existing files and rewrites the header's row count
// after the rows are written.
int cache_append_rows(FILE *data, FILE *index, RowBuffer *buf);

// Replaces stored row `row` by row `bufRow` of `buf`, whose columns must be the
// files' own.  The row is written again in its place when it fits there; else its
// place grows to twice its size (at least the row's), where it is when it ends the
// data file and at the end of the file otherwise, the old place left unused.  So a row
// changed again and again settles in one place, and the rows take at most about four
// times their bytes in the data file, each row counted at the largest it has been.
// The row count stays.
int cache_replace_row(FILE *data, FILE *index, RowBuffer *buf, uint32_t bufRow, int32_t row);

// Test hook of dsc.cpp: counts down the writes that may still succeed.
bool cache_write_allowed();
