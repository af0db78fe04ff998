// The login dialog's stand-in: accepts the connect string as it is.
#include "platform/login_dialog.h"

#include "util/utalloc.h"

namespace {

// Accepts at once: a null input becomes an empty connect string, so *output always holds a copy
// that TslLOGIN_Free releases.
int AcceptUnchanged(void *, const char *, const char *input, char **output, char) {
    *output = s_strdup(input != nullptr ? input : "");
    return 1;
}

constinit LoginDialogFn gDialog = AcceptUnchanged;

}  // namespace

int TslLOGIN(void *window, const char *driverName, const char *input, char **output, char width) {
    *output = nullptr;
    // *output was nulled first, so TslLOGIN_Free gets null when a dialog returns without setting
    // it.
    return gDialog(window, driverName, input, output, width);
}

void TslLOGIN_Free(char *output) { s_free(output); }

void TEST_LoginDialogHook(LoginDialogFn dialog) { gDialog = dialog != nullptr ? dialog : AcceptUnchanged; }
