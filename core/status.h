// SPDX-License-Identifier: MIT
// Status codes shared by every subsystem (the public values live in backend.h).
#pragma once

#include "mavo/backend.h"
