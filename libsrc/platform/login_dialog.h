// The login dialog a connect shows when its completion mode asks for one.  No window
// can be shown here: the stand-in accepts the connect string unchanged at once (so the
// prompting completion modes behave as no-prompt), and never reads a terminal or
// blocks.  Tests replace it through a hook.
#pragma once

// A dialog: shown over `window` for the driver `driverName` with the application's
// connect string `input` (UTF-8 or the application's narrow text, by `width`).  Returns
// 1 when the user accepted, with *output set to the connect string to use (key=value
// pairs separated by ';'), or another value when the user cancelled.  *output, when
// set, is an s_alloc text released with TslLOGIN_Free.
using LoginDialogFn = int (*)(void *window, const char *driverName, const char *input, char **output,
                              char width);

// Runs the dialog (the stand-in, or the hook set by a test).  *output is set to null
// first.  May throw std::bad_alloc.
int TslLOGIN(void *window, const char *driverName, const char *input, char **output, char width);
// Releases what TslLOGIN stored in *output (null is ignored).  Called after every
// TslLOGIN, accepted or not.
void TslLOGIN_Free(char *output);

// For tests: runs `dialog` in place of the stand-in (null restores it).  Not thread
// safe; call while no connect runs.
void TEST_LoginDialogHook(LoginDialogFn dialog);
