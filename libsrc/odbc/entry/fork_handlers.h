// The library's fork handlers.  A fork copies the whole process but only the thread
// that called it: a lock another thread of the parent held at that moment would stay
// held in the child for ever, and a program that forks beside busy threads (Python's
// multiprocessing, a pre-forking server) would hang in the driver.  Before the fork the
// forking thread takes every process-wide lock of the driver, in lock order, so that
// the state they guard is whole; after it the parent gives them back and the child
// makes each new and leaves the parent's handles behind (odbc/handles/handle_registry.h).
#pragma once

// Registers the handlers with pthread_atfork, once per loaded library (its unload
// takes them off).  Called by the library's attach.
void ForkHandlersInstall();
