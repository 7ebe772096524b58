/*
 * Checks the CP/M module behind filesys::cpmFileSystem in three ways: definition texts go through
 * parseDiskdefs, disks written by cpmtools are read back, and disks put together in memory show
 * which layouts fit and how damage is reported. A disk takes one path throughout: raw bytes become
 * a Disk, open() turns that into an image and asks for a Recognition, and the Recognition's volume
 * lists entries and reads them. Options holds a user's definition text first and the name of a
 * forced definition second. The cpmtools tests need mkfs.cpm, cpmcp, cpmchattr, cpmrm and cpmls on
 * the path. The tests share no changing state, so they may run in any order.
 */
#include "cpm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cpm_diskdefs.h"
#include "d88_builder.h"
#include "run_program.h"

using namespace d88test;
using filesys::DiskDef;
using filesys::Fit;
using filesys::Options;

namespace {

namespace fs = std::filesystem;

// ---- The diskdefs reader ----

struct ParseCase {
    // Names the case in SCOPED_TRACE, which adds it to each failure inside the loop body.
    const char* what;
    std::string text;
    std::vector<std::string> names;     // the definitions kept, in order
    std::vector<std::string> problems;  // the skipped ones' reasons, each as a part of its line
};

// A body without its diskdef and end lines, closed by a newline so that a case can append keys. It
// describes 1280 sectors of 256 bytes; less 64 boot sectors, that leaves 1216 sectors, or 152
// blocks of 2048 bytes.
const char* const twoD = "seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 128\n boottrk 4\n";

// The body must end in a newline, since "end" is put straight after it. The name starts at offset
// 8 of the result and runs to the first newline, which the cpmtools test relies on to get it back.
std::string def(const std::string& name, const std::string& body) { return "diskdef " + name + "\n" + body + "end\n"; }

// Each bad definition costs only itself: a good one after it is still kept, as "d" is after the
// unfinished "c". Unknown keys are passed over without a problem line.
TEST(CpmDiskdefs, KeepsTheDefinitionsThatCheckOutAndSaysWhyTheOthersAreSkipped) {
    // Takes in each place a comment can stand: a whole line begun with # or ;, after a value, and
    // after the name on the diskdef line. The second definition also has a key with a colon in it
    // and a key nobody knows.
    std::string commented = "# a comment line\n; another\n" + def("a", std::string(twoD) + "  os 3 # the CP/M 3 one\n") +
                            "diskdef b ; named b\n" + twoD + " libdsk:format pcw180\n unknownkey 7\nend\n";
    // The numbers are picked to miss by little. For "n", 128 directory entries of 32 bytes fill
    // 4096 bytes, two blocks of 2048, so dirblks 1 is one short. For "m", four boot tracks of four
    // leave no data area. In the name case the byte E9 must come back escaped, as the four
    // characters \xE9.
    std::vector<ParseCase> cases = {
        {"comments and unknown keys", commented, {"a", "b"}, {}},
        {"no end", ("diskdef c\n" + std::string(twoD)), {}, {"line 1: diskdef c: no end"}},
        {"no end before the next", ("diskdef c\n" + std::string(twoD) + def("d", twoD)), {"d"},
         {"line 1: diskdef c: no end before the next diskdef"}},
        {"a needed key missing", def("e", "seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n boottrk 4\n"), {},
         {"diskdef e: seclen, tracks, sectrk, blocksize and maxdir are all needed"}},
        {"no boot area", def("f", "seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 64\n"), {},
         {"boottrk or bootsec is needed"}},
        {"not a number", def("g", std::string(twoD) + " skew three\n"), {}, {"skew is not a number in range"}},
        {"skew and skewtab", def("h", std::string(twoD) + " skew 2\n skewtab 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"),
         {}, {"skew and skewtab are both given"}},
        {"skewtab too short", def("i", std::string(twoD) + " skewtab 0,2,4\n"), {},
         {"skewtab does not hold sectrk sectors"}},
        {"skewtab repeats", def("j", std::string(twoD) + " skewtab 0,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14\n"), {},
         {"skewtab is not each sector of a track once"}},
        {"blocksize not a power of two", def("k", "seclen 256\n tracks 80\n sectrk 16\n blocksize 3072\n maxdir 64\n boottrk 4\n"),
         {}, {"blocksize is not a power of two"}},
        {"unknown os", def("l", std::string(twoD) + " os 4\n"), {}, {"os 4 is unknown"}},
        {"boot fills the disk", def("m", "seclen 256\n tracks 4\n sectrk 16\n blocksize 2048\n maxdir 64\n boottrk 4\n"),
         {}, {"the boot area fills the disk"}},
        {"dirblks too few", def("n", std::string(twoD) + " dirblks 1\n"), {}, {"dirblks is too few for maxdir"}},
        {"a name of other bytes", def("caf\xE9", twoD), {}, {"line 1: diskdef caf\\xE9: the name is not printable ASCII"}},
        {"a key outside", ("seclen 256\n" + def("o", twoD)), {"o"}, {"line 1: seclen outside a diskdef"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        filesys::Diskdefs parsed = filesys::parseDiskdefs(c.text);
        std::vector<std::string> names;
        for (const DiskDef& d : parsed.definitions) names.push_back(d.name);
        EXPECT_EQ(names, c.names);
        // Stops the test on a different count, because the loop below indexes parsed.problems by
        // the expected list's positions.
        ASSERT_EQ(parsed.problems.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_NE(parsed.problems[i].find(c.problems[i]), std::string::npos) << parsed.problems[i];
        }
    }
}

// The first definition gives what it can explicitly (a boot area in sectors, a table, an offset
// with a unit), the second makes the reader work out its table and directory size, and the third
// overrides a value that would otherwise be derived.
TEST(CpmDiskdefs, ReadsTheLayoutAndBuildsTheSkewAsCpmtoolsDoes) {
    filesys::Diskdefs parsed = filesys::parseDiskdefs(
        def("tab", "seclen 512\n tracks 160\n sectrk 8\n blocksize 2048\n maxdir 128\n bootsec 10\n"
                   " skewtab 0, 3, 6, 1, 4, 7, 2, 5\n offset 2sec\n os 3\n") +
        def("skew", "seclen 128\n tracks 77\n sectrk 26\n blocksize 1024\n maxdir 64\n boottrk 2\n skew 6\n") +
        def("plain", std::string(twoD) + " logicalextents 1\n"));
    ASSERT_EQ(parsed.definitions.size(), 3u);
    const DiskDef& tab = parsed.definitions[0];
    EXPECT_EQ(tab.bootSectors, 10);
    EXPECT_EQ(tab.skewtab, (std::vector<std::int32_t>{0, 3, 6, 1, 4, 7, 2, 5}));
    // The unit "sec" counts sectors of this definition: 2 times 512 bytes.
    EXPECT_EQ(tab.offset, 1024);
    EXPECT_EQ(tab.os, "3");
    // 1270 sectors of 512 bytes are 317 and a half blocks of 2048, and the half is dropped. Block
    // numbers up to 316 do not fit in one byte, hence the wide pointers.
    EXPECT_EQ(tab.blockCount(), (160 * 8 - 10) * 512 / 2048);
    EXPECT_TRUE(tab.widePointers());
    EXPECT_EQ(tab.logicalExtents, 1);  // eight 16-bit pointers of 2 KB
    // The IBM 3740 table of cpmtools' own diskdefs.
    EXPECT_EQ(parsed.definitions[1].skewtab,
              (std::vector<std::int32_t>{0, 6, 12, 18, 24, 4, 10, 16, 22, 2, 8, 14, 20, 1, 7, 13, 19, 25, 5, 11, 17, 23,
                                         3, 9, 15, 21}));
    // Derived from maxdir: 64 entries of 32 bytes are 2048 bytes, two blocks of 1024.
    EXPECT_EQ(parsed.definitions[1].dirblks, 2);
    EXPECT_EQ(parsed.definitions[1].logicalExtents, 1);
    const DiskDef& plain = parsed.definitions[2];
    EXPECT_EQ(plain.skewtab.size(), 16u);
    // Without skew or skewtab the table is still filled in, each sector mapped to itself, so that
    // users of skewtab need no special case.
    for (std::int32_t i = 0; i < 16; ++i) EXPECT_EQ(plain.skewtab[i], i);
    // The stated value wins over the derived one: sixteen 8-bit pointers to 2 KB blocks reach 32
    // KB, which would be two logical extents of 16 KB.
    EXPECT_EQ(plain.logicalExtents, 1);
    EXPECT_FALSE(plain.widePointers());
}

// Rows are compared with the definitions by position, so the table below has to keep the order of
// the built-in text, and a definition added there needs its row here.
TEST(CpmDiskdefs, TheBuiltInDefinitionsAreTheMachinesOfTheTable) {
    filesys::Diskdefs parsed = filesys::parseDiskdefs(filesys::builtinDiskdefs());
    EXPECT_TRUE(parsed.problems.empty());
    struct Row {
        const char* name;
        // boot is in sectors, not tracks, and blocks counts whole blocks after the boot area,
        // those of the directory included.
        std::int32_t seclen, sectrk, tracks, maxdir, blocksize, boot, blocks;
        bool wide;
    };
    // The last two share their geometry and boot area and show how the block size settles the
    // pointer width: 3900 sectors of 256 bytes are 487 blocks of 2048, which need 16-bit numbers,
    // but only 243 blocks of 4096, which fit in 8 bits.
    std::vector<Row> rows = {
        {"pc88-2d", 256, 16, 80, 128, 2048, 64, 152, false},   {"x1-2d", 256, 16, 80, 64, 2048, 64, 152, false},
        {"pc98-2dd", 512, 8, 160, 128, 2048, 16, 316, true},   {"pc98-2hd", 256, 26, 154, 256, 2048, 52, 494, true},
        {"pc88-2hd", 256, 26, 154, 128, 2048, 104, 487, true}, {"fm-2hd", 256, 26, 154, 128, 4096, 104, 243, false},
    };
    ASSERT_EQ(parsed.definitions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DiskDef& d = parsed.definitions[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(d.name, row.name);
        EXPECT_EQ(d.seclen, row.seclen);
        EXPECT_EQ(d.sectrk, row.sectrk);
        EXPECT_EQ(d.tracks, row.tracks);
        EXPECT_EQ(d.maxdir, row.maxdir);
        EXPECT_EQ(d.blocksize, row.blocksize);
        EXPECT_EQ(d.bootSectors, row.boot);
        EXPECT_EQ(d.blockCount(), row.blocks);
        EXPECT_EQ(d.widePointers(), row.wide);
    }
}

// ---- Disks opened through the module ----

// An image and the module's view of its first disk.
struct Opened {
    // The members are in the order they are built from one another. They are destroyed in reverse,
    // so the volume inside recognition goes before the sectors, the reader and the bytes.
    Bytes image;
    d88::D88Image reader;
    std::unique_ptr<DiskSectors> sectors;
    filesys::Recognition recognition;
};

// Returned by pointer so that the addresses of image and reader stay the same after they were
// handed on. The checks inside are EXPECT, since a gtest ASSERT can't be used in a function that
// returns a value; a caller that needs the volume must assert it.
std::unique_ptr<Opened> open(const Disk& disk, const Options& options = {}) {
    auto opened = std::make_unique<Opened>();
    opened->image = buildImage({disk});
    EXPECT_TRUE(opened->reader.openBytes(opened->image.data(), opened->image.size()));
    opened->sectors = std::make_unique<DiskSectors>(opened->reader, 0);
    opened->recognition = filesys::cpmFileSystem.recognise(*opened->sectors, options);
    // A rule for each disk opened here: a score above zero comes with a volume, and a score of
    // zero with none.
    EXPECT_EQ(opened->recognition.fit.score > 0, opened->recognition.volume != nullptr);
    return opened;
}

// Gives the first value under key. An absent fact and an empty one both come back as "", which
// lets a file without attributes compare equal to an empty attribute text.
std::string fact(const filesys::Entry& entry, const std::string& key) {
    for (const auto& [k, v] : entry.facts) {
        if (k == key) return v;
    }
    return "";
}

// ---- Against cpmtools ----

// A fresh directory holding a diskdefs file, where cpmtools finds it; removed at the end.
struct CpmtoolsDir {
    // Set before the constructor's body runs, which needs the directory to save the diskdefs file
    // in.
    fs::path path = freshRunDirectory();
    explicit CpmtoolsDir(const std::string& diskdefs) { EXPECT_TRUE(saveBytes((path / "diskdefs").string(), Bytes(diskdefs.begin(), diskdefs.end()))); }
    ~CpmtoolsDir() { fs::remove_all(path); }

    // Runs a cpmtools command there; a missing tool or a failure fails the test.
    void run(const std::string& command) const {
        // The braces make one command of the whole text, so the log takes all output that the
        // command does not redirect itself, as cpmls does with ">listing". The log is opened after
        // the cd, inside the fresh directory, and grows with each call.
        std::string line = "cd '" + path.string() + "' && { " + command + "; } >>cpmtools.log 2>&1";
        int status = std::system(line.c_str());
        Bytes log = read("cpmtools.log");
        // The log goes into the failure message because the directory is gone once the test ends.
        // An ASSERT leaves only this function, so the caller's next line still runs.
        ASSERT_EQ(status, 0) << command << ": " << std::string(log.begin(), log.end());
    }
    void write(const std::string& name, const Bytes& bytes) const { ASSERT_TRUE(saveBytes((path / name).string(), bytes)); }
    // A file that is not there reads as no bytes, the same as an empty one.
    Bytes read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// The same name may occur under several users, so only the user number and the name together
// identify a file.
struct CopiedFile {
    std::string cpmName;  // as cpmcp is given it, "3:BIG.DAT"
    Bytes bytes;
    const char* attributes = "";  // for cpmchattr, "rsa"
    // A file marked so must not be the last of its case: the removal happens in the step of the
    // file after it, and with none after it the file would stay on the disk while the test counts
    // it as gone.
    bool removed = false;         // cpmrm takes it away after the next file: its entries are E5 then
};

// The geometry has to agree with the definition: cylinders times heads is its tracks, spt its
// sectrk, and 128 shifted left by sizeCode its seclen. So 40 cylinders, 2 heads and sizeCode 1 go
// with "tracks 80" and "seclen 256".
struct WriterCase {
    const char* what;
    std::string definition;
    std::int32_t cylinders, spt, sizeCode;
    std::vector<CopiedFile> files;
    bool stamps = false;  // CP/M 3 date stamps (mkfs.cpm -t)
    std::int32_t heads = 2;
    const char* builtIn = "";  // the built-in definition of the same layout, which reads it too
};

// Writes a time as cpmls prints it, such as "02-Jan-2027 00:05", so the two can be compared as
// text. A month outside 1 to 12 becomes "?" instead of an index past the table, and the comparison
// then fails with a readable line.
std::string stampText(const filesys::DateTime& t) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d", t.day, t.month >= 1 && t.month <= 12 ? months[t.month - 1] : "?",
                  t.year, t.hour, t.minute);
    return text;
}

// The line of cpmls -D for a file of user 0, which shows its update stamp first:
// "A       .TXT  ...  02-Jan-2027 00:05".
std::string cpmlsLine(const std::string& listing, const std::string& name) {
    // A name without a dot is all base and has an empty extension. Both are padded to their
    // directory widths, so "SECOND" is looked for as "SECOND  .   ". The base may have at most 8
    // characters and the extension 3, or the padding length would wrap around.
    std::string base = name.substr(0, name.find('.')), ext = name.find('.') == std::string::npos ? "" : name.substr(name.find('.') + 1);
    std::string start = base + std::string(8 - base.size(), ' ') + "." + ext + std::string(3 - ext.size(), ' ');
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end - at);
        // rfind from position 0 can match only at the start of the line, so this is a test for a
        // prefix.
        if (line.rfind(start, 0) == 0) return line;
        // A last line without a newline has end at npos; going to listing.size() ends the loop,
        // where npos + 1 would wrap to 0 and start again.
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    return "";
}

// Every file cpmcp put on the image comes out byte for byte (fragmented ones and those in the
// directory places of removed ones included), with its user, its attributes and
// the sectors it uses, when the definition is given the way a user gives a diskdefs file.
TEST(CpmAgainstCpmtools, ReadsEveryFileCpmcpWrote) {
    // The lengths sit on the edges of the format: 16384 bytes fill a logical extent exactly, 128
    // bytes fill one record and 129 spill into a second, and an empty file owns no block. In the
    // case of 256 blocks the highest number is 255, the last that one byte holds.
    std::vector<WriterCase> cases = {
        {"2D, 8-bit pointers, extents of two logical ones",
         def("d88-2d", std::string(twoD) + " os 2.2\n"),
         40, 16, 1,
         {{"0:BIG.DAT", patternBytes(40000, 1), ""},  // three logical extents in two entries
          {"0:EMPTY", {}, ""},
          {"0:GONE.TMP", patternBytes(20000, 22), "", true},
          {"0:ONE.REC", patternBytes(128, 2), "rsa"},
          {"3:BIG.DAT", patternBytes(5000, 3), "r"},
          {"15:EXACT.16K", patternBytes(16384, 4), "a"}},
         false, 2, "pc88-2d"},
        {"2D with a skew table",
         def("d88-skewtab", std::string(twoD) + " skewtab 0,2,4,6,8,10,12,14,1,3,5,7,9,11,13,15\n"),
         40, 16, 1,
         {{"0:A.TXT", patternBytes(9000, 5), ""}, {"1:B", patternBytes(33000, 6), "s"}}},
        {"2HD, skew 3, 16-bit pointers, CP/M 3 label",
         def("d88-2hd", "seclen 256\n tracks 154\n sectrk 26\n blocksize 2048\n maxdir 128\n boottrk 4\n skew 3\n os 3\n"),
         77, 26, 1,
         {{"0:LARGE.BIN", patternBytes(70000, 7), ""}, {"2:SMALL.COM", patternBytes(300, 8), ""}}},
        {"CP/M 3 with date stamps",
         def("d88-stamps", std::string(twoD) + " os 3\n"),
         40, 16, 1,
         {{"0:FIRST.TXT", patternBytes(1000, 17), ""}, {"0:SECOND", patternBytes(20000, 18), ""},
          {"0:THIRD.BIN", patternBytes(128, 19), ""}, {"0:FOURTH.BIN", patternBytes(129, 20), ""}},
         true},
        {"single-sided: a track is a cylinder",
         def("d88-1d", "seclen 256\n tracks 40\n sectrk 16\n blocksize 1024\n maxdir 64\n boottrk 2\n"),
         40, 16, 1,
         {{"0:ONE.SID", patternBytes(20000, 21), ""}},
         false, 1},
        {"256 blocks: still 8-bit pointers, 1 KB blocks",
         def("d88-256", "seclen 256\n tracks 66\n sectrk 16\n blocksize 1024\n maxdir 64\n boottrk 2\n"),
         33, 16, 1,
         {{"0:TWO.EXT", patternBytes(20000, 15), ""}, {"0:LAST", patternBytes(3000, 16), ""}}},
        {"2DD of 512-byte sectors, 16-bit pointers",
         def("d88-2dd", "seclen 512\n tracks 160\n sectrk 8\n blocksize 2048\n maxdir 128\n boottrk 2\n"),
         80, 8, 2,
         {{"0:KB.DAT", patternBytes(20000, 9), ""}, {"4:Z.Z", patternBytes(1, 10), ""}},
         false, 2, "pc98-2dd"},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes the name back out of the definition: "diskdef " is 8 characters long and the name
        // ends at the newline.
        std::string name = c.definition.substr(8, c.definition.find('\n') - 8);
        CpmtoolsDir dir(c.definition);
        dir.run("mkfs.cpm -f " + name + (c.stamps ? " -t" : "") + " disk.img");
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            std::string host = "in" + std::to_string(i);
            dir.write(host, c.files[i].bytes);
            dir.run("cpmcp -f " + name + " disk.img " + host + " " + c.files[i].cpmName);
            if (*c.files[i].attributes) dir.run("cpmchattr -f " + name + " disk.img " + c.files[i].attributes + " " + c.files[i].cpmName);
            // Removed once the next file is in, its blocks are free for the files after: they are fragmented.
            if (i > 0 && c.files[i - 1].removed) dir.run("cpmrm -f " + name + " disk.img " + c.files[i - 1].cpmName);
        }
        // Removed files must not be listed, so they are left out of the number of entries
        // expected.
        std::size_t kept = 0;
        for (const CopiedFile& file : c.files) kept += file.removed ? 0 : 1;
        // Listed after the last change to the image, so the stamps shown are those in the bytes
        // read next.
        dir.run("cpmls -f " + name + " -D disk.img >listing");
        Bytes listing = dir.read("listing");
        Disk disk = diskFromRaw(dir.read("disk.img"), c.cylinders, c.heads, c.spt, c.sizeCode, 0x00);
        // The user's definition is tried before a built-in one of the same layout.
        auto opened = open(disk, Options{c.definition, ""});
        const filesys::Recognition& found = opened->recognition;
        // Reads the disk again with no options at all: the built-in definition must be found by
        // itself and give the same files as the user's own text.
        if (*c.builtIn) {
            auto byBuiltIn = open(disk);
            ASSERT_TRUE(byBuiltIn->recognition.volume);
            EXPECT_EQ(byBuiltIn->recognition.fit.variant, c.builtIn);
            std::vector<filesys::Entry> entries = byBuiltIn->recognition.volume->list();
            ASSERT_EQ(entries.size(), kept);
            for (const filesys::Entry& entry : entries) {
                auto file = std::find_if(c.files.begin(), c.files.end(), [&](const CopiedFile& f) {
                    return f.cpmName == fact(entry, "user") + ":" + entry.name;
                });
                ASSERT_NE(file, c.files.end()) << entry.name;
                EXPECT_EQ(byBuiltIn->recognition.volume->read(entry).bytes, file->bytes) << entry.name;
            }
        }
        // One below Fit::plain is the score of a directory in which nothing is wrong, here and in
        // the tests below. The assertion also guards the use of found.volume, as a score of zero
        // would leave that null.
        ASSERT_EQ(found.fit.score, Fit::plain - 1) << found.fit.evidence;
        EXPECT_EQ(found.fit.variant, name);
        std::vector<filesys::Entry> entries = found.volume->list();
        ASSERT_EQ(entries.size(), kept);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const CopiedFile& file = c.files[i];
            if (file.removed) continue;
            SCOPED_TRACE(file.cpmName);
            // cpmtools lists a directory in its own order; match by user and name.
            std::string user = file.cpmName.substr(0, file.cpmName.find(':'));
            std::string cpmName = file.cpmName.substr(file.cpmName.find(':') + 1);
            // Name alone would not do: the first case has a BIG.DAT for user 0 and another for
            // user 3.
            auto entry = std::find_if(entries.begin(), entries.end(), [&](const filesys::Entry& e) {
                return e.name == cpmName && fact(e, "user") == user;
            });
            ASSERT_NE(entry, entries.end());
            EXPECT_TRUE(entry->damage.empty());
            // The size is exact to the byte, not rounded up to records: FOURTH.BIN has to show 129
            // bytes, not the 256 of its two records.
            EXPECT_EQ(entry->size, static_cast<std::int64_t>(file.bytes.size()));
            dir.run("cpmcp -f " + name + " disk.img " + file.cpmName + " out" + std::to_string(i));
            filesys::FileRead read = found.volume->read(*entry);
            // Compared with what cpmcp reads back and with the bytes put in, so a failure shows
            // whether the tool or the module departs from the original.
            EXPECT_EQ(read.bytes, dir.read("out" + std::to_string(i)));
            EXPECT_EQ(read.bytes, file.bytes);
            EXPECT_EQ(read.state, file.bytes.empty() ? filesys::ReadState::empty : filesys::ReadState::whole);
            std::size_t seclen = std::size_t{128} << c.sizeCode;
            // Rounded up to whole sectors: 40000 bytes in sectors of 256 need 157, and an empty
            // file needs none. Sectors of the last block past the end of the file are not counted.
            EXPECT_EQ(entry->sectors.size(), (file.bytes.size() + seclen - 1) / seclen);
            std::string attributes;
            // The words come in this fixed order whatever the order of the letters, so "rsa" gives
            // "read-only system archive".
            for (const auto& [letter, word] : {std::pair{'r', "read-only"}, std::pair{'s', "system"}, std::pair{'a', "archive"}}) {
                if (std::string(file.attributes).find(letter) == std::string::npos) continue;
                attributes += (attributes.empty() ? "" : " ") + std::string(word);
            }
            EXPECT_EQ(fact(*entry, "attributes"), attributes);
            // Without stamps on the disk there must be no time at all, not a zero one. It is an
            // ASSERT because the value is dereferenced below.
            ASSERT_EQ(entry->modified.has_value(), c.stamps);
            if (c.stamps) {
                std::string line = cpmlsLine(std::string(listing.begin(), listing.end()), cpmName);
                // The two spaces on either side make the text match a whole column of the listing.
                EXPECT_NE(line.find("  " + stampText(*entry->modified) + "  "), std::string::npos) << line;
            }
        }
    }
}

