// SPDX-License-Identifier: MIT
// Membership of a name in a separated list, as extension strings (spaces) and
// codec lists (commas) write them.
#include <gtest/gtest.h>

#include <string>

#include "core/name_list.h"

namespace {

TEST(NameList, WholeEntriesOnly)
{
    struct row {
        const char *list;
        const char *name;
        const char *seps;
        size_t limit;
        bool want;
    };
    const size_t all = SIZE_MAX;
    const row rows[] = {
        {"GL_EXT_a GL_EXT_ab", "GL_EXT_ab", " ", all, true},
        {"GL_EXT_ab GL_EXT_a", "GL_EXT_a", " ", all, true},
        {"GL_EXT_ab", "GL_EXT_a", " ", all, false},     // a prefix of an entry
        {"xGL_EXT_a", "GL_EXT_a", " ", all, false},     // a suffix of an entry
        {"GL_EXT_a,GL_EXT_b", "GL_EXT_b", " ", all, false}, // not a separator here
        {"  GL_EXT_a  ", "GL_EXT_a", " ", all, true},
        {"ac3,dts", "dts", ",", all, true},
        {"ac3,,dts,", "dts", ",", all, true},
        {"ac3, dts", "dts", ",", all, false}, // the space belongs to the entry
        {"ac3, dts", "dts", ", ", all, true},
        {"ac3,dts", "ac", ",", all, false},
        {"", "ac3", ",", all, false},
        {"ac3", "", ",", all, false},
        {nullptr, "ac3", ",", all, false},
        {"ac3", nullptr, ",", all, false},
        {"ac3,dts", "dts", ",", 7, true},
        {"ac3,dts", "dts", ",", 6, false}, // the list read ends inside the entry
        {"ac3,dts", "dt", ",", 6, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.list ? r.list : "(null)") + " / " + (r.name ? r.name : "(null)") +
                     " / limit " + std::to_string(r.limit));
        EXPECT_EQ(mavo_list_has(r.list, r.name, r.seps, r.limit), r.want);
    }
}

} // namespace
