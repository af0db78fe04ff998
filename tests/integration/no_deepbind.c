/* Preloaded (before the sanitizer runtime) into a host program that loads its modules
 * with RTLD_DEEPBIND, as php does: the sanitizer runtime the test build's driver needs
 * refuses that flag, so it is dropped.  Built without the sanitizers. */
#define _GNU_SOURCE
#include <dlfcn.h>

__attribute__((visibility("default"))) void *dlopen(const char *file, int mode) {
    static void *(*next)(const char *, int);
    if (next == 0) next = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
    return next(file, mode & ~RTLD_DEEPBIND);
}
