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
        {"\x01\x1f\x7f\x83\x5c", "\x01\x1f\x7f\x83\x5c", "__\x7f\x83\x5c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainFileName(c.name, NameRule::posix), c.posix) << c.name;
        EXPECT_EQ(plainFileName(c.name, NameRule::windows), c.windows) << c.name;
    }
}

// The second byte of a Shift_JIS character is never mapped, though it be '\' (0x5C) or '|'
// (0x7C); a separator that stands alone is. Where Windows reads names in a code page of single
// bytes, every 0x5C is a backslash to it, and every byte is mapped as it stands.
TEST(Names, ShiftJisCharactersKeepTheirSecondByte) {
    struct Case {
        std::string name, posix, windows, windowsByteByByte;
    } cases[] = {
        // ソフト.BAS, 表ソ.DAT, 十能, 予ポ, ―, 毫 (lead byte 0x9F), 蒴 (0xEE), and 0xFC 0x5C, which
        // code page 932 leaves unassigned but which is still one character.
        {"\x83\x5C\x83\x74\x83\x67.BAS", "\x83\x5C\x83\x74\x83\x67.BAS", "\x83\x5C\x83\x74\x83\x67.BAS",
         "\x83_\x83\x74\x83\x67.BAS"},
        {"\x95\x5C\x83\x5C.DAT", "\x95\x5C\x83\x5C.DAT", "\x95\x5C\x83\x5C.DAT", "\x95_\x83_.DAT"},
        {"\x8F\x5C\x94\x5C", "\x8F\x5C\x94\x5C", "\x8F\x5C\x94\x5C", "\x8F_\x94_"},
        {"\x97\x5C\x83\x7C", "\x97\x5C\x83\x7C", "\x97\x5C\x83\x7C", "\x97_\x83_"},
        {"\x81\x5C", "\x81\x5C", "\x81\x5C", "\x81_"},
        {"\x9F\x7C", "\x9F\x7C", "\x9F\x7C", "\x9F_"},
        {"\xEE\x7C", "\xEE\x7C", "\xEE\x7C", "\xEE_"},
        {"\xFC\x5C", "\xFC\x5C", "\xFC\x5C", "\xFC_"},
        // Bytes that lead no character: 0x80, 0xA0, the half-width katakana 0xA1 to 0xDF, 0xFD.
        {"\x80\\\xA0\\", "\x80_\xA0_", "\x80_\xA0_", "\x80_\xA0_"},
        {"\xB1\\\xDF|", "\xB1_\xDF|", "\xB1_\xDF_", "\xB1_\xDF_"},
        {"\xFD\\", "\xFD_", "\xFD_", "\xFD_"},
        // A separator after a whole character stands alone; so does the third byte after a lead
        // byte whose trail byte is itself a lead byte's value (0x83 0x83 is one character).
        {"\x83\x5C\\X", "\x83\x5C_X", "\x83\x5C_X", "\x83__X"},
        {"\x83\x83\x5C", "\x83\x83_", "\x83\x83_", "\x83\x83_"},
        {"\x83\x83\x83\x5C", "\x83\x83\x83\x5C", "\x83\x83\x83\x5C", "\x83\x83\x83_"},
        // A lead byte at the end is a byte alone, and so is one before a byte that cannot end its
        // character (below 0x40, or 0x7F): that byte is then mapped as it stands.
        {"AB\x83", "AB\x83", "AB\x83", "AB\x83"},
        {"\x83/", "\x83_", "\x83_", "\x83_"},
        {"\x83:A", "\x83_A", "\x83_A", "\x83_A"},
        {"\x83<\x83?", "\x83<\x83?", "\x83_\x83_", "\x83_\x83_"},
        {"\x83\x7F\\", "\x83\x7F_", "\x83\x7F_", "\x83\x7F_"},
        // Control bytes are never a second byte: on Windows each is mapped, and a lead byte
        // before one stands alone.
        {"\x1F\x83\x5C", "\x1F\x83\x5C", "_\x83\x5C", "_\x83_"},
        {"\x83\x01\x83\x5C", "\x83\x01\x83\x5C", "\x83_\x83\x5C", "\x83_\x83_"},
        // The last dot or blank and the device names, on what the mapping leaves.
        {"\x83.", "\x83.", "\x83_", "\x83_"},
        {"\x83 ", "\x83 ", "\x83_", "\x83_"},
        {"AUX.\x83\x5C", "AUX.\x83\x5C", "_AUX.\x83\x5C", "_AUX.\x83_"},
        {"\x83\x5C.CON", "\x83\x5C.CON", "\x83\x5C.CON", "\x83_.CON"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainFileName(c.name, NameRule::posix), c.posix) << printableText(c.name);
        EXPECT_EQ(plainFileName(c.name, NameRule::windows), c.windows) << printableText(c.name);
        EXPECT_EQ(plainFileName(c.name, NameRule::windows, NameEncoding::singleByte), c.windowsByteByByte)
            << printableText(c.name);
    }
}