// The sectors a file uses, in file order, are where the skewed definition puts them.
TEST(CpmAgainstCpmtools, ListsTheSectorsOfASkewedDefinitionInFileOrder) {
    // A step of 5 has no factor in common with 16 sectors, so it meets each sector once before it
    // comes back to 0.
    std::string text = def("skewed", std::string(twoD) + " skew 5\n");
    CpmtoolsDir dir(text);
    dir.run("mkfs.cpm -f skewed disk.img");
    Bytes data = patternBytes(2048, 11);  // one block: sectors 0-7 of track 5, stepped by 5
    dir.write("in", data);
    dir.run("cpmcp -f skewed disk.img in 0:ONE");
    Bytes raw = dir.read("disk.img");
    // Brings the image to its full 327680 bytes, with zeros for an end that was not written, so
    // that each track has its bytes.
    raw.resize(80 * 16 * 256);
    auto opened = open(diskFromRaw(raw, 40, 2, 16, 1, 0), Options{text, ""});
    ASSERT_TRUE(opened->recognition.volume);
    std::vector<filesys::Entry> entries = opened->recognition.volume->list();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].sectors.size(), 8u);
    // The logical sectors 0 to 7 in steps of 5, modulo 16: after 15 comes 20 - 16 = 4, and after
    // 14 comes 19 - 16 = 3. The directory, 128 entries of 32 bytes, fills blocks 0 and 1 and with
    // them track 4, so the file's first block starts track 5.
    std::vector<std::int32_t> physical = {0, 5, 10, 15, 4, 9, 14, 3};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(entries[0].sectors[i].track, 4 + 1);  // block 2 of 4 KB boot + 4 KB directory: track 5
        EXPECT_EQ(entries[0].sectors[i].position, physical[i]);
        // cpmcp put the i-th 256 bytes of the file there.
        std::size_t at = (5 * 16 + static_cast<std::size_t>(physical[i])) * 256;
        EXPECT_TRUE(std::equal(data.begin() + i * 256, data.begin() + (i + 1) * 256, raw.begin() + at));
    }
}

