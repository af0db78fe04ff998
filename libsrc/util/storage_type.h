// The storage types of row-buffer cells: how one value is laid out in a column of a
// row buffer (util/row_buffer.h) and in a column description (util/column_desc.h).
#pragma once

#include <cstdint>

// Storage types.  Sizes given to RowBufferCellWidth count bytes, except for the
// wide types (kStoreWChar to kStoreWChar4) where they count UTF-16 units.  The values
// are part of the back-end interface (DRV_PutData, column descriptions), so they are
// explicit.  Fields and parameters that hold one are declared StorageType; the
// operations table's slots carry it as uint32_t.
enum StorageType : uint32_t {
    kStoreNone = 0,                        // one byte
    kStoreChar = 1,                        // fixed: size bytes of text
    kStoreBit = 2,                         // one byte
    kStoreInt8 = 3,
    kStoreInt16 = 4,
    kStoreInt32 = 5,
    kStoreUInt8 = 6,
    kStoreUInt16 = 7,
    kStoreUInt32 = 8,
    kStoreFloat = 9,
    kStoreDouble = 10,
    kStoreDate = 11,                       // SQL_DATE_STRUCT
    kStoreTime = 12,                       // SQL_TIME_STRUCT
    kStoreTimestamp = 13,                  // SQL_TIMESTAMP_STRUCT
    kStoreBinary = 14,                     // fixed: size bytes
    kStoreHeapChar = 15,                   // RowBufferHeapCell, length in bytes
    kStoreHeapBinary = 16,                 // RowBufferHeapCell, length in bytes
    kStoreCharNul = 17,                    // text and a NUL
    kStoreChar1 = 18,                      // u8 byte count, then the bytes
    kStoreChar2 = 19,                      // u16 byte count, then the bytes
    kStoreChar4 = 20,                      // u32 byte count, then the bytes
    kStoreBinary1 = 21,
    kStoreBinary2 = 22,
    kStoreBinary4 = 23,
    kStoreWChar = 24,                      // fixed: size UTF-16 units
    kStoreWCharNul = 25,                   // UTF-16 units and a zero unit
    kStoreHeapWChar = 26,                  // RowBufferHeapCell, length in UTF-16 units
    kStoreWChar4 = 27,                     // u32 unit count, then the units
};
// Types above kStoreWChar4 are raw bytes of the declared size.
