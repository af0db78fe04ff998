// Stand-in for the fetch module's helpers until the statement layer's fetch exists:
// the rows of a fetch block and the release of a GetData value.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "odbc/stmt_records.h"
#include "odbc/stmt_services.h"
#include "util/column_desc.h"
#include "util/row_buffer.h"

// Bytes one cell of a column counts toward a block.
static uint32_t CellBytes(const ColumnDesc &col) {
    const auto width = static_cast<uint32_t>(col.storage_size > 0 ? col.storage_size : 0);
    switch (col.storage_type) {
        case kStoreNone: case kStoreBit: case kStoreInt8: case kStoreUInt8: return 1;
        case kStoreInt16: case kStoreUInt16: return 2;
        case kStoreInt32: case kStoreUInt32: case kStoreFloat: return 4;
        case kStoreDouble: return 8;
        case kStoreDate: case kStoreTime: return 6;
        case kStoreTimestamp: return 16;
        case kStoreWChar: return 2 * width;
        default:
            if (col.storage_type >= kStoreHeapChar && col.storage_type <= kStoreWChar4)
                return 16;
            return width;
    }
}

uint16_t RowsPerBlock(const ColumnDesc *descs, uint16_t count) {
    if (descs == nullptr || count == 0) return 0;
    uint64_t rowBytes = 0;
    for (uint16_t i = 0; i < count; ++i) rowBytes += 2 + CellBytes(descs[i]);
    return static_cast<uint16_t>(65535 / rowBytes);
}

void ColumnValueFree(GetDataState *state) {
    if (state->owned && state->value != nullptr) {
        if (RowBufferIsHeapType(state->storageType)) {
            void *inner = nullptr;
            std::memcpy(&inner, static_cast<unsigned char *>(state->value) +
                                    offsetof(RowBufferHeapCell, data), sizeof inner);
            std::free(inner);
        }
        std::free(state->value);
        state->value = nullptr;
    }
    state->owned = 0;
}
