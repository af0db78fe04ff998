// The dataset cache and the static result set: spilling past 5000 rows, windows read
// back around the rows asked for, sequential and positioned reads, and the private
// temporary files (unnamed or unlinked at once, 0600, close-on-exec, bounded name
// retries, a full disk reported with the system's reason, nothing left behind).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drv_pgr95/backend_iface.h"
#include "platform/process.h"
#include "scrs/dsc.h"
#include "scrs/ss.h"
#include "util/error_code.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

// A result of gRows rows of one int4 column holding the row number (from 0).
int32_t gRows = 0;
int32_t gNext = 0;
int gFetches = 0;
int gFailAt = -1;  // fetch call that fails with 54 (the link broke)

int FetchInts(BeHandle, uint16_t n, RowBuffer *rows) {
    if (gFetches++ == gFailAt) return kErrCommLink;
    if (rows->columns_in_use == 0) {
        RowBufferInit(rows, 1);
        rows->columns_in_use = 1;
        rows->columns[0].storage_type = kStoreInt32;
        rows->columns[0].cell_width = 4;
    }
    int32_t m = gRows - gNext < n ? gRows - gNext : n;
    if (m < 0) m = 0;
    RowBufferColumnFree(&rows->columns[0], RowBufferRows(rows->row_capacity));
    RowBufferAllocRows(rows, static_cast<uint32_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        const int32_t v = gNext + i;
        std::memcpy(RowBufferCell(&rows->columns[0], static_cast<uint32_t>(i)), &v, 4);
        rows->columns[0].indicators[i] = 0;
    }
    rows->row_count = m;
    gNext += m;
    return 0;
}

int32_t ValueAt(const RowBuffer *rows, uint32_t r) {
    int32_t v = 0;
    std::memcpy(&v, RowBufferCell(&rows->columns[0], r), 4);
    return v;
}

// Entries of a directory other than . and ..
int Entries(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

int OpenDescriptors() { return Entries("/proc/self/fd"); }

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ops_.DRV_Fetch = FetchInts;
        iface_.ops = &ops_;
        gRows = gNext = gFetches = 0;
        gFailAt = -1;
        char tmpl[] = "/tmp/qv-dsc.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char *old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        TEST_DscForceNamedTempFiles(false);
        TEST_DscFailWrites(-1, 0);
        TEST_DscFixNameTick(-1);
        if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
        else unsetenv("TMPDIR");
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // A cache filled with 12000 rows, spilled to its files.
    void FillSpilled(DSC *dsc, RowBuffer *rows) {
        gRows = 12000;
        DSC_Init(dsc);
        ASSERT_EQ(DSC_Fill(dsc, &iface_, 1, rows, nullptr), 0);
        ASSERT_EQ(dsc->state, kDscSpilled);
    }
    BackendOps ops_{};
    BackendIface iface_{};
    std::string dir_, oldTmp_;
    bool hadTmp_ = false;
};

// 1. Up to 5000 rows stay in memory; the 26th block of 200 spills them to the files.
TEST_F(CacheTest, SpillsOnlyPastFiveThousandRows) {
    static const struct {
        int32_t rows;
        uint32_t state;
        int32_t inMemory;
    } kCases[] = {{0, kDscClosed, 0}, {5000, kDscClosed, 5000}, {5001, kDscSpilled, 0},
                  {6000, kDscSpilled, 0}};
    for (const auto &c : kCases) {
        gRows = c.rows;
        gNext = 0;
        DSC dsc;
        DSC_Init(&dsc);
        RowBuffer rows{};
        int32_t total = -1;
        ASSERT_EQ(DSC_Fill(&dsc, &iface_, 1, &rows, &total), 0);
        EXPECT_EQ(total, c.rows);
        EXPECT_EQ(dsc.state, c.state) << c.rows;
        EXPECT_EQ(rows.row_count, c.inMemory) << c.rows;
        DSC_Close(&dsc);
        RowBufferClear(&rows);
    }
}

