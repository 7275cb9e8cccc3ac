// SPDX-License-Identifier: MIT
// The instance's operation table (backend_table.cpp).
#pragma once

struct mavo_instance;

// Fills the instance's table; the version follows "abi" in config_text.
void mavo_table_fill(mavo_instance *inst, const char *config_text);