// ---- Built here: each built-in machine, and damage ----

// A 32-byte directory entry; name is the 11 bytes of name and extension.
Bytes cpmEntry(std::uint8_t user, std::string_view name, std::uint8_t ex, std::uint8_t rc,
               const std::vector<std::uint16_t>& blocks, bool wide = false) {
    // Starts from zeros, so bytes 13 and 14, unused pointers and the rest of a short name stay 0.
    // The name may have at most 11 bytes, and the pointers at most 16 narrow or 8 wide ones, to
    // stay within the entry.
    Bytes entry(32, 0);
    entry[0] = user;
    std::copy(name.begin(), name.end(), entry.begin() + 1);
    entry[12] = ex;
    entry[15] = rc;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Wide pointers are stored low byte first. A narrow one keeps only the low byte, so narrow
        // block numbers have to be below 256.
        if (wide) entry[16 + 2 * i] = blocks[i] & 0xFF, entry[17 + 2 * i] = blocks[i] >> 8;
        else entry[16 + i] = static_cast<std::uint8_t>(blocks[i]);
    }
    return entry;
}

// A disk in a built-in definition's geometry, E5 throughout, without skew: block b's sectors follow
// the boot area.
struct Machine {
    const char* name;
    // bootSides counts tracks of one side, so 4 of them are two whole cylinders.
    std::int32_t cylinders, spt, sizeCode, bootSides, blocksize;
    bool wide;
    std::uint16_t firstBlock;  // the first block past the directory
};

