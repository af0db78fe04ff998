// The cache file codec: the byte layout, round trips of every storage type, appends,
// reads past the end, and refused storage types.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/cache_file.h"
#include "scrs/dsc.h"
#include "support/row_buffer_fixture.h"
#include "util/row_buffer.h"
#include "util/row_buffer_ops.h"

namespace {

std::vector<unsigned char> Bytes(FILE *f) {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::vector<unsigned char> out(static_cast<size_t>(n));
    std::fseek(f, 0, SEEK_SET);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    return out;
}

struct Files {
    FILE *data = std::tmpfile();
    FILE *index = std::tmpfile();
    ~Files() {
        std::fclose(data);
        std::fclose(index);
    }
};

// A buffer of one column of `type` and `width` with `rows` rows allocated.
void OneColumn(RowBuffer *buf, uint32_t type, uint32_t width, uint32_t rows) {
    ASSERT_EQ(RowBufferInit(buf, 1), 0);
    buf->columns_in_use = 1;
    buf->columns[0].storage_type = static_cast<StorageType>(type);
    buf->columns[0].cell_width = width;
    ASSERT_EQ(RowBufferAllocRows(buf, rows), 0);
    buf->row_count = static_cast<int32_t>(rows);
}

TEST(CacheFile, LayoutOfOneIntegerColumnWithANull) {
    RowBuffer buf{};
    OneColumn(&buf, kStoreInt32, 4, 2);
    const int32_t seven = 7;
    std::memcpy(RowBufferCell(&buf.columns[0], 0), &seven, 4);
    buf.columns[0].indicators[0] = 0;
    Files f;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 1);
    EXPECT_EQ(Bytes(f.data), (std::vector<unsigned char>{1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 4, 0,
                                                         0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF,
                                                         0xFF, 0xFF}));
    // Per row its offset and the bytes of its place, 64-bit, so that files past 2 GiB
    // stay addressable.
    EXPECT_EQ(Bytes(f.index), (std::vector<unsigned char>{16, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,
                                                          24, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
    RowBufferClear(&buf);
}

TEST(CacheFile, DateAndCountedTextEncodings) {
    RowBuffer buf{};
    OneColumn(&buf, kStoreDate, 6, 1);
    const int16_t date[3] = {2024, 2, 29};
    std::memcpy(RowBufferCell(&buf.columns[0], 0), date, 6);
    buf.columns[0].indicators[0] = 0;
    Files f;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 1);
    std::vector<unsigned char> bytes = Bytes(f.data);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 20, bytes.end()),
              (std::vector<unsigned char>{0xE8, 7, 0, 0, 2, 0, 0, 0, 0x1D, 0, 0, 0}));
    RowBufferClear(&buf);

    // A text of 3 bytes: its length and its bytes; read back with a terminator.
    OneColumn(&buf, kStoreHeapChar, 16, 1);
    RowBufferHeapCell cell{3, 0, RowBufferMalloc(4)};
    std::memcpy(cell.data, "abc", 4);
    RowBufferHeapCellSet(&buf.columns[0], 0, cell);
    buf.columns[0].indicators[0] = 0;
    Files g;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, g.data, g.index, &buf, 0, 0), 1);
    bytes = Bytes(g.data);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 20, bytes.end()),
              (std::vector<unsigned char>{3, 0, 0, 0, 'a', 'b', 'c'}));
    RowBuffer back{};
    ASSERT_EQ(cache_transfer_rows(kCacheRead, g.data, g.index, &back, 0, 0), 1);
    RowBufferHeapCell got = RowBufferHeapCellGet(&back.columns[0], 0);
    EXPECT_EQ(got.length, 3u);
    EXPECT_EQ(std::memcmp(got.data, "abc", 4), 0);
    RowBufferClear(&back);
    RowBufferClear(&buf);
}