// A walk (rows next to the window held, or partly in it) reads a window ahead in its
// direction; a jump reads the rows asked for alone.
TEST_F(CacheTest, WindowsFollowTheWalkAndJumpsReadTheirRowsAlone) {
    DSC dsc;
    RowBuffer rows{};
    FillSpilled(&dsc, &rows);
    int32_t start = -1;
    static const struct {
        int32_t first, n, start, held;
        uint32_t window;
    } kCases[] = {
        {100, 10, 100, 10, 1000},      // nothing held: a jump
        {110, 10, 110, 1000, 1000},    // the next rows: a window forward
        {500, 10, 110, 1000, 1000},    // held
        {1101, 10, 1101, 1000, 1000},  // one row past the end: forward again
        {1100, 10, 110, 1000, 1000},   // one row before the start: a window back
        {9000, 10, 9000, 10, 1000},    // a jump
        {3000, 3000, 3000, 3000, 6000},  // a jump; the window grows to two rowsets
        {6000, 10, 6000, 6000, 6000},  // the next rows, to the end of the rows
        {11995, 10, 6000, 6000, 6000},  // held up to the end
        {30, 10, 30, 10, 6000},        // a jump
        {25, 10, 0, 6000, 6000},       // back, from the first row on
    };
    for (const auto &c : kCases) {
        ASSERT_EQ(DSC_WindowEnsure(&dsc, c.first, c.n, &start, &rows), 0) << c.first;
        EXPECT_EQ(start, c.start) << c.first;
        EXPECT_EQ(rows.row_count, c.held) << c.first;
        EXPECT_EQ(dsc.window, c.window) << c.first;
        EXPECT_EQ(ValueAt(&rows, static_cast<uint32_t>(c.first - start)), c.first);
    }
    EXPECT_EQ(dsc_WindowLoad(&dsc, &rows, 12000, 10), kErrGeneral);
    DSC_Close(&dsc);
    RowBufferClear(&rows);
}

// A window that could not be read back leaves no window: asking again for rows of the
// window held before reads the files again (and fails again), rather than answering
// from a buffer that the failed read emptied.
TEST_F(CacheTest, FailedWindowReadLeavesNoWindowBehind) {
    DSC dsc;
    RowBuffer rows{};
    FillSpilled(&dsc, &rows);
    int32_t start = -1;
    ASSERT_EQ(DSC_WindowEnsure(&dsc, 100, 10, &start, &rows), 0);
    EXPECT_EQ(start, 100);
    // The data file loses its rows (a broken disk): only the header stays.
    ASSERT_EQ(ftruncate(fileno(dsc.dataFile), 8), 0);
    EXPECT_EQ(DSC_WindowEnsure(&dsc, 9000, 10, &start, &rows), kErrGeneral);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(DSC_WindowEnsure(&dsc, 100, 10, &start, &rows), kErrGeneral);
    DSC_Close(&dsc);
    RowBufferClear(&rows);
}

// 2. The static result set: sequential blocks, reads from a given row, a spilled set.
TEST_F(CacheTest, StaticSetReadsInBlocks) {
    static const struct {
        int32_t rows, block;
        int fullBlocks;
        int32_t last;
    } kCases[] = {{120, 50, 2, 20}, {5000, 100, 50, 0}};
    for (const auto &c : kCases) {
        gRows = c.rows;
        gNext = 0;
        SSD *ssd = nullptr;
        ASSERT_EQ(SS_Create(&ssd), 0);
        ASSERT_EQ(SS_GetRsltSet(ssd, &iface_, 1, nullptr), 0);
        EXPECT_EQ(Entries(dir_), 0);
        EXPECT_EQ(ssd->cache.state, kDscClosed);
        RowBuffer *out = nullptr;
        for (int i = 0; i < c.fullBlocks; ++i) {
            ASSERT_EQ(SS_GetRows(ssd, -1, c.block, &out), 0);
            ASSERT_EQ(out->row_count, c.block);
            EXPECT_EQ(ValueAt(out, 0), i * c.block);
        }
        ASSERT_EQ(SS_GetRows(ssd, -1, c.block, &out), 0);
        EXPECT_EQ(out->row_count, c.last);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(SS_GetRows(ssd, -1, c.block, &out), 0);
            EXPECT_EQ(out->row_count, 0);
        }
        // A read from a given row starts the next sequential read there again.
        ASSERT_EQ(SS_GetRows(ssd, 7, 3, &out), 0);
        EXPECT_EQ(ValueAt(out, 0), 7);
        ASSERT_EQ(SS_GetRows(ssd, -1, 2, &out), 0);
        EXPECT_EQ(ValueAt(out, 0), 7);
        RowBufferFree(out);
        SS_Destroy(&ssd);
        EXPECT_EQ(ssd, nullptr);
    }
}

