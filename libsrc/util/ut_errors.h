// The driver error codes the foundation's modules return.  They are rows of the driver
// error table (odbc/error_table.h), whose names kErrGeneral, kErrMemory and
// kErrHandleLimit take these values; the foundation cannot see that table, so the
// numbers are defined here once.
#pragma once

inline constexpr int kUtErrGeneral = 15;       // S1000 General error
inline constexpr int kUtErrMemory = 16;        // S1001 Memory allocation failure
inline constexpr int kUtErrHandleLimit = 131;  // S1014 Limit on the number of handles exceeded