Disk machineDisk(const Machine& m, const std::vector<Bytes>& entries, const std::vector<std::pair<std::uint16_t, Bytes>>& blocks) {
    std::int32_t seclen = 128 << m.sizeCode;
    // E5 marks a directory place as free, so places that get no entry below are empty ones.
    Bytes raw(static_cast<std::size_t>(m.cylinders) * 2 * m.spt * seclen, 0xE5);
    // Byte offset of block 0, where the directory starts. For pc88-2d it is 4 * 16 * 256 = 16384.
    std::size_t area = static_cast<std::size_t>(m.bootSides) * m.spt * seclen;
    // Entries are placed from the start of the directory without gaps; more than the definition's
    // maxdir would run into the data blocks.
    for (std::size_t i = 0; i < entries.size(); ++i) std::copy(entries[i].begin(), entries[i].end(), raw.begin() + area + i * 32);
    // Blocks lie one after another, so bytes may run on into the next.
    for (const auto& [block, bytes] : blocks) std::copy(bytes.begin(), bytes.end(), raw.begin() + area + block * m.blocksize);
    return diskFromRaw(raw, m.cylinders, 2, m.spt, m.sizeCode, 0);
}

// Other tests take entries of this table by index, 0 for 8-bit pointers and 4 for 16-bit ones, so
// new machines belong at the end.
const Machine machines[] = {
    {"pc88-2d", 40, 16, 1, 4, 2048, false, 2},  {"x1-2d", 40, 16, 1, 4, 2048, false, 1},
    {"pc98-2dd", 80, 8, 2, 2, 2048, true, 2},   {"pc98-2hd", 77, 26, 1, 2, 2048, true, 4},
    {"pc88-2hd", 77, 26, 1, 4, 2048, true, 2},  {"fm-2hd", 77, 26, 1, 4, 4096, false, 1},
};

