/*
 * Checks this backend's operation table by reading it as a flat array of kBackendOpsSlots function
 * pointers: named entries sit at fixed slot numbers, exactly the listed slots are null, and each
 * init sets the thread-safe flag and points at one shared table.
 */
#include "drv_pgr95/backend_iface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "util/error_code.h"

namespace {

// The slot layout is the contract: read the table as an array of 66 pointers.
std::array<void (*)(), kBackendOpsSlots> Slots(const BackendOps *ops) {
    std::array<void (*)(), kBackendOpsSlots> out{};
    // Copying sizeof(BackendOps) raw bytes lets the checks see the layout without naming members.
    std::memcpy(out.data(), ops, sizeof(BackendOps));
    return out;
}

TEST(BackendIface, SlotNumbersAreFixed) {
    // Slot number is byte offset over pointer size; DRV_Connect at 5 * sizeof(void *) is slot 5.
    EXPECT_EQ(offsetof(BackendOps, DRV_GetInfo) / sizeof(void *), 0u);
    EXPECT_EQ(offsetof(BackendOps, DRV_GetErrors) / sizeof(void *), 2u);
    EXPECT_EQ(offsetof(BackendOps, DRV_Connect) / sizeof(void *), 5u);
    EXPECT_EQ(offsetof(BackendOps, DRV_Fetch) / sizeof(void *), 19u);
    EXPECT_EQ(offsetof(BackendOps, DRV_DDTypeInfo) / sizeof(void *), 35u);
    EXPECT_EQ(offsetof(BackendOps, DRV_ExecDirect) / sizeof(void *), 43u);
    EXPECT_EQ(offsetof(BackendOps, DRV_DescribeColAttrs) / sizeof(void *), 51u);
    EXPECT_EQ(offsetof(BackendOps, DRV_Cancel) / sizeof(void *), 53u);
    EXPECT_EQ(offsetof(BackendOps, DRV_XaClose) / sizeof(void *), 55u);
    EXPECT_EQ(offsetof(BackendOps, DRV_SetParamNames) / sizeof(void *), 65u);
}

TEST(BackendIface, EmptySlotsOfThisBackend) {
    auto slots = Slots(PgBackendOps());
    for (int i = 0; i < kBackendOpsSlots; ++i) {
        // Null slots are 14, 36–42, 44–50, 52 and 54 onward, so 43, 51 and 53 are filled.
        bool empty = i == 14 || (i >= 36 && i <= 42) || (i >= 44 && i <= 50) || i == 52 ||
                     i >= 54;
        EXPECT_EQ(slots[i] == nullptr, empty) << "slot " << i;
    }
}

TEST(BackendIface, InitSetsFlagsAndSharesOneTable) {
    BackendIface a{}, b{};
    EXPECT_EQ(PgBackendInit(&a), 0);
    EXPECT_EQ(PgBackendInit(&b), 0);
    EXPECT_EQ(a.flags, kBackendThreadSafe);
    EXPECT_NE(a.ops, nullptr);
    // Two inits give equal pointers, so the table is shared rather than built per interface.
    EXPECT_EQ(a.ops, b.ops);
}

}  // namespace
