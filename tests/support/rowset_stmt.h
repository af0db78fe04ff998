// A statement on the fake back-end that holds the result of a scrollable cursor and a
// current rowset, for tests of SetPos and the bulk operations: its columns are those
// the test puts in Fake().resultColumns, its rowset is made here, and slots 37 and 42
// of the fake record what the call layer hands them.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>

#include "support/connected_handles.h"
#include "support/fake_backend.h"

class RowsetStmtTest : public ConnectedStmtTest {
protected:
    // The statement holds a result (a static cursor with values concurrency) and a
    // current rowset of `size` rows whose first row is absolute row `start`; the
    // first `filled` rows hold a row (status success), the rest none.  Row r (from 1)
    // of an int4 column holds start + r - 1 and of a character column "rR cC".  The
    // cursor stands on row 1; the application's status array is status_, saved as a
    // fetch saves it.  Fake().resultColumns must be set first.
    void MakeRowset(int32_t size, int32_t start, int32_t filled);

    // The last call of slot 37 or 42 (an empty record when there was none).
    const FakeBackendState::RowOpCall &LastCall() const;

    // The SQLSTATE of the statement's first diagnostic record.
    std::string State() const { return FirstState(SQL_HANDLE_STMT, hstmt_); }

    SQLUSMALLINT status_[16] = {};
};
