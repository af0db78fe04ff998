// Record helpers shared by the call layer and the back-end: the back-end's message
// list handed to the call layer, and the release of a request's two texts.
#pragma once

#include <cstdint>

// The back-end's messages for one handle.  Each text carries its SQLSTATE; the
// texts and the array come from the C heap.  The call layer copies them into the
// handle's error list and then calls MessageListFree.
struct MessageList {
    uint32_t native_code;
    uint32_t count;
    char **texts;  // count heap strings
    int32_t *rows;  // null, or count entries: the row of a rowset operation each
                    // message is about (1-based), 0 for none
};

// Frees the count texts, the array and the rows; count 0, texts and rows null.  The
// native code and the record stay.  Null is ignored.
void MessageListFree(MessageList *list);

// The head every request record begins with: its source text and its rewritten
// text, both C-heap strings or null.
struct RequestTexts {
    char *source;
    char *rewritten;
};

// Frees both texts when set and nulls them; the record stays.  Null is ignored.
void RequestFree(RequestTexts *request);
