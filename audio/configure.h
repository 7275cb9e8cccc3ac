// SPDX-License-Identifier: MIT
// Which encoded formats the output may pass through (configure.cpp).
#pragma once

struct mavo_instance;

int mavo_au_spdif_capable(mavo_instance *inst, const char *name);
int mavo_au_list_has(const char *list, const char *name);
