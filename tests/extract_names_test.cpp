// How an entry's bytes become its name, and the flow on an image in memory into the memory sink.
#include <gtest/gtest.h>

#include "d88_builder.h"
#include "extract.h"
#include "memory_sink.h"
#include "names.h"

using namespace d88test;

// Entry names as file names: never a path, and on Windows nothing it takes for a device or refuses.
TEST(Names, PlainFileNames) {
    struct Case {
        std::string name, posix, windows;
    } cases[] = {
        {"GAME.BAS", "GAME.BAS", "GAME.BAS"},
        {"../ETC", ".._ETC", ".._ETC"},
        {"C:A\\B", "C_A_B", "C_A_B"},
        {"", "", ""},
        {".", "", ""},
        {"..", "", ""},
        {"...", "...", ".._"},
        {"CON", "CON", "_CON"},
        {"prn.txt", "prn.txt", "_prn.txt"},
        {"Aux.B.C", "Aux.B.C", "_Aux.B.C"},
        {"nul", "nul", "_nul"},
        {"COM9", "COM9", "_COM9"},
        {"lpt1.bas", "lpt1.bas", "_lpt1.bas"},
        {"COM0", "COM0", "_COM0"},
        {"lpt0.txt", "lpt0.txt", "_lpt0.txt"},
        // 0xB9 0xB2 0xB3: half-width katakana in Shift_JIS, but superscript 1 2 3 in Windows-1252.
        {"COM\xB9", "COM\xB9", "_COM\xB9"},
        {"com\xB2.bas", "com\xB2.bas", "_com\xB2.bas"},
        {"LPT\xB3", "LPT\xB3", "_LPT\xB3"},
        {"COM\xB4", "COM\xB4", "COM\xB4"},
        {"LPT\xB9\xB9", "LPT\xB9\xB9", "LPT\xB9\xB9"},
        {"COM/", "COM_", "COM_"},
        {"LPT10", "LPT10", "LPT10"},
        {"CONS.X", "CONS.X", "CONS.X"},
        {"XCON", "XCON", "XCON"},
        {"conout$", "conout$", "_conout$"},
        {"CONIN$.X", "CONIN$.X", "_CONIN$.X"},
        {"CONIN", "CONIN", "CONIN"},
        {"NUL.", "NUL.", "NUL_"},
        {"ABC.", "ABC.", "ABC_"},
        {"A<B>C|D", "A<B>C|D", "A_B_C_D"},
        {"Q\"?*", "Q\"?*", "Q___"},
        {"\x01\x1f\x7f\x83\x5c", "\x01\x1f\x7f\x83_", "__\x7f\x83_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainFileName(c.name, NameRule::posix), c.posix) << c.name;
        EXPECT_EQ(plainFileName(c.name, NameRule::windows), c.windows) << c.name;
    }
}

TEST(Names, PrintableTextIsPrintableAscii) {
    EXPECT_EQ(printableText("GAME.BAS"), "GAME.BAS");
    EXPECT_EQ(printableText(std::string("\0\x01\n\x1b[m \x7e\x7f\x80\xff\\\"", 13)), "\\x00\\x01\\x0A\\x1B[m ~\\x7F\\x80\\xFF\\x5C\\x22");
}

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

namespace {

struct TextReport : Report {
    std::string listed, notes;
    void listing(std::string_view line) override { listed += line; }
    void note(const std::string& line) override { notes += line; }
};

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

// The memory sink keeps what a run leaves in its directory, and the flow says the same about it.
TEST(Flow, IntoMemory) {
    const Bytes game = patternBytes(512, 1), up = patternBytes(512, 2), cut = patternBytes(1024, 3),
                again = patternBytes(1024, 4);
    Disk first = lsnDisk({lsnEntry("GAME", "BAS", 10, 1), lsnEntry("../UP", "", 11, 1), lsnEntry("..", "", 11, 1),
                          lsnEntry("CUT", "", 20, 2), lsnEntry("LOST", "", 1476, 1), lsnEntry("NONE", "", 10, 0)});
    writeLsnFile(first, 10, game);
    writeLsnFile(first, 11, up);
    writeLsnFile(first, 20, cut);
    findSector(first, 2, 4)->r = 9;  // LSN 21 is missing
    Disk second = lsnDisk({lsnEntry("GAME", "BAS", 12, 2)});
    writeLsnFile(second, 12, again);
    const Bytes image = buildImage({first, second});

    d88::D88Image reader;
    ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
    static std::uint8_t directoryBuffer[lsnLayout.directoryBufferSize], fileBuffer[lsnLayout.fileBufferSize];
    static char nameBuffer[lsnLayout.nameBufferSize()];
    MemorySink sink(NameRule::posix);
    TextReport report;
    extractImage(lsnLayout, {reader, directoryBuffer, fileBuffer, nameBuffer}, sink, report);

    EXPECT_EQ(report.listed,
              "GAME.BAS      TRACK:01 SECTOR:02 SIZE:0200\r\n"
              "../UP         TRACK:01 SECTOR:03 SIZE:0200\r\n"
              "..            TRACK:01 SECTOR:03 SIZE:0200\r\n"
              "CUT           TRACK:02 SECTOR:03 SIZE:0400\r\n"
              "LOST          TRACK:a4 SECTOR:01 SIZE:0200\r\n"
              "NONE          TRACK:01 SECTOR:02 SIZE:0000\r\n"
              "GAME.BAS      TRACK:01 SECTOR:04 SIZE:0400\r\n");
    EXPECT_EQ(report.notes,
              "d88lsn: \"../UP\" written as \".._UP\"\r\n"
              "d88lsn: \"..\" not written: not a usable file name (disk 1, slot 3)\r\n"
              "d88lsn: \"CUT\": only 512 of 1024 bytes could be read; the rest is zero bytes\r\n"
              "d88lsn: \"LOST\" not written: its first sector cannot be read (disk 1, slot 5)\r\n"
              "d88lsn: \"GAME.BAS\" (disk 2, slot 1) replaces \"GAME.BAS\" written from disk 1\r\n");
    struct Kept {
        std::int32_t disk, slot;
        std::string fileName, bytes;
        bool operator==(const Kept&) const = default;
    };
    std::vector<Kept> kept;
    for (const MemorySink::File& file : sink.files()) kept.push_back({file.disk, file.slot, file.fileName, text(file.bytes)});
    EXPECT_EQ(kept, (std::vector<Kept>{{1, 1, "GAME.BAS", text(again)},
                                       {0, 2, ".._UP", text(up)},
                                       {0, 4, "CUT", text(concat({Bytes(cut.begin(), cut.begin() + 512), Bytes(512, 0)}))}}));
}

// Under the Windows rule the memory sink takes names that differ only in case for one file, as
// Windows does, and the flow says so.
TEST(Flow, IntoMemoryUnderTheWindowsRule) {
    const Bytes first = patternBytes(512, 1), second = patternBytes(512, 2);
    Disk one = lsnDisk({lsnEntry("README", "TXT", 10, 1), lsnEntry("AUX", "BAS", 10, 1)});
    writeLsnFile(one, 10, first);
    Disk two = lsnDisk({lsnEntry("readme", "txt", 10, 1)});
    writeLsnFile(two, 10, second);
    const Bytes image = buildImage({one, two});

    d88::D88Image reader;
    ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
    static std::uint8_t directoryBuffer[lsnLayout.directoryBufferSize], fileBuffer[lsnLayout.fileBufferSize];
    static char nameBuffer[lsnLayout.nameBufferSize()];
    MemorySink sink(NameRule::windows);
    TextReport report;
    extractImage(lsnLayout, {reader, directoryBuffer, fileBuffer, nameBuffer}, sink, report);
    EXPECT_EQ(report.notes,
              "d88lsn: \"AUX.BAS\" written as \"_AUX.BAS\"\r\n"
              "d88lsn: \"readme.txt\" (disk 2, slot 1) replaces \"README.TXT\" written from disk 1\r\n");
    ASSERT_EQ(sink.files().size(), 2u);
    EXPECT_EQ(sink.files()[0].fileName, "readme.txt");
    EXPECT_EQ(text(sink.files()[0].bytes), text(second));
    EXPECT_EQ(sink.files()[1].fileName, "_AUX.BAS");
}
