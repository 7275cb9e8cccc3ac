// SPDX-License-Identifier: MIT
// Membership of a name in a separated list of names.
#include "core/name_list.h"

#include <cstring>

// Any thread.
bool mavo_list_has(const char *list, const char *name, const char *seps, size_t limit)
{
    if (!list || !name || !name[0])
        return false;
    const size_t n = strlen(name);
    const char *end = list + strnlen(list, limit);
    // No byte before end is the terminator, so strchr finds only real separators.
    for (const char *p = list; p < end;) {
        if (strchr(seps, *p)) {
            p++;
            continue;
        }
        const char *q = p;
        while (q < end && !strchr(seps, *q))
            q++;
        if ((size_t)(q - p) == n && !memcmp(p, name, n))
            return true;
        p = q;
    }
    return false;
}
