// How an entry's bytes become its name.
#include <gtest/gtest.h>

#include "d88_builder.h"
#include "extract.h"

using namespace d88test;

TEST(Lsn, BuildsNamesFromNameAndExtension) {
    struct Case {
        std::string name, ext, built;
    } cases[] = {
        {"GAME    ", "BAS", "GAME.BAS"},
        {"GAME    ", "   ", "GAME"},
        {"AB CD   ", "TXT", "AB.TXT"},
        {"ABCDEFGH", " XY", "ABCDEFGH"},
        {"        ", "BAS", ".BAS"},
        {std::string("AB\0CD   ", 8), "TXT", "AB"},
        {"\x83\x51\x81\x5B\x83\x80 ", "\x01\x7F ", "\x83\x51\x81\x5B\x83\x80.\x01\x7F"},
    };
    for (const Case& c : cases) {
        char name[lsnLayout.nameBufferSize()];
        buildName(lsnLayout, lsnEntry(c.name, c.ext, 0, 0).data(), name);
        EXPECT_EQ(std::string(name), c.built) << c.name;
    }
    char name[tsLayout.nameBufferSize()];
    buildName(tsLayout, tsEntry("MAIN  ", "BAS", 0, 0, 0).data(), name);
    EXPECT_EQ(std::string(name), "MAIN.BAS");
    buildName(tsLayout, tsEntry("ABCDEF", "TXT", 0, 0, 0).data(), name);
    EXPECT_EQ(std::string(name), "ABCDEF.TXT");
}
