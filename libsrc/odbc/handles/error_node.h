// The message list of a handle object: texts handed over by the back-end (or
// posted by the call layer), each with a native code, kept in order of arrival.
// The diagnostics functions read them; the dispatcher frees them when a call
// clears the handle's diagnostics.
#pragma once

#include <cstdint>

struct ErrorNode {
    ErrorNode *next;     // the following message, or null
    char *text;          // UTF-8, owned by the node (s_alloc family)
    int32_t nativeCode;  // native error code that came with the text
    int64_t rowNumber;   // the row of a rowset (or parameter set) it is about,
                         // 1-based; 0 when it names none
};

// Appends a copy of `text` with its native code (and the row it is about, 0 none) at
// the end of the list.  When the node or the copy cannot be allocated the message is
// dropped silently (posting a diagnostic must never fail the call that posts it).  A
// null text is ignored.
void ErrorListPost(ErrorNode **head, const char *text, int32_t nativeCode,
                   int64_t rowNumber = 0) noexcept;

// Removes the first message and returns its text, which the caller then owns and
// releases with s_free; its native code goes to *nativeCode when that is given.
// Null when the list is empty.
char *ErrorListPop(ErrorNode **head, int32_t *nativeCode) noexcept;

// Frees every node of the list and its text; *head becomes null.
void ErrorListFree(ErrorNode **head) noexcept;

// Number of messages in the list.
int ErrorListCount(const ErrorNode *head) noexcept;