TEST(CpmRecognition, EachBuiltInMachineFitsWithItsName) {
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        Bytes data = patternBytes(3000, 12);
        std::uint16_t block = m.firstBlock;
        // Starting at the first data block is what tells machines of one geometry apart: block 1
        // holds data on x1-2d but is still directory on pc88-2d. 24 records are 3072 bytes, which
        // take two blocks of 2048; with the 4096-byte blocks of fm-2hd the second is a spare, and
        // the disk still fits.
        Disk disk = machineDisk(m, {cpmEntry(0, "GAME    COM", 0, 24, {block, static_cast<std::uint16_t>(block + 1)}, m.wide)},
                                {{block, data}});
        auto opened = open(disk);
        ASSERT_EQ(opened->recognition.fit.score, Fit::plain - 1) << opened->recognition.fit.evidence;
        EXPECT_EQ(opened->recognition.fit.variant, m.name);
        std::vector<filesys::Entry> entries = opened->recognition.volume->list();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "GAME.COM");
        EXPECT_EQ(entries[0].size, 24 * 128);
        Bytes expected = data;
        expected.resize(24 * 128, 0xE5);  // the record past the data is the format's fill
        EXPECT_EQ(opened->recognition.volume->read(entries[0]).bytes, expected);
    }
}

// A score of 0 means no file system was found. A forced definition is held to less: an empty or
// faulty directory then scores one below Fit::weak, while an unknown name, an impossible offset or
// an unreadable directory still gives 0.
TEST(CpmRecognition, NoiseEmptyDisksAndOtherLayoutsDoNotFit) {
    struct Row {
        const char* what;
        Disk disk;
        Options options;
        std::int32_t score;
    };
    auto filled = [](std::int32_t cylinders, std::int32_t spt, std::int32_t sizeCode, std::uint8_t fill) {
        return diskFromRaw(Bytes(static_cast<std::size_t>(cylinders) * 2 * spt * (128 << sizeCode), fill), cylinders, 2, spt,
                           sizeCode, 0);
    };
    auto random = [](std::int32_t cylinders, std::int32_t spt, std::int32_t sizeCode, std::uint32_t seed) {
        Bytes raw(static_cast<std::size_t>(cylinders) * 2 * spt * (128 << sizeCode));
        // A fixed seed gives the same noise on each run, so a failure can be repeated.
        Lcg lcg{seed};
        for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(lcg.next());
        return diskFromRaw(raw, cylinders, 2, spt, sizeCode, 0);
    };
    const Machine& pc88 = machines[0];
    std::vector<Row> rows;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        rows.push_back({"random 2D", random(40, 16, 1, seed), {}, 0});
        rows.push_back({"random 2DD of 512", random(80, 8, 2, seed), {}, 0});
        rows.push_back({"random 2HD", random(77, 26, 1, seed), {}, 0});
        rows.push_back({"random 80x2x9x512", random(80, 9, 2, seed), {}, 0});
    }
    rows.push_back({"zero 2D", filled(40, 16, 1, 0), {}, 0});
    rows.push_back({"zero 2HD", filled(77, 26, 1, 0), {}, 0});
    rows.push_back({"all FF 2D", filled(40, 16, 1, 0xFF), {}, 0});
    rows.push_back({"all E5 2D", filled(40, 16, 1, 0xE5), {}, 0});
    rows.push_back({"all E5 2HD", filled(77, 26, 1, 0xE5), {}, 0});
    // A formatted disk without files looks like any disk filled with E5, so it is accepted only
    // when the user names the definition.
    rows.push_back({"all E5 2D, definition forced", filled(40, 16, 1, 0xE5), {"", "pc88-2d"}, Fit::weak - 1});
    rows.push_back({"zero 2D, an unknown definition forced", filled(40, 16, 1, 0), {"", "nosuch"}, 0});
    rows.push_back({"lsn layout", lsnDisk({lsnEntry("GAME", "BIN", 20, 4), lsnEntry("DATA", "", 30, 2)}), {}, 0});
    rows.push_back({"ts layout", tsDisk({tsEntry("GAME", "BIN", 3, 1, 4000), tsEntry("DATA", "", 5, 1, 100)}), {}, 0});
    rows.push_back({"a control byte in a name",
                    machineDisk(pc88, {cpmEntry(0, "GAME\x01   COM", 0, 1, {2})}, {{2, patternBytes(128, 1)}}), {}, 0});
    // The second entry is 32 bytes of 0x10: user 16, but with control codes where the name would
    // be.
    rows.push_back({"user 16 is a password entry only with a name; zeros are not",
                    machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {2}), Bytes(32, 0x10)}, {{2, patternBytes(128, 1)}}), {}, 0});
    // One past the highest EX, which is 31.
    rows.push_back({"EX past 31", machineDisk(pc88, {cpmEntry(0, "GAME    COM", 32, 1, {2})}, {}), {}, 0});
    // One record more than the 128 that a logical extent of 16 KB holds.
    rows.push_back({"RC past 0x80", machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 0x81, {2})}, {}), {}, 0});
    // (Block 1 is a data block of x1-2d, whose directory is half as long: forced, then.)
    rows.push_back({"a block in the directory", machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {1})}, {}), {"", "pc88-2d"},
                    Fit::weak - 1});
    // The definition has 152 blocks, numbered 0 to 151, so 152 is the first one outside.
    rows.push_back({"a block past the disk", machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {152})}, {}), {}, 0});
    rows.push_back({"a block owned twice",
                    machineDisk(pc88, {cpmEntry(0, "A          ", 0, 16, {2}), cpmEntry(0, "B          ", 0, 16, {2})}, {}), {}, 0});
    rows.push_back({"the same, definition forced",
                    machineDisk(pc88, {cpmEntry(0, "A          ", 0, 16, {2}), cpmEntry(0, "B          ", 0, 16, {2})}, {}),
                    {"", "pc88-2d"}, Fit::weak - 1});
    // Label, date stamp and password entries of CP/M 3 count as good and do not lower the score.
    // The stamp entry, user 0x21, has control codes where a name would stand, which is allowed for
    // it alone, as its bytes are not a name.
    rows.push_back({"CP/M 3 label, date stamps, a file",
                    machineDisk(pc88,
                                {cpmEntry(0x20, "LABEL      ", 0, 0, {}), cpmEntry(0, "GAME    COM", 0, 1, {2}),
                                 cpmEntry(0x21, "\x01\x02\x03", 0, 0, {}), cpmEntry(0x10, "PASSWORD   ", 0, 0, {})},
                                {{2, patternBytes(128, 1)}}),
                    {}, Fit::plain - 1});
    // Two boot tracks fewer than the built-in layout. With an offset of two tracks in front, the
    // directory again starts at track 4, where machineDisk puts it.
    std::string twoDShifted = "seclen 256\n tracks 80\n sectrk 16\n blocksize 2048\n maxdir 128\n boottrk 2\n";
    rows.push_back({"two boot tracks after an offset of two: the layout of four",
                    machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {2})}, {{2, patternBytes(128, 1)}}),
                    {def("shifted", twoDShifted + " offset 2trk\n"), "shifted"}, Fit::plain - 1});
    // A million tracks of 4096 bytes are 4096000000 bytes, more than a signed 32-bit number holds,
    // so the offset must be turned down without wrapping to a place on the disk.
    rows.push_back({"an offset far past the disk",
                    machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {2})}, {{2, patternBytes(128, 1)}}),
                    {def("far", twoDShifted + " offset 1000000trk\n"), "far"}, 0});
    // Two tracks are 8192 bytes; one byte more is no whole number of sectors, and a layout can't
    // start there.
    rows.push_back({"an offset within a sector",
                    machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {2})}, {{2, patternBytes(128, 1)}}),
                    {def("odd", twoDShifted + " offset 8193\n"), "odd"}, 0});
    // Random bytes score the same as an empty directory when forced, but nothing in them may be
    // shown as a file; the loop below checks that.
    rows.push_back({"random 2D, definition forced: nothing listed", random(40, 16, 1, 4), {"", "pc88-2d"}, Fit::weak - 1});
    Disk holed = machineDisk(pc88, {cpmEntry(0, "GAME    COM", 0, 1, {2})}, {{2, patternBytes(128, 1)}});
    // A reference, so that the erase changes holed itself. Side 4 is the first after the boot area
    // and holds the whole directory.
    std::vector<Sector>& side4 = holed.tracks[4].sectors;
    side4.erase(side4.begin() + 5);  // R6: entries 40-47 of the directory
    rows.push_back({"a directory sector missing", holed, {}, 0});
    // The lost sector held only free places, but that can't be known from the disk, so even a
    // forced definition is refused.
    rows.push_back({"the same, definition forced", holed, {"", "pc88-2d"}, 0});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto opened = open(row.disk, row.options);
        EXPECT_EQ(opened->recognition.fit.score, row.score) << opened->recognition.fit.evidence;
        // Goes by the row's wording: the check for an empty listing runs only for forced rows
        // whose text starts with "random".
        if (row.score == Fit::weak - 1 && std::string(row.what).rfind("random", 0) == 0) {
            EXPECT_TRUE(opened->recognition.volume->list().empty());
        }
    }
}