TEST_F(CacheTest, SpilledStaticSetReadsBackTheRowsAskedFor) {
    gRows = 12000;
    SSD *ssd = nullptr;
    ASSERT_EQ(SS_Create(&ssd), 0);
    int32_t count = 0;
    ASSERT_EQ(SS_GetRsltSet(ssd, &iface_, 1, &count), 0);
    EXPECT_EQ(count, 12000);
    EXPECT_EQ(ssd->windowStart, -1);
    const int fetches = gFetches;
    RowBuffer *out = nullptr;
    ASSERT_EQ(SS_GetRows(ssd, 11000, 10, &out), 0);
    EXPECT_EQ(ssd->windowStart, 11000);
    ASSERT_EQ(out->row_count, 10);
    EXPECT_EQ(ValueAt(out, 0), 11000);
    EXPECT_EQ(ValueAt(out, 9), 11009);
    ASSERT_EQ(SS_GetRows(ssd, 11995, 10, &out), 0);
    EXPECT_EQ(out->row_count, 5);
    ASSERT_EQ(SS_GetRows(ssd, 0, 10, &out), 0);
    EXPECT_EQ(ValueAt(out, 0), 0);
    EXPECT_EQ(gFetches, fetches);  // served from the files, not the back-end
    // Read to the end in order: twelve full blocks, then nothing (not an error).
    ASSERT_EQ(SS_GetRows(ssd, 0, 1, &out), 0);  // the next sequential read starts at 0
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(SS_GetRows(ssd, -1, 1000, &out), 0);
        ASSERT_EQ(out->row_count, 1000);
        EXPECT_EQ(ValueAt(out, 999), i * 1000 + 999);
    }
    ASSERT_EQ(SS_GetRows(ssd, -1, 1000, &out), 0);
    EXPECT_EQ(out->row_count, 0);
    ASSERT_EQ(SS_GetRows(ssd, 12000, 10, &out), 0);
    EXPECT_EQ(out->row_count, 0);
    RowBufferFree(out);
    const int fds = OpenDescriptors();
    SS_Destroy(&ssd);
    EXPECT_EQ(OpenDescriptors(), fds - 2);  // both files closed: nothing left behind
    EXPECT_EQ(Entries(dir_), 0);
}

