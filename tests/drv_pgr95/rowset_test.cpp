// Rowsets: creation with every row at "no row", refusal of an empty one, and release.
#include <gtest/gtest.h>

#include "drv_pgr95/rowset.h"
#include "util/error_code.h"

namespace {

TEST(RowsetTest, CreateInitAndFree) {
    Rowset *rowset = reinterpret_cast<Rowset *>(0x1);
    EXPECT_EQ(RowsetCreate(&rowset, 0), kErrGeneral);
    EXPECT_EQ(rowset, nullptr);
    EXPECT_EQ(RowsetCreate(nullptr, 4), kErrGeneral);

    ASSERT_EQ(RowsetCreate(&rowset, 4), 0);
    ASSERT_NE(rowset, nullptr);
    EXPECT_EQ(rowset->size, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rowset->statuses[i], kRowNoRow);
    ASSERT_NE(rowset->rows, nullptr);
    EXPECT_EQ(rowset->rows->columns_in_use, 0);

    // Initialising again releases what it held and takes the new size.
    rowset->statuses[0] = kRowSuccess;
    ASSERT_EQ(RowsetInit(rowset, 2), 0);
    EXPECT_EQ(rowset->size, 2);
    EXPECT_EQ(rowset->statuses[0], kRowNoRow);
    EXPECT_EQ(RowsetInit(rowset, -1), kErrGeneral);
    EXPECT_EQ(RowsetInit(nullptr, 1), kErrGeneral);

    RowsetFree(&rowset);
    EXPECT_EQ(rowset, nullptr);
    RowsetFree(&rowset);  // nothing left to free
    RowsetFree(nullptr);
}

}  // namespace