// Damage a forced definition lists: every file still reads as far as its blocks and extents go.
TEST(CpmDamage, EachFaultIsAPartialReadWithItsPhrase) {
    const Machine& pc88 = machines[0];
    // 49152 bytes are 24 blocks of 2048, laid out in order in blocks 2 to 25. Each row's entries
    // point into them, so what is read can be compared with the start of big.
    Bytes big = patternBytes(3 * 16384, 13);  // three logical extents: two entries (EX 1, EX 2)
    auto blocksOf = [](std::uint16_t first, std::uint16_t count) {
        std::vector<std::uint16_t> blocks;
        for (std::uint16_t i = 0; i < count; ++i) blocks.push_back(static_cast<std::uint16_t>(first + i));
        return blocks;
    };
    std::vector<std::pair<std::uint16_t, Bytes>> data;
    for (std::uint16_t i = 0; i < 24; ++i) data.emplace_back(2 + i, Bytes(big.begin() + i * 2048, big.begin() + (i + 1) * 2048));
    struct Row {
        const char* what;
        std::vector<Bytes> entries;
        std::vector<std::string> damage;
        // size is what the directory claims, bytesRead how much could be had from the start of the
        // file without a gap.
        std::int64_t size, bytesRead;
        filesys::ReadState state;
    };
    // With full records a file is (highest EX + 1) * 16384 bytes long, and one entry covers two
    // logical extents: EX 1 stands for 0 and 1, EX 4 for 4 and 5. With entries EX 1 and EX 4 the
    // size is therefore 5 * 16384, extent 2 is the first one missing, and reading ends after 2 *
    // 16384. EX 31 would claim 524288 bytes, so the size is cut to the 152 * 2048 of the whole
    // disk.
    std::vector<Row> rows = {
        {"whole, for a start", {cpmEntry(0, "BIG     DAT", 1, 0x80, blocksOf(2, 16)), cpmEntry(0, "BIG     DAT", 2, 0x80, blocksOf(18, 8))},
         {}, 3 * 16384, 3 * 16384, filesys::ReadState::whole},
        {"the second entry missing", {cpmEntry(0, "BIG     DAT", 2, 0x80, blocksOf(18, 8))},
         {"extent 0 is missing"}, 3 * 16384, 0, filesys::ReadState::firstSectorMissing},
        {"the first entry's last extent missing", {cpmEntry(0, "BIG     DAT", 1, 0x80, blocksOf(2, 16)), cpmEntry(0, "BIG     DAT", 4, 0x80, blocksOf(18, 8))},
         {"extent 2 is missing"}, 5 * 16384, 2 * 16384, filesys::ReadState::partial},
        {"a block past the disk", {cpmEntry(0, "BIG     DAT", 1, 0x80, {2, 3, 200, 5})},
         {"block 200 is outside the data area"}, 2 * 16384, 2 * 2048, filesys::ReadState::partial},
        {"fewer blocks than records", {cpmEntry(0, "BIG     DAT", 0, 0x80, {2, 3})},
         {"size larger than its blocks"}, 16384, 2 * 2048, filesys::ReadState::partial},
        {"cross-linked with another file", {cpmEntry(0, "BIG     DAT", 0, 0x80, blocksOf(2, 8)), cpmEntry(5, "OTHER      ", 0, 16, {9})},
         {"block 9 is used by another entry too"}, 16384, 16384, filesys::ReadState::whole},
        {"a length no disk of the definition holds", {cpmEntry(0, "BIG     DAT", 31, 0x80, {2, 3})},
         {"length larger than the disk", "extent 0 is missing"}, 152 * 2048, 0, filesys::ReadState::firstSectorMissing},
        {"an extent there twice", {cpmEntry(0, "BIG     DAT", 0, 0x80, blocksOf(2, 8)), cpmEntry(0, "BIG     DAT", 0, 0x80, blocksOf(10, 8))},
         {"extent 0 is there twice"}, 16384, 16384, filesys::ReadState::whole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto opened = open(machineDisk(pc88, row.entries, data), Options{"", "pc88-2d"});
        ASSERT_TRUE(opened->recognition.volume);
        // Any damage lowers the score of the forced definition, though the files are still listed.
        EXPECT_EQ(opened->recognition.fit.score, row.damage.empty() ? Fit::plain - 1 : Fit::weak - 1);
        std::vector<filesys::Entry> entries = opened->recognition.volume->list();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].name, "BIG.DAT");
        EXPECT_EQ(entries[0].damage, row.damage);
        EXPECT_EQ(entries[0].size, row.size);
        filesys::FileRead read = opened->recognition.volume->read(entries[0]);
        EXPECT_EQ(read.state, row.state);
        EXPECT_EQ(read.bytesRead, row.bytesRead);
        if (read.state != filesys::ReadState::firstSectorMissing) {
            // A partial read keeps the full length: the bytes had are at the front, and the rest
            // is zeros, so later offsets do not shift. For an extent that is there twice, equality
            // with the start of big also shows that the first entry is the one used.
            ASSERT_EQ(read.bytes.size(), static_cast<std::size_t>(row.size));
            EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.begin() + row.bytesRead, big.begin()));
            EXPECT_TRUE(std::all_of(read.bytes.begin() + row.bytesRead, read.bytes.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

TEST(CpmDamage, AMissingSectorEndsTheReadThere) {
    const Machine& pc88 = machines[0];
    Bytes data = patternBytes(4096, 14);
    // A second file whose sectors are all there, so that the disk fits.
    Disk disk = machineDisk(pc88, {cpmEntry(0, "TWO     BLK", 0, 32, {2, 3}), cpmEntry(0, "OK         ", 0, 1, {4})}, {{2, data}});
    // Block 3 is sectors 8-15 of track side 5 (past 64 boot and 16 directory sectors): R 9-16.
    auto& sectors = disk.tracks[5].sectors;
    // R 10 is the second sector of block 3, so one sector of that block is still read before the
    // gap.
    sectors.erase(std::remove_if(sectors.begin(), sectors.end(), [](const Sector& s) { return s.r == 10; }), sectors.end());
    auto opened = open(disk);
    ASSERT_TRUE(opened->recognition.volume);
    std::vector<filesys::Entry> entries = opened->recognition.volume->list();
    ASSERT_EQ(entries.size(), 2u);
    // The list of sectors leaves out only the missing one, 15 of 16; those behind the gap are
    // still the file's.
    EXPECT_EQ(entries[0].sectors.size(), 15u);
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::partial);
    // Reading, by contrast, stops at the gap: block 2 gives 2048 bytes and R 9 another 256, though
    // R 11 to 16 are there.
    EXPECT_EQ(read.bytesRead, 2048 + 256);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 2048 + 256, read.bytes.begin()));
}