// UTF-8 text (a name decoded for the files) holds no ASCII byte within a character: each one
// stands alone, also after bytes that Shift_JIS would read as a lead byte. あ is E3 81 82, ぁ E3 81 81.
TEST(Names, Utf8NamesAreMappedByteByByte) {
    struct Case {
        std::string name, posix, windows;
    } cases[] = {
        {"\xE3\x81\x81\\", "\xE3\x81\x81_", "\xE3\x81\x81_"},
        {"\xE3\x81\x82|", "\xE3\x81\x82|", "\xE3\x81\x82_"},
        {"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.BAS", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.BAS",
         "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.BAS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainFileName(c.name, NameRule::posix, NameEncoding::utf8), c.posix) << printableText(c.name);
        EXPECT_EQ(plainFileName(c.name, NameRule::windows, NameEncoding::utf8), c.windows) << printableText(c.name);
    }
}

TEST(Names, Utf8Text) {
    struct Case {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"", true},
        {"GAME.d88", true},
        {"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", true},  // ソフト
        {"\xC3\xA9\xF0\x9F\x92\xBE", true},                  // é and U+1F4BE
        {"\xF4\x8F\xBF\xBF", true},                            // U+10FFFF, the last
        {"\x83\x5C\x83\x74\x83\x67", false},                 // ソフト in Shift_JIS
        {"\xE3\x82", false},                                     // cut short
        {"\xE3\x82X", false},
        {"\xC0\xAF", false},                                     // '/' in an overlong form
        {"\xE0\x9F\xBF", false},                                // overlong too
        {"\xED\xA0\x80", false},                                // a surrogate
        {"\xF4\x90\x80\x80", false},                           // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUtf8(c.bytes), c.utf8) << printableText(c.bytes);
}

// Windows compares names without regard to the case of ASCII letters; the second byte of a
// Shift_JIS character is no letter: ア (0x83 0x41) and ャ (0x83 0x61) are two names.
TEST(Names, WindowsNameKey) {
    EXPECT_EQ(windowsNameKey("ReadMe.TXT"), "readme.txt");
    EXPECT_EQ(windowsNameKey("\x83\x41Z.\x83\x61"), "\x83\x41z.\x83\x61");
    EXPECT_NE(windowsNameKey("\x83\x41"), windowsNameKey("\x83\x61"));
    // A lead byte that stands alone leaves the letter after it one.
    EXPECT_EQ(windowsNameKey("\x83:A"), "\x83:a");
    EXPECT_EQ(windowsNameKey("AB\x83"), "ab\x83");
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
    // ア and ャ differ in a second byte that is no letter: two files.
    Disk one =
        lsnDisk({lsnEntry("README", "TXT", 10, 1), lsnEntry("AUX", "BAS", 10, 1), lsnEntry("\x83\x41", "", 10, 1)});
    writeLsnFile(one, 10, first);
    Disk two = lsnDisk({lsnEntry("readme", "txt", 10, 1), lsnEntry("\x83\x61", "", 10, 1)});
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
    ASSERT_EQ(sink.files().size(), 4u);
    EXPECT_EQ(sink.files()[0].fileName, "readme.txt");
    EXPECT_EQ(text(sink.files()[0].bytes), text(second));
    EXPECT_EQ(sink.files()[1].fileName, "_AUX.BAS");
    EXPECT_EQ(sink.files()[2].fileName, "\x83\x41");
    EXPECT_EQ(sink.files()[3].fileName, "\x83\x61");
}

// A report that keeps no line is handed none, of either kind; the sink is handed every entry as
// when the lines are kept. The image makes each kind of note: a renamed file, an unusable name,
// a cut file, a missing first sector, a replaced file, and a disk of the other layout.
TEST(Flow, ReportThatKeepsNoLinesIsToldNone) {
    struct Silent : Report {
        std::int32_t told = 0;
        void listing(std::string_view) override { ++told; }
        void note(const std::string&) override { ++told; }
        bool keepsLines() const override { return false; }
    };
    Disk first = lsnDisk({lsnEntry("GAME", "BAS", 10, 1), lsnEntry("../UP", "", 11, 1), lsnEntry("..", "", 11, 1),
                          lsnEntry("CUT", "", 20, 2), lsnEntry("LOST", "", 1476, 1)});
    writeLsnFile(first, 10, patternBytes(512, 1));
    writeLsnFile(first, 11, patternBytes(512, 2));
    writeLsnFile(first, 20, patternBytes(1024, 3));
    findSector(first, 2, 4)->r = 9;  // LSN 21 is missing
    Disk second = lsnDisk({lsnEntry("GAME", "BAS", 12, 1)});
    writeLsnFile(second, 12, patternBytes(512, 4));
    Disk other = tsDisk({tsEntry("ONE", "", 4, 1, 512)});
    const Bytes image = buildImage({first, second, other});

    d88::D88Image reader;
    ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
    static std::uint8_t directoryBuffer[lsnLayout.directoryBufferSize], fileBuffer[lsnLayout.fileBufferSize];
    static char nameBuffer[lsnLayout.nameBufferSize()];
    const ExtractorStorage storage{reader, directoryBuffer, fileBuffer, nameBuffer};
    MemorySink keptSink, silentSink;
    TextReport kept;
    Silent silent;
    extractImage(lsnLayout, storage, keptSink, kept);
    extractImage(lsnLayout, storage, silentSink, silent);

    EXPECT_EQ(kept.notes,
              "d88lsn: \"../UP\" written as \".._UP\"\r\n"
              "d88lsn: \"..\" not written: not a usable file name (disk 1, slot 3)\r\n"
              "d88lsn: \"CUT\": only 512 of 1024 bytes could be read; the rest is zero bytes\r\n"
              "d88lsn: \"LOST\" not written: its first sector cannot be read (disk 1, slot 5)\r\n"
              "d88lsn: \"GAME.BAS\" (disk 2, slot 1) replaces \"GAME.BAS\" written from disk 1\r\n"
              "d88lsn: disk 3: no entry of its directory could be read in the layout of d88lsn; d88info tells "
              "which layout fits\r\n");
    EXPECT_EQ(silent.told, 0);
    ASSERT_EQ(silentSink.files().size(), keptSink.files().size());
    for (std::size_t i = 0; i < keptSink.files().size(); ++i) {
        EXPECT_EQ(silentSink.files()[i].fileName, keptSink.files()[i].fileName);
        EXPECT_EQ(silentSink.files()[i].bytes, keptSink.files()[i].bytes);
    }
}
