// libFuzzer target: a hostile server answers the back-end's query (support/session_fuzz.h
// says how an input is read and which rules the session must keep).  A broken rule
// aborts with its description, so that libFuzzer keeps the input.  Built by the
// optional fuzz build (scripts/fuzz); the corpus it grows is replayed by the tests.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/session_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string why = sessionfuzz::Play(data, size);
    if (!why.empty()) {
        fprintf(stderr, "session rule broken: %s\n", why.c_str());
        abort();
    }
    return 0;
}