// Every storage type the files can hold comes back as it was, NULLs included, from
// any first row.
TEST(CacheFile, EveryStorageTypeRoundTrips) {
    std::vector<uint32_t> types;
    for (uint32_t t : AllStorageTypes())
        if (t >= 1 && t <= 27) types.push_back(t);
    RowBuffer buf{};
    FixtureBuild(&buf, types, 6);
    for (uint32_t r = 0; r < 6; ++r) FixturePutRow(&buf, r, static_cast<int>(r) * 7 + 1);
    for (uint16_t c = 0; c < buf.columns_in_use; c += 3) FixtureNull(&buf, c, 2);
    Files f;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 1);
    for (int32_t first : {0, 3, 5}) {
        RowBuffer back{};
        ASSERT_EQ(cache_transfer_rows(kCacheRead, f.data, f.index, &back, first, 2), 1);
        ASSERT_EQ(back.columns_in_use, buf.columns_in_use);
        const int32_t want = first == 5 ? 1 : 2;
        ASSERT_EQ(back.row_count, want);
        for (int32_t r = 0; r < want; ++r)
            for (uint16_t c = 0; c < buf.columns_in_use; ++c)
                EXPECT_EQ(FixtureCell(&back, c, static_cast<uint32_t>(r)),
                          FixtureCell(&buf, c, static_cast<uint32_t>(first + r)))
                    << "type " << buf.columns[c].storage_type << " row " << first + r;
        RowBufferClear(&back);
    }
    RowBufferClear(&buf);
}

TEST(CacheFile, AppendsKeepTheHeaderAndIndexInStep) {
    RowBuffer buf{};
    OneColumn(&buf, kStoreInt32, 4, 5200);
    for (uint32_t r = 0; r < 5200; ++r) {
        std::memcpy(RowBufferCell(&buf.columns[0], r), &r, 4);
        buf.columns[0].indicators[r] = 0;
    }
    Files f;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 1);
    RowBufferClear(&buf);
    OneColumn(&buf, kStoreInt32, 4, 200);
    for (uint32_t r = 0; r < 200; ++r) {
        const uint32_t v = 5200 + r;
        std::memcpy(RowBufferCell(&buf.columns[0], r), &v, 4);
        buf.columns[0].indicators[r] = 0;
    }
    ASSERT_EQ(cache_append_rows(f.data, f.index, &buf), 1);
    RowBufferClear(&buf);
    std::vector<unsigned char> head = Bytes(f.data);
    int32_t rows = 0;
    std::memcpy(&rows, head.data() + 4, 4);
    EXPECT_EQ(rows, 5400);
    EXPECT_EQ(Bytes(f.index).size(), 5400u * 16);
    RowBuffer back{};
    ASSERT_EQ(cache_transfer_rows(kCacheRead, f.data, f.index, &back, 5399, 10), 1);
    ASSERT_EQ(back.row_count, 1);
    uint32_t v = 0;
    std::memcpy(&v, RowBufferCell(&back.columns[0], 0), 4);
    EXPECT_EQ(v, 5399u);
    RowBufferClear(&back);
    EXPECT_EQ(cache_transfer_rows(kCacheRead, f.data, f.index, &back, 5400, 10), 0);
    RowBufferClear(&back);
}

// Row r of RowsComeBackWhateverBlocksTheirBytesFallIn: a text of 0 to 299 bytes (every
// 700th one longer than the block a read goes through; written again, 50 bytes longer),
// then r, in `buf`'s row `row`.
std::string TextOf(uint32_t r, char fill) {
    const size_t longer = fill == 'A' ? 50 : 0;
    return std::string((r % 700 == 3 ? 70000 : (r * 37) % 300) + longer, static_cast<char>(fill + r % 20));
}

long FileSize(FILE *f) {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    return std::ftell(f);
}

void PutRow(RowBuffer *buf, uint32_t row, uint32_t r, char fill) {
    const std::string text = TextOf(r, fill);
    RowBufferHeapCell cell{static_cast<uint32_t>(text.size()), 0, RowBufferMalloc(text.size() + 1)};
    std::memcpy(cell.data, text.c_str(), text.size() + 1);
    std::free(RowBufferHeapCellGet(&buf->columns[0], row).data);
    RowBufferHeapCellSet(&buf->columns[0], row, cell);
    std::memcpy(RowBufferCell(&buf->columns[1], row), &r, 4);
    buf->columns[0].indicators[row] = buf->columns[1].indicators[row] = 0;
}

