// What a change through a cursor writes of the application's values, row by row
// (ScValuesToWrite): the item of each table column a row takes its value from, or the
// server's value kept, as given values, values left as fetched (compared by the change
// or not) and values a fetch could not deliver meet.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "scrs/sc_values_written.h"
#include "util/error_code.h"
#include "util/row_buffer.h"

namespace {

// A cell as a case writes it: "v:x" given x, "n" given NULL, "f:x" x as fetched, "fn"
// NULL as fetched, "w:x" x as the row's last update wrote it, "wn" NULL so, "-" a value
// the fetch could not deliver; a row "I" is left out.
struct Case {
    const char *name;
    std::vector<std::string> names;  // the table column of each item
    std::vector<bool> compared;      // empty: none
    std::vector<std::vector<std::string>> rows;
    // Refused: the two items of a column given different values.  Else the columns
    // written ("name:plain[items]" or "name:case[items]") and, per row, the value each
    // written column takes ("keep": the server's), rows apart by ", ".
    bool refused;
    uint16_t a, b;
    const char *written;
};

const Case kCases[] = {
    {"each row takes its given item over the ones left as fetched", {"w", "n", "w"}, {},
     {{"v:x", "f:1", "f:a"}, {"f:b", "f:2", "v:y"}}, false, 0, 0, "w:case[0,2] n:plain[1] | x 1, y 2"},
    {"a value left as fetched that the change compares is left", {"w", "n", "w"}, {true, true, true},
     {{"v:x", "f:1", "f:a"}, {"f:b", "f:2", "v:y"}}, false, 0, 0, "w:case[0,2] | x, y"},
    {"copies left as fetched that agree write the first", {"w", "n", "w"}, {},
     {{"f:a", "f:1", "f:a"}}, false, 0, 0, "w:plain[0] n:plain[1] | a 1"},
    {"copies left as fetched that disagree keep the server's", {"w", "n", "w"}, {},
     {{"f:a", "f:1", "f:b"}, {"f:c", "f:2", "v:d"}}, false, 0, 0, "w:case[2] n:plain[1] | keep 1, d 2"},
    {"given copies that agree write the first", {"w", "n", "w"}, {},
     {{"v:x", "f:1", "v:x"}}, false, 0, 0, "w:plain[0] n:plain[1] | x 1"},
    {"given copies that disagree refuse the change", {"w", "n", "w"}, {},
     {{"f:a", "f:1", "f:a"}, {"v:x", "f:2", "v:y"}}, true, 0, 2, ""},
    {"a NULL given beats a value left as fetched", {"w", "w"}, {}, {{"f:a", "n"}}, false, 0, 0,
     "w:plain[1] | NULL"},
    {"a NULL left as fetched is written as NULL", {"w"}, {}, {{"fn"}}, false, 0, 0, "w:plain[0] | NULL"},
    {"values a fetch could not deliver are kept, row by row", {"w", "n"}, {},
     {{"-", "v:5"}, {"v:z", "-"}}, false, 0, 0, "w:case[0] n:case[1] | keep 5, z keep"},
    {"a column no row writes is not written", {"w", "n"}, {true, true},
     {{"-", "f:1"}, {"f:a", "v:2"}}, false, 0, 0, "n:case[1] | keep, 2"},
    {"a row left out takes nothing", {"w", "n"}, {}, {{"I"}, {"v:z", "f:2"}}, false, 0, 0,
     "w:plain[0] n:plain[1] | -, z 2"},
    {"a value left as written is written where the change compares the row", {"w", "n"}, {true, true},
     {{"w:x", "f:1"}, {"wn", "w:2"}}, false, 0, 0, "w:plain[0] n:case[1] | x keep, NULL 2"},
    {"copies left as written that disagree keep the server's", {"w", "n", "w"}, {true, true, true},
     {{"w:a", "v:1", "w:b"}, {"w:c", "v:2", "f:c"}}, false, 0, 0, "w:case[0] n:plain[1] | keep 1, c 2"},
};

// The values of a case: text cells of 16 bytes.
void Build(const Case &c, RowBuffer *values) {
    const auto n = static_cast<uint16_t>(c.names.size());
    ASSERT_EQ(RowBufferInit(values, n), kErrNone);
    for (uint16_t j = 0; j < n; ++j) {
        values->columns[j].storage_type = kStoreChar;
        values->columns[j].cell_width = 16;
    }
    values->columns_in_use = n;
    ASSERT_EQ(RowBufferAllocRows(values, static_cast<uint32_t>(c.rows.size())), kErrNone);
    values->row_count = static_cast<int32_t>(c.rows.size());
    for (uint32_t r = 0; r < c.rows.size(); ++r) {
        for (uint16_t j = 0; j < n; ++j) {
            const std::string cell = c.rows[r][0] == "I" ? "I" : c.rows[r][j];
            int16_t &ind = values->columns[j].indicators[r];
            unsigned char *data = RowBufferCell(&values->columns[j], r);
            std::memset(data, 0, 16);
            if (cell == "I") ind = kIndIgnoreRow;
            else if (cell == "n") ind = kIndNull;
            else if (cell == "fn") ind = kIndNullAsFetched;
            else if (cell == "wn") ind = kIndNullAsWritten;
            else if (cell == "-") ind = kIndUnchanged;
            else {
                ind = cell[0] == 'v' ? kIndValue : cell[0] == 'w' ? kIndAsWritten : kIndAsFetched;
                std::memcpy(data, cell.data() + 2, cell.size() - 2);
            }
        }
    }
}

std::string Summary(const ScValuesWritten &out, uint32_t rows, const RowBuffer &given) {
    std::ostringstream s;
    for (const ScWrittenColumn &w : out.columns) {
        s << w.name << (w.flags.empty() ? ":plain[" : ":case[");
        for (size_t j = 0; j < w.from.size(); ++j) s << (j ? "," : "") << w.from[j];
        s << "] ";
    }
    s << "|";
    for (uint32_t r = 0; r < rows; ++r) {
        s << (r ? ", " : " ");
        if (given.columns[0].indicators[r] == kIndIgnoreRow) {
            s << "-";
            continue;
        }
        for (size_t w = 0; w < out.columns.size(); ++w) {
            const ScWrittenColumn &col = out.columns[w];
            s << (w ? " " : "");
            const int32_t t = out.Taken(r, w);
            // Each flag says whether its item is the one taken; every item not taken is
            // sent as NULL.
            for (size_t j = 0; j < col.from.size(); ++j) {
                const bool mine = t == col.from[j];
                if (!col.flags.empty()) {
                    int32_t flag = -1;
                    std::memcpy(&flag, RowBufferCell(&out.flags->columns[col.flags[j]], r), 4);
                    EXPECT_EQ(flag, mine ? 1 : 0) << col.name << " row " << r;
                }
                if (!mine) {
                    EXPECT_EQ(out.values->columns[col.from[j]].indicators[r], kIndNull);
                }
            }
            if (t < 0) {
                s << "keep";
                continue;
            }
            std::string text;
            if (out.values->columns[t].indicators[r] == kIndNull) s << "NULL";
            else if (ScCellText(&out.values->columns[t], r, &text)) s << text;
            else s << "?";
            EXPECT_TRUE(out.values->columns[t].indicators[r] == kIndValue ||
                        out.values->columns[t].indicators[r] == kIndNull);
        }
    }
    return s.str();
}

TEST(ScValuesWritten, EachRowTakesItsOwnItems) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        RowBuffer values{};
        ASSERT_NO_FATAL_FAILURE(Build(c, &values));
        std::vector<bool> compared = c.compared;
        compared.resize(c.names.size(), false);
        ScValuesWritten out;
        uint16_t a = 99, b = 99;
        const int rc = ScValuesToWrite(&values, c.names, compared, &out, &a, &b);
        if (c.refused) {
            EXPECT_EQ(rc, kErrGeneral);
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
        } else {
            ASSERT_EQ(rc, kErrNone);
            EXPECT_EQ(Summary(out, static_cast<uint32_t>(c.rows.size()), values), c.written);
        }
        RowBufferClear(&values);
    }
}

}  // namespace
