// SPDX-License-Identifier: ISC
// The library's dynamic symbols: exactly the 22 calls leave it, by the names
// and ordinals of wardlex.def, and the three base services come from
// libos2emu.so at load time.
#include <gtest/gtest.h>

#include "program.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::map<std::string, int> EXPORTS = {
    {"DosUserQueryVersion", 1}, {"DosUserQueryCurrent", 2},
    {"DosUserList", 3},         {"DosUserQuery", 4},
    {"DosUserAclAdd", 5},       {"DosUserUpdate", 6},
    {"DosUserChange", 7},       {"DosUserAclSet", 8},
    {"DosUserAclList", 9},      {"DosUserUnsetEffectiveUser", 10},
    {"DosUserCheckKill", 11},   {"DosUserRegister", 12},
    {"DosUserGetAction", 13},   {"DosUserQueryPids", 14},
    {"DosUserAclQuery", 15},    {"DosUserAclUpdate", 16},
    {"DosUserQueryByPid", 17},  {"DosUserCheckAction", 18},
    {"DosUserKillProcess", 19}, {"DosUserAdd", 20},
    {"DosUserDel", 21},         {"DosUserQuerySessMan", 22},
};

// The symbol names of nm's output, one per line, the last word of each.
std::set<std::string> symbols(const std::string& options) {
    std::istringstream lines(harness::command_output(std::string(NM_PROGRAM) + " -D " + options +
                                                     " " + WARDLEX_LIBRARY));
    std::set<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

TEST(Exports, TheLibraryDefinesExactlyTheTwentyTwoCalls) {
    std::set<std::string> expected;
    for (const auto& entry : EXPORTS) {
        expected.insert(entry.first);
    }
    EXPECT_EQ(symbols("--defined-only"), expected);
}

TEST(Exports, TheBaseServicesAreImportedNotCarried) {
    std::set<std::string> undefined = symbols("--undefined-only");
    for (const char* name : {"DosOpen", "DosDevIOCtl", "DosClose"}) {
        EXPECT_EQ(undefined.count(name), 1u) << name;
    }
    std::string dynamic =
        harness::command_output(std::string(READELF_PROGRAM) + " -d " + WARDLEX_LIBRARY);
    EXPECT_NE(dynamic.find("libos2emu.so"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("SYMBOLIC"), std::string::npos) << "bound inside: " << dynamic;
}

TEST(Exports, TheDefinitionFileNamesEveryCallWithItsOrdinal) {
    std::ifstream def(WARDLEX_DEF);
    ASSERT_TRUE(def) << WARDLEX_DEF;
    std::map<std::string, int> listed;
    std::string line;
    bool in_exports = false;
    while (std::getline(def, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) {
            continue;
        }
        if (first == "EXPORTS") {
            in_exports = true;
            continue;
        }
        if (!in_exports) {
            continue;
        }
        std::string ordinal;
        ASSERT_TRUE(words >> ordinal) << line;
        ASSERT_EQ(ordinal[0], '@') << line;
        EXPECT_TRUE(listed.emplace(first, std::stoi(ordinal.substr(1))).second) << line;
    }
    EXPECT_EQ(listed, EXPORTS);
}

}  // namespace