// A row a cursor changed itself replaces its row of the set: in memory, and in the
// files once spilled (the window held too when it holds the row, else when it is read
// back), or in memory over the files when they cannot take it; a row outside the set
// and a row of another shape are refused.
TEST_F(CacheTest, PutRowReplacesTheRowWhereverItIsKept) {
    // One row of `columns` int4 columns.
    auto row = [](RowBuffer *b, uint16_t columns) {
        ASSERT_EQ(RowBufferInit(b, columns), 0);
        b->columns_in_use = columns;
        for (uint16_t c = 0; c < columns; ++c) {
            b->columns[c].storage_type = kStoreInt32;
            b->columns[c].cell_width = 4;
        }
        ASSERT_EQ(RowBufferAllocRows(b, 1), 0);
        b->row_count = 1;
        for (uint16_t c = 0; c < columns; ++c) b->columns[c].indicators[0] = 0;
    };
    RowBuffer one{}, two{};
    ASSERT_NO_FATAL_FAILURE(row(&one, 1));
    ASSERT_NO_FATAL_FAILURE(row(&two, 2));
    auto put = [&](SSD *ssd, int32_t at, int32_t value) {
        std::memcpy(RowBufferCell(&one.columns[0], 0), &value, 4);
        return SS_PutRow(ssd, at, &one, 0);
    };
    for (int32_t rows : {100, 12000}) {
        SCOPED_TRACE(rows);
        gRows = rows;
        gNext = 0;
        SSD *ssd = nullptr;
        ASSERT_EQ(SS_Create(&ssd), 0);
        ASSERT_EQ(SS_GetRsltSet(ssd, &iface_, 1, nullptr), 0);
        RowBuffer *out = nullptr;
        ASSERT_EQ(SS_GetRows(ssd, rows - 10, 10, &out), 0);  // the window at the end
        EXPECT_EQ(put(ssd, rows - 9, -1), 0);
        EXPECT_EQ(put(ssd, 3, -2), 0);
        EXPECT_EQ(put(ssd, 3, -3), 0);  // twice: the last one stands
        EXPECT_EQ(put(ssd, rows, -4), kErrGeneral);
        EXPECT_EQ(SS_PutRow(ssd, 5, &two, 0), kErrGeneral);
        ASSERT_EQ(SS_GetRows(ssd, rows - 10, 10, &out), 0);
        EXPECT_EQ(ValueAt(out, 0), rows - 10);
        EXPECT_EQ(ValueAt(out, 1), -1);
        ASSERT_EQ(SS_GetRows(ssd, 0, 6, &out), 0);
        EXPECT_EQ(ValueAt(out, 2), 2);
        EXPECT_EQ(ValueAt(out, 3), -3);
        EXPECT_EQ(ValueAt(out, 5), 5);
        ASSERT_EQ(SS_GetRows(ssd, rows - 9, 1, &out), 0);
        EXPECT_EQ(ValueAt(out, 0), -1);
        // Files that take no write (a full disk): the set holds the row in memory and
        // serves it over the files' copy, in any window; a later write that the
        // files take replaces it.
        TEST_DscFailWrites(0, ENOSPC);
        EXPECT_EQ(put(ssd, 3, -5), 0);
        EXPECT_EQ(put(ssd, rows - 9, -6), 0);
        TEST_DscFailWrites(-1, 0);
        ASSERT_EQ(SS_GetRows(ssd, 0, 6, &out), 0);
        EXPECT_EQ(ValueAt(out, 3), -5);
        EXPECT_EQ(ValueAt(out, 4), 4);
        ASSERT_EQ(SS_GetRows(ssd, rows - 10, 10, &out), 0);
        EXPECT_EQ(ValueAt(out, 1), -6);
        EXPECT_EQ(put(ssd, 3, -7), 0);
        ASSERT_EQ(SS_GetRows(ssd, 3, 1, &out), 0);
        EXPECT_EQ(ValueAt(out, 0), -7);
        RowBufferFree(out);
        SS_Destroy(&ssd);
    }
    RowBufferClear(&one);
    RowBufferClear(&two);
}

