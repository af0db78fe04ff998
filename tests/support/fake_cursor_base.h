// A fake base table under the cursor layer: the back-end slots the layer forwards to,
// answering from a script in FakeBaseState.  Its environments, connections and
// statements are real back-end records registered in the back-end's handle tables, so
// the layer finds its own state in them exactly as over the PostgreSQL back-end.
// The result of every statement is `rows` rows of (id int4 = row number from 1,
// t text = textOf(row)).  One fake per process; FakeBaseInstall resets it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drv_pgr95/backend_iface.h"

struct SCS;
struct PgStmtRec;

struct FakeBaseState {
    int32_t rows = 0;                                   // rows of every result
    std::function<std::string(int32_t)> textOf;         // text of row r (from 1)
    std::map<uint32_t, int32_t> properties;             // slot 0 answers (4 bytes)
    std::map<uint32_t, std::string> texts;              // slot 0 text answers
    int connectResult = 0;
    int cacheAllResults = 0;
    int setOptionResult = 0;                            // nonzero: slot 1 refuses with it                            // given to new statements
    int executeResult = 0;
    int fetchFailAt = -1;                               // fetch call number that fails (15)
    std::vector<std::string> calls;                     // slot names in call order
    std::vector<uint16_t> fetchSizes;                   // n of each DRV_Fetch
    int64_t rowsServed = 0;                             // rows handed out by DRV_Fetch
    std::string lastPrepared;
    int liveSessions = 0;
    std::vector<std::pair<uint32_t, int32_t>> setOptions;
};

FakeBaseState &FakeBase();

// Resets the fake, creates the back-end's handle tables when needed and installs the
// cursor layer over the fake table; `iface` then points at the layer's table.
void FakeBaseInstall(BackendIface *iface);
// Puts the cursor layer back over the PostgreSQL back-end's own table.
void FakeBaseUninstall();
// The fake's own table (the base).
const BackendOps *FakeBaseOps();

// A back-end environment of the fake (registered in the environment table).
BeHandle FakeBaseEnv();
// The cursor state of a statement handle (null when unknown).
SCS *FakeBaseCursor(BeHandle stmt);

// A fixture with the layer installed over the fake, one connection and one statement
// allocated through the layer; the fake's call list starts empty.
class FakeCursorStmtTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const BackendOps *Ops() const { return iface_.ops; }
    BackendIface iface_{};
    BeHandle conn_ = 0, stmt_ = 0;
    SCS *scs_ = nullptr;
};
