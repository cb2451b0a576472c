/*
 * Checks LoadModuleEntry, which loads a shared library and returns a named entry's address, or
 * null with a reason in the error text. Also checks ModulePath, which builds the full path of a
 * module file.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "process/Module.h"

namespace zn::test {

TEST(Module, LoadsAnEntryOrSaysWhyNot) {
    TempDir dir;
    dir.Write("not-a-module.so", "plain text");
    // libc.so.6 is found by the loader's own search. Only the given part of the error is matched;
    // it names the library, or the library and the missing entry.
    const struct {
        std::string path;
        const char* entry;
        bool found;
        std::string error;  // a part of the reason given
    } cases[] = {
        {"libc.so.6", "getpid", true, ""},
        {"libc.so.6", "zn_no_such_entry", false, "libc.so.6: no zn_no_such_entry"},
        {dir.str() + "/missing.so", "getpid", false, "missing.so"},
        {dir.str() + "/not-a-module.so", "getpid", false, "not-a-module.so"},
    };
    for (const auto& c : cases) {
        std::string error;
        void* entry = LoadModuleEntry(c.path, c.entry, error);
        EXPECT_EQ(entry != nullptr, c.found) << c.path << " " << c.entry;
        if (c.found) {
            EXPECT_TRUE(error.empty()) << error;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(Module, ModulesLieInThePrivateLibraryFolderBesideTheProgramsFolder) {
    const std::string path = ModulePath("x.so");
    // The file sits directly in a folder named xaptvxzonvelnet, in lower case.
    EXPECT_EQ(path.substr(path.size() - std::string("/xaptvxzonvelnet/x.so").size()),
              "/xaptvxzonvelnet/x.so");
    EXPECT_EQ(path.front(), '/');
    // The result is absolute and carries no "/../" step.
    EXPECT_EQ(path.find("/../"), std::string::npos) << path;  // written out plainly
}

}  // namespace zn::test