// Directories of entries that pass the entry checks but hold any counts and block numbers: every
// read keeps to its length, and a listing names each block at most as often as the entries do.
TEST(CpmDamage, AnyCountsAndBlocksReadWithinTheirLength) {
    // One machine with 8-bit pointers and one with 16-bit pointers, as the same random bytes make
    // different block numbers in each.
    for (const Machine& m : {machines[0], machines[4]}) {
        SCOPED_TRACE(m.name);
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            Lcg lcg{seed};
            std::vector<Bytes> entries;
            for (std::int32_t i = 0; i < 64; ++i) {
                Bytes entry(32);
                // Everything is random first; the lines below then bring only the checked bytes
                // into range. Byte 13 and the pointers in bytes 16 to 31 keep any value.
                for (std::uint8_t& b : entry) b = static_cast<std::uint8_t>(lcg.next());
                // About one place in four is free; the others belong to users 0 to 2.
                entry[0] = static_cast<std::uint8_t>(lcg.below(4) == 0 ? 0xE5 : lcg.below(3));
                // The high bit is set at random on top of a letter from A to C, since CP/M keeps
                // attributes in those bits of the name.
                for (std::int32_t k = 1; k < 12; ++k) entry[k] = static_cast<std::uint8_t>('A' + lcg.below(3) + (lcg.below(2) << 7));
                entry[12] = static_cast<std::uint8_t>(lcg.below(32));
                entry[14] = static_cast<std::uint8_t>(lcg.below(3));
                entry[15] = static_cast<std::uint8_t>(lcg.below(0x81));
                entries.push_back(entry);
            }
            // Forced, because random pointers leave the disk or meet in one block, and such a
            // directory does not fit by itself.
            auto opened = open(machineDisk(m, entries, {}), Options{"", m.name});
            ASSERT_TRUE(opened->recognition.volume);
            for (const filesys::Entry& entry : opened->recognition.volume->list()) {
                filesys::FileRead read = opened->recognition.volume->read(entry);
                EXPECT_LE(read.bytesRead, entry.size);
                // In these two states nothing was read, and the result is no bytes at all rather
                // than a run of zeros.
                if (read.state == filesys::ReadState::firstSectorMissing || read.state == filesys::ReadState::empty) {
                    EXPECT_TRUE(read.bytes.empty());
                } else {
                    EXPECT_EQ(read.bytes.size(), static_cast<std::size_t>(entry.size));
                }
                // Rounded up to sectors of 256 bytes, the size on both machines. A file can't list
                // more sectors than its length needs, however many pointers its entries hold.
                EXPECT_LE(entry.sectors.size(), static_cast<std::size_t>(entry.size + 255) / 256);
            }
        }
    }
}

}  // namespace
