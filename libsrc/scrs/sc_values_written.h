// What an update or add through a cursor writes of the application's values
// (sc_values_written.cpp): per table column, a row at a time, which of the values'
// columns gives its value, or whether the row keeps the server's.  Each row is judged
// by its own cells alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/storage_type.h"

struct RowBuffer;
struct RowBufferColumn;

// One table column a change writes: `from` (columns of ScValuesWritten::values) are
// the items of the select list that name it and give it a value in some row.  With
// `flags` (one column of ScValuesWritten::flags per item of `from`) each row takes the
// value of the item whose flag is 1 there, or keeps the server's value when none is;
// without them every row takes from[0].
struct ScWrittenColumn {
    std::string name;  // the table column, as the statements write it
    std::vector<uint16_t> from;
    std::vector<uint16_t> flags;
};

// The values a change writes, as ScValuesToWrite leaves them.  Owns its buffers.
struct ScValuesWritten {
    const RowBuffer *values = nullptr;  // the values to send: the given ones, or `copy`
    RowBuffer *copy = nullptr;          // the given values as sent (a value the
                                        // application left, made a value; a cell no row
                                        // takes, NULL), when they differ; owned
    RowBuffer *flags = nullptr;         // INTEGER flag columns, 1 or 0; owned
    std::vector<ScWrittenColumn> columns;
    std::vector<int32_t> taken;  // taken[r * columns.size() + w]: the values' column row
                                 // r writes column w from, or -1 when the row keeps it

    ScValuesWritten() = default;
    ScValuesWritten(const ScValuesWritten &) = delete;
    ScValuesWritten &operator=(const ScValuesWritten &) = delete;
    ~ScValuesWritten();

    // The values' column row r writes column w from, or -1.
    int32_t Taken(uint32_t r, size_t w) const { return taken[r * columns.size() + w]; }
};

// Decides what a change writes of `values` (one column per item the application
// bound; a row whose first cell is kIndIgnoreRow is left out).  names[c]: the table
// column item c names; compared[c]: the change itself requires the row to hold, in
// that column, what the cursor read (values concurrency).  A cell is:
//  - given (kIndValue, kIndNull): the application's value, which the row writes;
//  - as fetched (kIndAsFetched, kIndNullAsFetched): the application left it as the
//    fetch put it, which is what the server holds only where the change compares the
//    column: there it is left, elsewhere written;
//  - as written (kIndAsWritten, kIndNullAsWritten): the application left it as the
//    row's own last update wrote it, which the server need not hold since (a
//    trigger): written as a value left as fetched that the change does not compare;
//  - left (kIndUnchanged): a value the fetch could not deliver whole, never written.
// Per row and table column: the first given item is written, and every given item of
// that column must hold the same value, else the change is refused; with none given,
// the first item as fetched or as written, when they all hold the same value; else the
// row keeps the column.  A column no row writes is not written at all.
// Returns 0 with *out filled; kErrGeneral when two given items of one column hold
// different values in a row, with *conflictA and *conflictB their values' columns;
// kErrMemory.
int ScValuesToWrite(const RowBuffer *values, const std::vector<std::string> &names,
                    const std::vector<bool> &compared, ScValuesWritten *out, uint16_t *conflictA,
                    uint16_t *conflictB);

// Whether cells of storage type `t` hold text (narrow or wide, of any layout).
bool ScTextStorage(StorageType t);

// The value of a cell as the text it stands for, in UTF-8: narrow text as it is, wide
// text converted, an integer in decimal.  False for a cell without a value and for
// any other storage (a value this reading cannot compare).
bool ScCellText(const RowBufferColumn *c, uint32_t row, std::string *out);
