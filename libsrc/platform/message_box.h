// Message boxes of the driver.  No window can be shown: a box becomes one line on
// standard error, never blocks, and is suppressed while the process-wide owner is 0
// (quiet mode, set through the SQL_QUIET_MODE connection option).
#pragma once

#include <cstdint>

// Owner value meaning "no owner window": boxes are shown.  The initial value.
inline constexpr intptr_t kMessageBoxNoOwner = -2;
// Box styles the driver uses (the values of the host interface it stands in for).
inline constexpr unsigned kMessageBoxExclamation = 0x30;
inline constexpr unsigned kMessageBoxInformation = 0x40;
// What a shown box answers (the OK button).
inline constexpr int kMessageBoxOk = 1;

// The process-wide message-box owner.  Thread safe.
intptr_t MessageBoxOwnerGet();
void MessageBoxOwnerSet(intptr_t owner);

// Shows text under caption: one line "caption: text" on standard error (line breaks
// in the text become blanks).  Returns kMessageBoxOk, or 0 when the owner is 0 and
// nothing was shown.  The first argument and the style are accepted for the callers'
// sake and not used.
int OwnerMessageBox(const void *ignored, const char *text, const char *caption, unsigned style);