void TextAndInt(RowBuffer *buf, uint32_t rows) {
    ASSERT_EQ(RowBufferInit(buf, 2), 0);
    buf->columns_in_use = 2;
    buf->columns[0] = RowBufferColumn{kStoreHeapChar, 16, nullptr, nullptr};
    buf->columns[1] = RowBufferColumn{kStoreUInt32, 4, nullptr, nullptr};
    ASSERT_EQ(RowBufferAllocRows(buf, rows), 0);
    buf->row_count = static_cast<int32_t>(rows);
}

// Rows are read back through blocks of the data file: values that straddle two blocks,
// values larger than a block, and rows that outgrew their places and were stored again
// at the end of the file all come back as written, from any first row; a file cut
// short fails.
TEST(CacheFile, RowsComeBackWhateverBlocksTheirBytesFallIn) {
    const uint32_t kRows = 3000;
    RowBuffer buf{};
    ASSERT_NO_FATAL_FAILURE(TextAndInt(&buf, kRows));
    for (uint32_t r = 0; r < kRows; ++r) PutRow(&buf, r, r, 'a');
    Files f;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 1);
    RowBuffer again{};
    ASSERT_NO_FATAL_FAILURE(TextAndInt(&again, 1));
    long at2500 = 0;
    for (uint32_t r : {10u, 1403u, 2500u}) {
        at2500 = FileSize(f.data);
        PutRow(&again, 0, r, 'A');
        ASSERT_EQ(cache_replace_row(f.data, f.index, &again, 0, static_cast<int32_t>(r)), 1);
    }
    RowBufferClear(&again);
    static const struct {
        int32_t first, n;
    } kReads[] = {{0, 0}, {3, 1}, {5, 20}, {1390, 30}, {2490, 20}, {2999, 1}};
    for (const auto &c : kReads) {
        RowBuffer back{};
        ASSERT_EQ(cache_transfer_rows(kCacheRead, f.data, f.index, &back, c.first, c.n), 1);
        const uint32_t n = c.n > 0 ? static_cast<uint32_t>(c.n) : kRows;
        ASSERT_EQ(back.row_count, static_cast<int32_t>(n));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t r = static_cast<uint32_t>(c.first) + i;
            const RowBufferHeapCell text = RowBufferHeapCellGet(&back.columns[0], i);
            uint32_t number = 0;
            std::memcpy(&number, RowBufferCell(&back.columns[1], i), 4);
            ASSERT_EQ(std::string(static_cast<const char *>(text.data), text.length),
                      TextOf(r, r == 10 || r == 1403 || r == 2500 ? 'A' : 'a'))
                << "row " << r;
            ASSERT_EQ(number, r);
        }
        RowBufferClear(&back);
    }
    // The data file loses row 2500's bytes but the first 10 (it was stored again last):
    // reading it fails.
    ASSERT_EQ(ftruncate(fileno(f.data), static_cast<off_t>(at2500 + 10)), 0);
    RowBuffer back{};
    EXPECT_EQ(cache_transfer_rows(kCacheRead, f.data, f.index, &back, 2495, 10), 0);
    RowBufferClear(&back);
    RowBufferClear(&buf);
}

