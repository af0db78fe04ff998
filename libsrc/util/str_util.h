// Small text utilities shared by the layers: argument splitting, keyword matching,
// trimming, comma lists, quoting, file-name extensions and error-number texts.
#pragma once

#include <cstddef>

// Message text of a C run-time error number ("Unknown error %u" for one the
// run-time does not know).  Returns a per-thread buffer, valid until this thread's
// next call.
const char *errno_text(int number);
