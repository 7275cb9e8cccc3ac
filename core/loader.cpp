// SPDX-License-Identifier: MIT
// Opening run-time libraries from candidate lists, with a record of attempts.
#include "core/loader.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstring>

// Appends one entry at the text's end, a space first when it is not empty;
// cut at the buffer's end, always NUL-terminated, nothing when it is full.
static void tried_append(char *tried, size_t size, const char *name, const char *err)
{
    if (!tried || size == 0)
        return;
    size_t len = strnlen(tried, size);
    if (len >= size - 1)
        return;
    const char *sep = len ? " " : "";
    if (err)
        snprintf(tried + len, size - len, "%s%s:%s", sep, name, err);
    else
        snprintf(tried + len, size - len, "%s%s", sep, name);
}

// Any thread; relies on dlopen's own locking.
void *mavo_dl(void **cache, const char *const *names, char *tried, size_t size)
{
    if (cache && *cache)
        return *cache;
    if (!names)
        return nullptr;
    for (const char *const *n = names; *n; n++) {
        void *h = dlopen(*n, RTLD_NOW | RTLD_LOCAL);
        if (h) {
            if (cache)
                *cache = h;
            tried_append(tried, size, *n, nullptr);
            return h;
        }
        const char *err = dlerror();
        tried_append(tried, size, *n, err ? err : "?");
    }
    return nullptr;
}

void *mavo_sym(void *handle, const char *name)
{
    if (!handle || !name)
        return nullptr;
    (void)dlerror();
    return dlsym(handle, name);
}
