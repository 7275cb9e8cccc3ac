// SPDX-License-Identifier: MIT
// A report's members compared with a list of wanted values at once: one
// check names every member that is missing or differs.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>

inline testing::AssertionResult
has_members(const nlohmann::json &j,
            std::initializer_list<std::pair<const char *, nlohmann::json>> want)
{
    bool ok = true;
    testing::AssertionResult r = testing::AssertionFailure();
    for (const auto &[key, value] : want) {
        auto it = j.find(key);
        if (it == j.end()) {
            r << "\n  " << key << ": missing, want " << value.dump();
            ok = false;
        } else if (*it != value) {
            r << "\n  " << key << ": " << it->dump() << ", want " << value.dump();
            ok = false;
        }
    }
    return ok ? testing::AssertionSuccess() : r << "\n  in " << j.dump();
}
