// SPDX-License-Identifier: MIT
// Opening run-time libraries from candidate lists.
#pragma once

#include <cstddef>

// Returns *cache when it already holds a handle; otherwise tries each name of
// the null-terminated list with dlopen(RTLD_NOW), recording every attempt in
// tried (when given and size > 0) as "name:error" for failures and the bare
// name for the one that opened, separated by single spaces. Null when none opens.
void *mavo_dl(void **cache, const char *const *names, char *tried, size_t size);

// dlsym with pending dlerror state cleared; null for a null handle.
void *mavo_sym(void *handle, const char *name);
