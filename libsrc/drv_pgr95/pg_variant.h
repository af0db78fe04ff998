// What the back-end does differently in the wide and the narrow deliverable.  Each
// deliverable links one definition of kPgVariant (pg_variant_w.cpp in the wide one,
// pg_variant_a.cpp in the narrow one); the routines that read it are shared, so each
// variant file holds only the values that differ.
#pragma once

#include <cstddef>
#include <cstdint>

struct PgVariant {
    // Wide text exists in this deliverable.  False (narrow): DRV_Connect never reads
    // the wide-client marker, so wideClient, utf8Client, wideTypes and charsetConv stay
    // zero for the life of every connection; the session asks the server for the ANSI
    // code page's client encoding instead; the wide flags of the type mapping and of
    // PgCellSetString are ignored; PgCellToString copies no wide cell; and a parameter
    // cell of a wide storage type is refused with kErrNotCapable (the call layer never
    // hands one: it converts wide values to the client charset first, since this
    // deliverable's back-end does not confirm wide mode).
    bool wideText;
    // Property codes (DRV_GetInfo) refused with kErrNotSupported like an unknown code,
    // and ODBC information types (class 04, number in the low 16 bits) refused the same
    // way whatever the level and value-type nibbles say.
    const uint32_t *refusedProperties;
    size_t refusedPropertyCount;
    const uint16_t *refusedInfoTypes;
    size_t refusedInfoTypeCount;
};

extern const PgVariant kPgVariant;

// True when DRV_GetInfo of this deliverable refuses `code` (see PgVariant).
bool PgVariantRefusesInfo(uint32_t code);
