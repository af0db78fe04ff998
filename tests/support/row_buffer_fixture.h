// Row buffers for tests: buffers with one column per storage type, cells written
// in each type's own layout, and cells read back as comparable text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/row_buffer.h"

// Every storage type: 0 to 27 and 28 (raw bytes).
std::vector<uint32_t> AllStorageTypes();

// Declared size given to RowBufferCellWidth for the sized types.
constexpr uint64_t kFixtureSize = 6;

// Shapes a zeroed (or cleared) buf with one column per type, widths from
// RowBufferCellWidth(type, size), allocated for capacity rows, row count 0.
void FixtureBuild(RowBuffer *buf, const std::vector<uint32_t> &types, uint32_t capacity,
                  uint64_t size = kFixtureSize);

// Writes a value into one cell in its column's layout and sets indicator 0:
// text is bytes (for wide types each byte becomes one UTF-16 unit); fixed types
// get the text padded with zeros (or cut) to the cell; numeric and date types get
// the text's bytes over the cell.  A heap cell's earlier block is freed.
// Raises the row count to row + 1 when needed.
void FixturePut(RowBuffer *buf, uint16_t col, uint32_t row, const std::string &text);

// Writes UTF-16 units into a cell of a wide column (24 to 27), as FixturePut.
void FixturePutWide(RowBuffer *buf, uint16_t col, uint32_t row, const std::u16string &units);

// Writes a value derived from seed (three letters) into every column of row.
void FixturePutRow(RowBuffer *buf, uint32_t row, int seed);

// Sets a cell NULL; a heap cell keeps or drops its block as `keep_block` says.
void FixtureNull(RowBuffer *buf, uint16_t col, uint32_t row, bool keep_block = false);

// "ind:hex" of one cell, through RowBufferGetCell; "out-of-range" on error.
std::string FixtureCell(const RowBuffer *buf, uint16_t col, uint32_t row);

// The cells of one row joined with '|'.
std::string FixtureRow(const RowBuffer *buf, uint32_t row);
