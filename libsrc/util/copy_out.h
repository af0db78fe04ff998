// Copy-out of NUL-terminated texts into the application's sized buffers: the path
// through which every narrow string result leaves the driver.
#pragma once

#include <cstdint>

// Largest length these functions report: longer texts report this value.
constexpr uint16_t kCopyOutMaxLength = 0xFFFF;

// Copies source into buffer of size bytes.
// - -1 and nothing written when source or buffer is null, or size is negative
//   (an application's negative buffer length must be refused by the caller with
//   its own diagnostic; it is never taken as a huge size here).
// - Fits (size >= length + 1): text and NUL copied, *out_len = length, 0.
// - Else with size > 0: size - 1 bytes and a NUL, *out_len = size - 1, -1.
//   With size 0 nothing is written and -1 is returned.
// Lengths above 65535 are reported as 65535.  out_len may be null.
int StrCopyOut(const char *source, char *buffer, int32_t size, uint16_t *out_len);

// As StrCopyOut, but *out_len always receives the full source length (clamped to
// 65535), a null buffer only measures (0), and a cut copy returns -1.  -1 and
// nothing written for a null source or a negative size.
int StrCopyOutLen(const char *source, char *buffer, int32_t size, uint16_t *out_len);