// A row written again takes its place again when it fits there (also after it was
// shorter), else a place twice as large: where it is when its place ends the file, at
// the end otherwise.  Rows are 16 bytes and their text; the file starts with 24 bytes
// of header and three rows of 26.  A rewrite that fails in its place leaves a row that
// reads back as a failure until it is written again.
TEST(CacheFile, ARowWrittenAgainKeepsItsPlaceOrTakesOneTwiceAsLarge) {
    RowBuffer buf{};
    ASSERT_NO_FATAL_FAILURE(TextAndInt(&buf, 3));
    std::string texts[3];
    auto set = [&](RowBuffer *b, uint32_t at, uint32_t r, size_t length) {
        texts[r] = std::string(length, static_cast<char>('a' + r + length % 7));
        RowBufferHeapCell cell{static_cast<uint32_t>(length), 0, RowBufferMalloc(length + 1)};
        std::memcpy(cell.data, texts[r].c_str(), length + 1);
        std::free(RowBufferHeapCellGet(&b->columns[0], at).data);
        RowBufferHeapCellSet(&b->columns[0], at, cell);
        std::memcpy(RowBufferCell(&b->columns[1], at), &r, 4);
        b->columns[0].indicators[at] = b->columns[1].indicators[at] = 0;
    };
    for (uint32_t r = 0; r < 3; ++r) set(&buf, r, r, 10);
    Files f;
    ASSERT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 1);
    RowBufferClear(&buf);
    ASSERT_EQ(FileSize(f.data), 102);
    static const struct {
        uint32_t row;
        size_t length;
        long size;  // of the data file afterwards
    } kSteps[] = {
        {1, 10, 102}, {1, 4, 102}, {1, 10, 102},  // in its place, shorter, as long again
        {1, 11, 154},                             // moves to the end: 52 bytes
        {1, 36, 154},                             // fits there
        {1, 37, 206},                             // its place ends the file: grows there to 104
        {0, 20, 258},                             // moves to the end: 52 bytes
        {1, 5, 258}, {0, 36, 258},
    };
    auto readsBack = [&](uint32_t from, uint32_t n) {
        RowBuffer back{};
        if (cache_transfer_rows(kCacheRead, f.data, f.index, &back, static_cast<int32_t>(from),
                                static_cast<int32_t>(n)) != 1) {
            RowBufferClear(&back);
            return ::testing::AssertionFailure() << "rows " << from << ".. do not read back";
        }
        for (uint32_t i = 0; i < n; ++i) {
            const RowBufferHeapCell text = RowBufferHeapCellGet(&back.columns[0], i);
            const std::string got(static_cast<const char *>(text.data), text.length);
            if (got != texts[from + i]) {
                RowBufferClear(&back);
                return ::testing::AssertionFailure() << "row " << from + i << ": " << got;
            }
        }
        RowBufferClear(&back);
        return ::testing::AssertionSuccess();
    };
    RowBuffer one{};
    ASSERT_NO_FATAL_FAILURE(TextAndInt(&one, 1));
    for (const auto &step : kSteps) {
        SCOPED_TRACE(::testing::Message() << "row " << step.row << ", " << step.length << " bytes");
        set(&one, 0, step.row, step.length);
        ASSERT_EQ(cache_replace_row(f.data, f.index, &one, 0, static_cast<int32_t>(step.row)), 1);
        EXPECT_EQ(FileSize(f.data), step.size);
        EXPECT_TRUE(readsBack(0, 3));
    }
    // Row 2's new bytes cannot be written in its place: it no longer reads back, the
    // others do.  Written again, it gets a place at the end of the file.
    TEST_DscFailWrites(4, ENOSPC);  // its index entry's, not its own
    set(&one, 0, 2, 3);
    EXPECT_EQ(cache_replace_row(f.data, f.index, &one, 0, 2), 0);
    TEST_DscFailWrites(-1, 0);
    EXPECT_FALSE(readsBack(2, 1));
    EXPECT_TRUE(readsBack(0, 2));
    ASSERT_EQ(cache_replace_row(f.data, f.index, &one, 0, 2), 1);
    EXPECT_EQ(FileSize(f.data), 258 + 19);
    EXPECT_TRUE(readsBack(0, 3));
    RowBufferClear(&one);
}

TEST(CacheFile, RefusedShapes) {
    RowBuffer buf{};
    OneColumn(&buf, 28, 8, 1);
    buf.columns[0].indicators[0] = 0;
    Files f;
    EXPECT_EQ(cache_transfer_rows(kCacheWrite, f.data, f.index, &buf, 0, 0), 0);
    RowBufferClear(&buf);
    RowBuffer empty{};
    Files g;
    EXPECT_EQ(cache_transfer_rows(kCacheWrite, g.data, g.index, &empty, 0, 0), 0);
    // A data file whose header promises more than it holds reads back as a failure.
    std::fwrite("\x01\0\0\0\x05\0\0\0\x05\0\0\0\x04\0\0\0", 1, 16, g.data);
    RowBuffer back{};
    EXPECT_EQ(cache_transfer_rows(kCacheRead, g.data, g.index, &back, 0, 0), 0);
    RowBufferClear(&back);
}

}  // namespace