// 3. The temporary files themselves.
TEST_F(CacheTest, TemporaryFilesArePrivateAndNamelessInBothWays) {
    for (bool named : {false, true}) {
        TEST_DscForceNamedTempFiles(named);
        DSC dsc;
        DSC_Init(&dsc);
        ASSERT_EQ(dsc_Open(&dsc), 0);
        for (FILE *f : {dsc.dataFile, dsc.indexFile}) {
            struct stat st {};
            ASSERT_EQ(fstat(fileno(f), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << named;
            EXPECT_EQ(st.st_nlink, 0u) << named;  // no name in any directory
            EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) << named;
        }
        EXPECT_EQ(Entries(dir_), 0) << named;
        DSC_Close(&dsc);
        EXPECT_EQ(dsc.dataFile, nullptr);
    }
}

TEST_F(CacheTest, TakenNamesAreSkippedAndTheRetriesEnd) {
    TEST_DscForceNamedTempFiles(true);
    TEST_DscFixNameTick(0xabc);
    auto name = [&](uint32_t n) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s/tsltmp%x-%lx-%x", dir_.c_str(), 0xabcu, proc_thread_id(), n);
        return std::string(buf);
    };
    for (uint32_t n : {0u, 1u}) close(open(name(n).c_str(), O_CREAT | O_WRONLY, 0600));
    uint32_t counter = 0;
    FILE *f = dsc_TempFileOpen(&counter);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(counter, 3u);  // names 0 and 1 were taken
    std::fclose(f);
    EXPECT_EQ(Entries(dir_), 2);
    for (uint32_t n = 0; n < kDscNameTries + 3; ++n) close(open(name(n).c_str(), O_CREAT | O_WRONLY, 0600));
    counter = 0;
    errno = 0;
    EXPECT_EQ(dsc_TempFileOpen(&counter), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(counter, static_cast<uint32_t>(kDscNameTries));
    // A link planted under a name is never followed.
    std::string target = dir_ + "/target";
    for (uint32_t n = 0; n < kDscNameTries + 3; ++n) unlink(name(n).c_str());
    ASSERT_EQ(symlink(target.c_str(), name(0).c_str()), 0);
    counter = 0;
    f = dsc_TempFileOpen(&counter);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(CacheTest, MissingTemporaryDirectoryIsAClearFailure) {
    setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
    for (bool named : {false, true}) {
        TEST_DscForceNamedTempFiles(named);
        gRows = 6000;
        gNext = 0;
        DSC dsc;
        DSC_Init(&dsc);
        RowBuffer rows{};
        EXPECT_EQ(DSC_Fill(&dsc, &iface_, 1, &rows, nullptr), kErrGeneral);
        EXPECT_EQ(dsc.lastErrno, ENOENT);
        EXPECT_EQ(dsc.dataFile, nullptr);
        EXPECT_EQ(dsc.indexFile, nullptr);
        RowBufferClear(&rows);
    }
}

// A full disk ends the fill with 15, the system's reason kept, and the files closed.
TEST_F(CacheTest, FullDiskIsAnErrorAndLeavesNothingBehind) {
    for (long after : {0L, 40L, 20000L}) {
        gRows = 9000;
        gNext = 0;
        const int fds = OpenDescriptors();
        TEST_DscFailWrites(after, ENOSPC);
        SSD *ssd = nullptr;
        ASSERT_EQ(SS_Create(&ssd), 0);
        EXPECT_EQ(SS_GetRsltSet(ssd, &iface_, 1, nullptr), kErrGeneral) << after;
        TEST_DscFailWrites(-1, 0);
        EXPECT_EQ(ssd->cache.lastErrno, ENOSPC);
        EXPECT_EQ(ssd->cache.dataFile, nullptr);
        EXPECT_EQ(OpenDescriptors(), fds);
        SS_Destroy(&ssd);
    }
}

// A fill that breaks off after spilling keeps no part of the result and no file.
TEST_F(CacheTest, BrokenFillLeavesNothingBehind) {
    gRows = 9000;
    gFailAt = 30;
    const int fds = OpenDescriptors();
    SSD *ssd = nullptr;
    ASSERT_EQ(SS_Create(&ssd), 0);
    EXPECT_EQ(SS_GetRsltSet(ssd, &iface_, 1, nullptr), kErrCommLink);
    EXPECT_EQ(ssd->cache.state, kDscClosed);
    EXPECT_EQ(ssd->rows->row_count, 0);
    EXPECT_EQ(OpenDescriptors(), fds);
    SS_Destroy(&ssd);
}

}  // namespace
