// What the back-end's statements ask of its information code: the rows of the static
// type-information result (result kind 2, made by DRV_DDTypeInfo).
#pragma once

#include <cstdint>

struct PgStmtRec;
struct RowBuffer;

// Fills the caller's buffer with up to n type-information rows.  0 or an error code.
int PgTypeInfoFetch(PgStmtRec *stmt, uint16_t n, RowBuffer *rows);
