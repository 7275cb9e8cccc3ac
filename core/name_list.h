// SPDX-License-Identifier: MIT
// Membership of a name in a list of names, as extension strings, capability
// settings and probed codec lists write them.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether list holds name as a whole entry. Entries are the runs of bytes
// between separators (any byte of seps; runs of separators and separators at
// either end make no empty entry), compared byte for byte. Only the first
// limit bytes of list are read. A null list or name, and an empty name, are
// never held.
bool mavo_list_has(const char *list, const char *name, const char *seps,
                   size_t limit = SIZE_MAX);
