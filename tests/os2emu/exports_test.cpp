// SPDX-License-Identifier: ISC
// The stand-in library's dynamic symbols: exactly its C interface leaves it,
// the calls that the package's symbols file records, each by its plain C
// name. The device table's calls, which only tests use, stay inside.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "program.h"

namespace {

// The names of the symbols file's entries: " name@Base version" lines.
std::set<std::string> recorded_symbols() {
    std::ifstream file(OS2EMU_SYMBOLS);
    EXPECT_TRUE(file) << OS2EMU_SYMBOLS;
    std::set<std::string> names;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(' ', 0) == 0) {
            names.insert(line.substr(1, line.find('@') - 1));
        }
    }
    return names;
}

std::set<std::string> defined_symbols() {
    std::istringstream lines(
        harness::command_output(std::string(NM_PROGRAM) + " -D --defined-only " + OS2EMU_LIBRARY));
    std::set<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        names.insert(line.substr(line.find_last_of(' ') + 1));
    }
    return names;
}

TEST(Os2emuExports, TheLibraryDefinesExactlyTheRecordedCCalls) {
    std::set<std::string> recorded = recorded_symbols();
    for (const char* base : {"DosOpen", "DosDevIOCtl", "DosClose"}) {
        EXPECT_EQ(recorded.count(base), 1u) << base << " is not recorded";
    }
    EXPECT_EQ(defined_symbols(), recorded);
    for (const std::string& name : recorded) {
        EXPECT_NE(name.rfind("_Z", 0), 0u) << name << " has C++ linkage";
    }
}

TEST(Os2emuExports, TheSonameIsTheOneTheSymbolsFileRecords) {
    // The interface changed incompatibly with 64-bit time (crt_stat's
    // record, crt_wait_readable's timeout), so the soname moved to 1; the
    // symbols file names the library and the package by it.
    std::ifstream file(OS2EMU_SYMBOLS);
    std::string line;
    std::string header;
    while (std::getline(file, line)) {
        if (line.rfind("libos2emu.so.", 0) == 0) {
            header = line;
        }
    }
    EXPECT_EQ(header, "libos2emu.so.1 libos2emu1 #MINVER#");
    const std::string dynamic =
        harness::command_output(std::string(READELF_PROGRAM) + " -d " + OS2EMU_LIBRARY);
    EXPECT_NE(dynamic.find("Library soname: [libos2emu.so.1]"), std::string::npos) << dynamic;
}

}  // namespace
