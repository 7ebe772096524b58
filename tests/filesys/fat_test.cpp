/*
 * Checks the recognition, listing and reading of fatFileSystem against disks whose contents are
 * known beforehand. The disks come from two sources: images that mtools and mkfs.fat write once
 * per run, and Pc98Fat, which sets single FAT and directory bytes by hand to make one kind of
 * damage. Both end as a Disk, which Opened wraps in a D88 image and recognises; a test then lists
 * the volume and reads the entries found. The tool images are shared and built on first use, and a
 * test that uses them first asserts that their error text is empty, because a failed tool leaves
 * images without usable bytes.
 */
#include "fat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "d88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

// ---- Images that mtools and dosfstools wrote

struct ToolFile {
    // The folder names from the root down to the file's own folder; empty for a file in the root.
    std::vector<std::string> folder;
    std::string name;      // as the directory stores it; empty: found by its long name
    std::string longName;  // the "long name" fact expected, or empty for none
    // The content written on the host, which a read of the entry must give back unchanged.
    Bytes bytes;
};

// One image and what must be found on it. The files list grows as ImageMaker::put copies files in,
// while raw stays empty until the last tool has run and the finished image is loaded.
struct ToolImage {
    std::string label;
    Bytes raw;
    // A sector holds 128 << sizeCode bytes, so code 2 means 512 and code 3 means 1024.
    int cylinders, heads, spt, sizeCode;
    std::string variant;
    // One path for each folder, its last name being the folder itself: {"GAMES", "SAVE"} is SAVE
    // inside GAMES.
    std::vector<std::vector<std::string>> folders;
    std::vector<ToolFile> files;

    Disk disk() const { return diskFromRaw(raw, cylinders, heads, spt, sizeCode, sizeCode == 3 ? 0x20 : 0x10); }
};

struct ToolImages {
    // ImageMaker writes here through a reference, so one text gathers the failures of the whole
    // set of images.
    std::string error;  // what went wrong making them; the tests fail on it
    ToolImage pc98, hd144, hc12, dd720, dd640, msx;
};

// Gives the first executable match in PATH order, or an empty string when no folder has the tool;
// the ImageMaker constructor turns that empty string into an error.
std::string toolPath(const std::string& name) {
    // mkfs.fat lies in /usr/sbin, which an ordinary user's PATH may leave out.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The two system folders come last, so a tool found through PATH wins. With PATH unset the
    // text begins with a colon, which gives an empty first piece that the loop passes over.
    std::istringstream folders(path + ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
    }
    return "";
}

// The text must hold no single quote, since that would end the quoting. Spaces, backslashes and
// non-ASCII names pass through the shell unchanged.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// A file that cannot be opened gives empty bytes and no error of its own.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the images in a fresh folder: each file written on the host with a fixed time, then put
// in by the tools.
class ImageMaker {
public:
    explicit ImageMaker(std::string& error) : error(error) {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string;
        // afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "fat-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) error = "no temporary folder";
        folder = pattern;
        // The mtools settings that run() selects when codepage932 is set.
        std::ofstream(folder / "sjis.rc") << "default_codepage=932\n";
        for (const char* tool : {"mformat", "mcopy", "mmd", "mdel", "mattrib", "mkfs.fat"}) {
            // Appends, so that one run names all the missing tools together.
            if (toolPath(tool).empty()) error += std::string(tool) + " is not installed (scripts/setup.sh installs mtools and dosfstools); ";
        }
    }
    // The image files go with the folder, so their bytes must be loaded through image() while the
    // maker still lives.
    ~ImageMaker() { fs::remove_all(folder); }

    // Runs a tool on image; codepage932 makes mtools write names in Shift_JIS.
    void run(const std::string& tool, const std::string& arguments, bool codepage932 = false) {
        // After the first failure later commands are skipped, so the message points at the cause
        // and not at what followed from it.
        if (!error.empty()) return;
        const std::string rc = codepage932 ? (folder / "sjis.rc").string() : "/dev/null";
        // The cd lets the arguments name images and host files without a path. TZ=UTC matches the
        // zone in which host() dates its files; with another zone the stored times would not be
        // the ones the tests expect.
        const std::string command = "cd " + shellQuoted(folder.string()) + " && TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=" + rc + " " +
                                    shellQuoted(toolPath(tool)) + " " + arguments + " >/dev/null 2>&1";
        // The tool's own output is discarded, so its name and arguments are what a failed test can
        // show.
        if (std::system(command.c_str()) != 0) error += "failed: " + tool + " " + arguments + "; ";
    }
    // A host file of the given bytes, dated 2001-02-03 04:05:06 UTC.
    void host(const std::string& name, const Bytes& bytes) {
        if (!error.empty()) return;
        // The temporary stream is closed at the end of this statement. Setting the date must come
        // after that, or the last write would replace it.
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // FAT keeps seconds in steps of two, so the even 06 survives the trip into the directory
        // and back; an odd second would not.
        const std::string command = "TZ=UTC touch -d '2001-02-03 04:05:06' " + shellQuoted((folder / name).string());
        if (std::system(command.c_str()) != 0) error += "touch failed; ";
    }
    // Copies a host file into the image (folder: "" or "GAMES/SAVE") and says what to expect.
    void put(ToolImage& image, const std::string& img, const std::string& hostName, const Bytes& bytes, std::vector<std::string> path,
             std::string stored, std::string longName = "", bool codepage932 = false) {
        host(hostName, bytes);
        // Builds the mtools target: no folders give "::", and {"GAMES", "SAVE"} gives
        // "::GAMES/SAVE/". The folders must already have been made with mmd.
        std::string target = "::";
        for (const std::string& part : path) target += part + "/";
        // The -m option keeps the host file's modification time, which the tests compare with the
        // directory entry.
        run("mcopy", "-m -i " + img + " " + shellQuoted(hostName) + " " + shellQuoted(target), codepage932);
        image.files.push_back({std::move(path), std::move(stored), std::move(longName), bytes});
    }
    // Call this after the last tool has changed the image, because it takes a copy of the file as
    // it is now. After an error it gives empty bytes.
    Bytes image(const std::string& img) { return error.empty() ? readFile(folder / img) : Bytes{}; }
    fs::path folder;

private:
    // Refers to the error text of the ToolImages being built, which must outlive the maker;
    // makeToolImages declares the images first for that reason.
    std::string& error;
};

// Replaces the 8-byte base of the root entry stored as from with to (for a name mtools cannot write).
void renameEntry(Bytes& raw, std::string_view from, std::string_view to) {
    // Looks for the full 11 stored bytes, name and extension, and overwrites the first 8, so the
    // extension stays. If the name is absent, as in the empty image after a tool error, nothing is
    // changed.
    auto at = std::search(raw.begin(), raw.end(), from.begin(), from.end());
    if (at != raw.end()) std::copy(to.begin(), to.end(), at);
}

// The order of the commands decides which clusters a file gets, so moving, adding or removing a
// copy can undo the fragmentation that a later test asserts.
ToolImages makeToolImages() {
    ToolImages images;
    ImageMaker make(images.error);

    // PC-98 2HD as NEC's DOS lays it out: 1024-byte sectors, one a cluster, 192 root entries.
    ToolImage& pc98 = images.pc98;
    pc98 = {"PC-98 2HD", {}, 77, 2, 8, 3, "PC-98 2HD", {{"GAMES"}, {"GAMES", "SAVE"}}, {}};
    // Size code 3 gives 1024-byte sectors, and 6 root sectors hold 6 * 1024 / 32 = 192 entries.
    // The options -c 1 and -L 2 set one sector a cluster and two sectors a FAT.
    make.run("mformat", "-C -i pc98.img -t 77 -h 2 -s 8 -S 3 -m 0xFE -c 1 -r 6 -L 2 ::");
    make.run("mmd", "-i pc98.img ::GAMES ::GAMES/SAVE");
    make.put(pc98, "pc98.img", "A.BIN", patternBytes(2500, 1), {}, "A.BIN");
    // B.BIN is copied without put() because it is deleted again below and so must not be among the
    // expected files. Its 2048 bytes take exactly two clusters.
    make.host("B.BIN", patternBytes(2048, 2));
    make.run("mcopy", "-m -i pc98.img B.BIN ::");
    // C.BIN sits right behind B.BIN, so that deleting B leaves a hole with used clusters on both
    // sides.
    make.put(pc98, "pc98.img", "C.BIN", patternBytes(700, 3), {}, "C.BIN");
    make.run("mdel", "-i pc98.img ::B.BIN");
    // Into B's two clusters, then on past C: a fragmented chain.
    make.put(pc98, "pc98.img", "FRAG.BIN", patternBytes(5000, 4), {}, "FRAG.BIN");
    // A file of no bytes, which needs no cluster and must read as empty.
    make.put(pc98, "pc98.img", "EMPTY.TXT", {}, {"GAMES"}, "EMPTY.TXT");
    // 3072 bytes fill three clusters exactly, which would show a rounding that adds a sector too
    // many.
    make.put(pc98, "pc98.img", "EXACT.DAT", patternBytes(3072, 5), {"GAMES", "SAVE"}, "EXACT.DAT");
    // The name does not fit 8.3, so mcopy stores the alias ALONGF~1.TXT and keeps the full name in
    // long name entries.
    make.put(pc98, "pc98.img", "A long file name.txt", patternBytes(40, 6), {"GAMES"}, "ALONGF~1.TXT", "A long file name.txt");
    // Half-width katakana, which mtools writes in code page 932 as it stands.
    make.put(pc98, "pc98.img", "ﾃｽﾄ.TXT", patternBytes(300, 7), {}, "\xC3\xBD\xC4.TXT", "", true);
    // The expected name is already the double-byte one that renameEntry stores further down; until
    // then the directory says SJIS.TXT.
    make.put(pc98, "pc98.img", "SJIS.TXT", patternBytes(1500, 8), {}, "\x95\x5C\x8E\xA6.TXT");
    // Adds three bits to the archive bit that the copy has set; the attributes test expects the
    // four names together.
    make.run("mattrib", "-i pc98.img +r +h +s ::A.BIN");
    pc98.raw = make.image("pc98.img");
    // mtools cuts double-byte names, so this one is stored by hand: 表示, whose trail byte is '\'.
    renameEntry(pc98.raw, "SJIS    TXT", "\x95\x5C\x8E\xA6    ");

    ToolImage& hd = images.hd144;
    hd = {"1.44 MB", {}, 80, 2, 18, 2, "1.44 MB", {{"DOCS"}}, {}};
    make.run("mformat", "-C -i hd.img -f 1440 ::");
    make.run("mmd", "-i hd.img ::DOCS");
    make.put(hd, "hd.img", "ONE.TXT", patternBytes(512, 11), {"DOCS"}, "ONE.TXT");
    // The listing gives non-ASCII long names as escaped UTF-8 bytes, so the doubled backslashes
    // here stand for literal text: \xE6\x97\xA5 is one character. The short name keeps an
    // underscore for each character that the code page lacks.
    make.put(hd, "hd.img", "日本.txt", patternBytes(10, 12), {}, "__.TXT", "\\xE6\\x97\\xA5\\xE6\\x9C\\xAC.txt");
    make.put(hd, "hd.img", "ZERO", {}, {}, "ZERO");
    hd.raw = make.image("hd.img");

    ToolImage& hc = images.hc12;
    hc = {"2HC 1.2 MB", {}, 80, 2, 15, 2, "2HC 1.2 MB", {{"A"}, {"A", "B"}}, {}};
    make.run("mformat", "-C -i hc.img -f 1200 ::");
    make.run("mmd", "-i hc.img ::A ::A/B");
    make.put(hc, "hc.img", "DEEP.TXT", patternBytes(7000, 51), {"A", "B"}, "DEEP.TXT");
    hc.raw = make.image("hc.img");

    // dosfstools' 720 KB disk, fragmented as the PC-98 one.
    ToolImage& dd = images.dd720;
    dd = {"2DD 720 KB (mkfs.fat)", {}, 80, 2, 9, 2, "2DD 720 KB", {{"SUB"}}, {}};
    // mkfs.fat counts in blocks of 1024 bytes: 720 * 1024 equals 80 * 2 * 9 * 512.
    make.run("mkfs.fat", "-C dd.img 720");
    make.put(dd, "dd.img", "F1", patternBytes(3000, 21), {}, "F1");
    // Like B.BIN, F2 is made to be deleted: its 3000 bytes free three clusters of 1024 in front of
    // F3.
    make.host("F2", patternBytes(3000, 22));
    make.run("mcopy", "-m -i dd.img F2 ::");
    make.put(dd, "dd.img", "F3", patternBytes(100, 23), {}, "F3");
    make.run("mdel", "-i dd.img ::F2");
    // 9000 bytes need nine clusters, so the file fills the three of F2 and goes on behind F3.
    make.put(dd, "dd.img", "F4", patternBytes(9000, 24), {}, "F4");
    // Made after F4, so that the folder does not take a cluster of the hole first.
    make.run("mmd", "-i dd.img ::SUB");
    make.put(dd, "dd.img", "IN.SUB", patternBytes(1024, 25), {"SUB"}, "IN.SUB");
    dd.raw = make.image("dd.img");

    ToolImage& dd640 = images.dd640;
    dd640 = {"2DD 640 KB", {}, 80, 2, 8, 2, "2DD 640 KB", {}, {}};
    make.run("mformat", "-C -i dd640.img -t 80 -h 2 -s 8 ::");
    make.put(dd640, "dd640.img", "GAME.COM", patternBytes(4096, 31), {}, "GAME.COM");
    dd640.raw = make.image("dd640.img");

    // MSX-DOS's boot sector: its jump to itself and its name; mformat writes the BPB into it.
    ToolImage& msx = images.msx;
    msx = {"MSX-DOS", {}, 80, 2, 9, 2, "MSX-DOS", {}, {}};
    Bytes boot(512, 0);
    // Three jump bytes and an 8-byte name make 11 bytes, so the text ends just where the BPB
    // begins.
    const std::string_view head = "\xEB\xFE\x90MSX_03  ";
    std::copy(head.begin(), head.end(), boot.begin());
    const std::string_view system = "MSXDOS  SYS";
    // Offset 0x60 lies beyond the BPB fields, so mformat's changes leave the system file's name
    // alone. This disk has the same shape as dd720, so the shape alone cannot give its variant.
    std::copy(system.begin(), system.end(), boot.begin() + 0x60);
    make.host("msxboot.bin", boot);
    make.run("mformat", "-C -i msx.img -f 720 -B msxboot.bin ::");
    make.put(msx, "msx.img", "AUTOEXEC.BAS", patternBytes(1200, 41), {}, "AUTOEXEC.BAS");
    msx.raw = make.image("msx.img");
    return images;
}

// A local static, so the tools run once, on the first call, and later tests share the result. It
// is const: a test that wants to change an image copies it first.
const ToolImages& toolImages() {
    static const ToolImages images = makeToolImages();
    return images;
}

// ---- Opening disks

struct Opened {
    // Declared first and so destroyed last: the buffer outlives the image, the sectors and the
    // volume made from it.
    Bytes bytes;
    d88::D88Image image;
    std::unique_ptr<DiskSectors> sectors;
    filesys::Recognition recognition;

    // Goes from Disk to recognition in one step. A disk that does not fit still gives a usable
    // object, but its recognition.volume is null, so check the score before reading.
    explicit Opened(const Disk& disk) : bytes(buildImage({disk})) {
        EXPECT_TRUE(image.openBytes(bytes.data(), bytes.size()));
        sectors = std::make_unique<DiskSectors>(image, 0);
        recognition = fatFileSystem.recognise(*sectors, filesys::Options{});
    }
    // Without a volume the list is empty, which lets the random-bytes test loop over disks that no
    // longer fit.
    std::vector<filesys::Entry> list() { return recognition.volume ? recognition.volume->list() : std::vector<filesys::Entry>{}; }
};

// Matches the folder path exactly, then the stored name; the long name is consulted only when name
// is empty. The pointer goes into entries, so that vector must outlive it.
const filesys::Entry* findEntry(const std::vector<filesys::Entry>& entries, const std::vector<std::string>& folder,
                                const std::string& name, const std::string& longName = "") {
    for (const filesys::Entry& entry : entries) {
        if (entry.folder != folder) continue;
        if (!name.empty() && entry.name == name) return &entry;
        for (const auto& [key, value] : entry.facts) {
            if (name.empty() && key == "long name" && value == longName) return &entry;
        }
    }
    return nullptr;
}

// An absent key gives an empty string, which is how the tests check that an entry has no such
// fact.
std::string fact(const filesys::Entry& entry, const std::string& key) {
    for (const auto& [k, value] : entry.facts) {
        if (k == key) return value;
    }
    return "";
}

// The pointers go into the shared static and stay valid until the program ends.
std::vector<const ToolImage*> allToolImages() {
    const ToolImages& images = toolImages();
    return {&images.pc98, &images.hd144, &images.hc12, &images.dd720, &images.dd640, &images.msx};
}

TEST(FatToolImages, EveryFileComesOutAsTheToolPutItIn) {
    ASSERT_EQ(toolImages().error, "");
    for (const ToolImage* tool : allToolImages()) {
        SCOPED_TRACE(tool->label);
        Opened disk(tool->disk());
        // An assertion and not an expectation, because the reads below need a volume.
        ASSERT_EQ(disk.recognition.fit.score, filesys::Fit::strong) << disk.recognition.fit.evidence;
        EXPECT_EQ(disk.recognition.fit.variant, tool->variant);
        const std::vector<filesys::Entry> entries = disk.list();
        // The count catches extra entries that the lookups by name would miss, such as . and .. or
        // the deleted B.BIN.
        EXPECT_EQ(entries.size(), tool->files.size() + tool->folders.size());
        for (const std::vector<std::string>& path : tool->folders) {
            // The folder that holds this one: for GAMES/SAVE it is {"GAMES"}, for GAMES it is the
            // root.
            const std::vector<std::string> outer(path.begin(), path.end() - 1);
            const filesys::Entry* folder = findEntry(entries, outer, path.back());
            ASSERT_NE(folder, nullptr) << path.back();
            EXPECT_TRUE(folder->directory);
            EXPECT_TRUE(folder->damage.empty());
            // Folders come before what they hold.
            for (const filesys::Entry& entry : entries) {
                // True for an entry at any depth below the folder. The size test comes first, so
                // that std::equal does not run past a shorter path.
                if (entry.folder.size() >= path.size() && std::equal(path.begin(), path.end(), entry.folder.begin())) {
                    // Both addresses lie in the same vector, so comparing them compares positions
                    // in the listing.
                    EXPECT_LT(folder, &entry) << entry.name;
                }
            }
        }
        for (const ToolFile& file : tool->files) {
            SCOPED_TRACE(file.name + file.longName);
            const filesys::Entry* entry = findEntry(entries, file.folder, file.name, file.longName);
            ASSERT_NE(entry, nullptr);
            EXPECT_FALSE(entry->directory);
            EXPECT_EQ(entry->size, static_cast<std::int64_t>(file.bytes.size()));
            EXPECT_TRUE(entry->damage.empty());
            EXPECT_EQ(fact(*entry, "long name"), file.longName);
            const std::size_t sectorSize = std::size_t{128} << tool->sizeCode;
            // Rounds up to whole sectors, not clusters: 2500 bytes of 1024 give 3523 / 1024 = 3,
            // and the 100 bytes of F3 list one sector although its cluster has two. An empty file
            // lists none.
            EXPECT_EQ(entry->sectors.size(), (file.bytes.size() + sectorSize - 1) / sectorSize);
            ASSERT_TRUE(entry->modified.has_value());
            // Packs the date into one number, 2001 * 10000 + 2 * 100 + 3, so that one comparison
            // shows all three parts; the time is packed the same way.
            EXPECT_EQ(entry->modified->year * 10000 + entry->modified->month * 100 + entry->modified->day, 20010203);
            EXPECT_EQ(entry->modified->hour * 10000 + entry->modified->minute * 100 + entry->modified->second, 40506);
            const filesys::FileRead read = disk.recognition.volume->read(*entry);
            EXPECT_EQ(read.state, file.bytes.empty() ? filesys::ReadState::empty : filesys::ReadState::whole);
            EXPECT_EQ(read.bytesRead, static_cast<std::int64_t>(file.bytes.size()));
            EXPECT_TRUE(read.bytes == file.bytes);
        }
    }
}

TEST(FatToolImages, AttributesAreFactsAndAFolderHoldsNoSize) {
    ASSERT_EQ(toolImages().error, "");
    Opened disk(toolImages().pc98.disk());
    const std::vector<filesys::Entry> entries = disk.list();
    const filesys::Entry* marked = findEntry(entries, {}, "A.BIN");
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(fact(*marked, "attributes"), "read-only hidden system archive");
    const filesys::Entry* plain = findEntry(entries, {}, "C.BIN");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(fact(*plain, "attributes"), "archive");
    const filesys::Entry* folder = findEntry(entries, {"GAMES"}, "SAVE");
    ASSERT_NE(folder, nullptr);
    // The directory bit shows as entry.directory and not as an attribute name.
    EXPECT_EQ(fact(*folder, "attributes"), "");
    EXPECT_EQ(folder->size, 0);
    EXPECT_EQ(folder->sectors.size(), 1u);  // one cluster of one sector
    EXPECT_EQ(disk.recognition.volume->read(*folder).state, filesys::ReadState::empty);
}

// The chain of a cluster by the FAT as the test decodes it: FAT12 from the sector after the boot one.
std::vector<std::uint32_t> chainOf(const Bytes& raw, std::size_t sectorSize, std::uint32_t start) {
    std::vector<std::uint32_t> chain;
    // Values below 2 name no data cluster and values from 0xFF8 end a chain. The limit of 100
    // makes a looping chain end too.
    for (std::uint32_t cluster = start; cluster >= 2 && cluster < 0xFF8 && chain.size() < 100;) {
        chain.push_back(cluster);
        // Two 12-bit values share three bytes. Cluster 4 starts at byte 6 and takes the low 12
        // bits of the pair; cluster 5 starts at byte 7 and takes the high 12. The added sector
        // size skips the boot sector.
        const std::size_t at = sectorSize + cluster * 3 / 2;
        const std::uint32_t pair = raw[at] | raw[at + 1] << 8;
        cluster = cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
    }
    return chain;
}

TEST(FatToolImages, AFragmentedFileIsReadAlongItsChainAndListsItsSectorsInFileOrder) {
    ASSERT_EQ(toolImages().error, "");
    struct Case {
        const ToolImage* tool;
        std::string name;
        // The first data sector counted from the start of the disk, and the sectors a cluster
        // holds. For the PC-98 disk it is 1 boot sector + 2 * 2 FAT sectors + 6 root sectors = 11.
        std::uint32_t dataStart, clusterSectors;
    };
    const Case cases[] = {{&toolImages().pc98, "FRAG.BIN", 11, 1}, {&toolImages().dd720, "F4", 14, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool->label);
        Opened disk(c.tool->disk());
        const std::vector<filesys::Entry> entries = disk.list();
        const filesys::Entry* entry = findEntry(entries, {}, c.name);
        ASSERT_NE(entry, nullptr);
        const std::size_t sectorSize = std::size_t{128} << c.tool->sizeCode;
        const std::vector<std::uint32_t> chain = chainOf(c.tool->raw, sectorSize, entry->start);
        bool fragmented = false;
        for (std::size_t i = 1; i < chain.size(); ++i) fragmented = fragmented || chain[i] != chain[i - 1] + 1;
        // Without a break in the chain, reading straight on would pass as well, and the test would
        // prove nothing.
        ASSERT_TRUE(fragmented);
        std::vector<std::pair<int, int>> expected;  // track, position of each sector in file order
        for (std::uint32_t cluster : chain) {
            for (std::uint32_t i = 0; i < c.clusterSectors; ++i) {
                // Cluster numbers begin at 2. On the PC-98 disk cluster 7 is sector 11 + 5 = 16,
                // which with 8 sectors a track is track 2, position 0; tracks count both sides.
                const std::uint32_t linear = c.dataStart + (cluster - 2) * c.clusterSectors + i;
                expected.emplace_back(static_cast<int>(linear / static_cast<std::uint32_t>(c.tool->spt)), static_cast<int>(linear % static_cast<std::uint32_t>(c.tool->spt)));
            }
        }
        // A chain counts whole clusters while an entry lists the sectors its size needs, so unused
        // sectors at the end of the last cluster are cut before comparing.
        expected.resize(entry->sectors.size());
        std::vector<std::pair<int, int>> listed;
        for (const SectorPlace& place : entry->sectors) listed.emplace_back(place.track, place.position);
        EXPECT_EQ(listed, expected);
    }
}

TEST(FatToolImages, WithoutAUsableBpbThePc98DiskIsReadByTheMediaByte) {
    ASSERT_EQ(toolImages().error, "");
    // Each change touches the boot sector alone, so the FATs and the root stay as mtools wrote
    // them. Bytes 11 and 12 hold the sector size, low byte first: 00 02 is 512, which contradicts
    // the disk's 1024. Byte 21 is the media byte, which no longer agrees with the FE in the FAT.
    const std::pair<const char*, void (*)(Bytes&)> cases[] = {
        {"zeroed boot sector", [](Bytes& raw) { std::fill(raw.begin(), raw.begin() + 1024, 0); }},
        {"BPB of another media byte", [](Bytes& raw) { raw[21] = 0xF9; }},
        {"BPB of 512-byte sectors", [](Bytes& raw) { raw[11] = 0x00, raw[12] = 0x02; }},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        // A copy, because the shared images must stay unchanged for the other tests.
        ToolImage bare = toolImages().pc98;
        spoil(bare.raw);
        Opened disk(bare.disk());
        // The same disk scores strong with its BPB; without a usable one the variant and the files
        // are still found, at a lower score.
        EXPECT_EQ(disk.recognition.fit.score, filesys::Fit::plain);
        EXPECT_EQ(disk.recognition.fit.variant, "PC-98 2HD");
        const std::vector<filesys::Entry> entries = disk.list();
        EXPECT_EQ(entries.size(), bare.files.size() + bare.folders.size());
        for (const ToolFile& file : bare.files) {
            const filesys::Entry* entry = findEntry(entries, file.folder, file.name, file.longName);
            ASSERT_NE(entry, nullptr) << file.name;
            EXPECT_TRUE(disk.recognition.volume->read(*entry).bytes == file.bytes) << file.name;
        }
    }
}

// ---- Disks built here, one feature a fixture

// A PC-98 2HD disk of 77 x 2 x 8 x 1024: reserved 1, two FATs of 2 sectors, 6 root sectors, data
// from sector 11, clusters of one sector. With the NEC boot sector, or with a zeroed one.
struct Pc98Fat {
    // The root follows the boot sector and two FATs of two sectors, 1 + 4 = 5, and the data
    // follows six root sectors, 5 + 6 = 11.
    static constexpr std::size_t sector = 1024, rootStart = 5, dataStart = 11;
    // 1232 sectors, of which 1221 are data, so valid clusters run from 2 to 1222.
    Bytes raw = Bytes(77 * 2 * 8 * sector, 0);

    explicit Pc98Fat(bool bpb) {
        if (bpb) {
            // Numbers have the low byte first: 00 04 is 1024 bytes a sector, C0 00 is 192 root
            // entries and D0 04 is 1232 sectors, which is 77 * 2 * 8. They must agree with the
            // constants above and with disk().
            const Bytes boot = {0xEB, 0x1C, 0x90, 'N', 'E', 'C', ' ', '2', '.', '0', '0', 0x00, 0x04, 0x01, 0x01, 0x00,
                                0x02, 0xC0, 0x00, 0xD0, 0x04, 0xFE, 0x02, 0x00, 0x08, 0x00, 0x02, 0x00};
            std::copy(boot.begin(), boot.end(), raw.begin());
        }
        // The FAT copies begin at sectors 1 and 3. The bytes FE FF FF make FAT[0] = FFE, with the
        // media byte in its low part, and FAT[1] = FFF.
        for (std::size_t copy : {1u, 3u}) {
            raw[copy * sector] = 0xFE;
            raw[copy * sector + 1] = 0xFF;
            raw[copy * sector + 2] = 0xFF;
        }
    }
    void link(std::uint32_t cluster, std::uint32_t value) {
        // Both copies get the value, since a disk whose copies differ is not recognised.
        for (std::size_t copy : {1u, 3u}) {
            std::uint8_t* at = raw.data() + copy * sector + cluster * 3 / 2;
            // A cluster shares its middle byte with a neighbour, so half of that byte is kept.
            // link(2, 3) and then link(3, 4) leave 03 40 00 in bytes 3 to 5 of the FAT.
            if (cluster % 2 == 0) {
                at[0] = static_cast<std::uint8_t>(value);
                at[1] = static_cast<std::uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
            } else {
                at[0] = static_cast<std::uint8_t>((at[0] & 0x0F) | (value << 4 & 0xF0));
                at[1] = static_cast<std::uint8_t>(value >> 4);
            }
        }
    }
    // Links the clusters in order, the last one ending the chain.
    void chain(std::initializer_list<std::uint32_t> clusters) {
        // chain({2, 3, 4}) writes 3 into FAT[2], 4 into FAT[3] and the end mark into FAT[4]. The
        // list must hold at least one cluster, since the last one is written without a check.
        const std::uint32_t* c = clusters.begin();
        for (; c + 1 < clusters.end(); ++c) link(c[0], c[1]);
        link(*c, 0xFFF);
    }
    // Points at the bytes of cluster n, which must be at least 2; cluster 2 is sector 11.
    std::uint8_t* cluster(std::uint32_t n) { return raw.data() + (dataStart + n - 2) * sector; }
    // Slot of the root (inCluster 0) or of a folder's cluster.
    void entry(std::uint32_t inCluster, int slot, std::string_view name11, std::uint8_t attribute, std::uint16_t start, std::uint32_t size) {
        // Slots are 32 bytes, so a folder's cluster has room for 32 of them. name11 must be
        // exactly 11 characters, padded with spaces and without a dot, because it is copied as it
        // stands.
        std::uint8_t* e = (inCluster == 0 ? raw.data() + rootStart * sector : cluster(inCluster)) + slot * 32;
        std::copy(name11.begin(), name11.end(), e);
        e[11] = attribute;
        e[0x16] = 0x00, e[0x17] = 0x60;  // 12:00:00
        // 0x1A21 packs the years since 1980, the month and the day: 13 << 9 | 1 << 5 | 1.
        e[0x18] = 0x21, e[0x19] = 0x1A;  // 1993-01-01
        e[0x1A] = static_cast<std::uint8_t>(start), e[0x1B] = static_cast<std::uint8_t>(start >> 8);
        // The low byte comes first: a size of 700 is stored as BC 02 00 00.
        for (int i = 0; i < 4; ++i) e[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    // Takes slots 0 and 1, so a folder's own entries start at slot 2. A parent of 0 means the
    // root.
    void folderLinks(std::uint32_t n, std::uint16_t parent) {
        entry(n, 0, ".          ", 0x10, static_cast<std::uint16_t>(n), 0);
        entry(n, 1, "..         ", 0x10, parent, 0);
    }
    // One run of pattern across neighbouring clusters, so byte 0 of the second cluster is byte
    // 1024 of the pattern. The tests compute the expected contents from that.
    void fillData(std::uint32_t first, std::uint32_t count, std::uint8_t seed) {
        const Bytes bytes = patternBytes(count * sector, seed);
        std::copy(bytes.begin(), bytes.end(), cluster(first));
    }
    Disk disk() const { return diskFromRaw(raw, 77, 2, 8, 3, 0x20); }
};

TEST(FatBuiltDisks, EachDamagedChainGivesAPartialFileWithItsNote) {
    struct Case {
        const char* what;
        void (*chain)(Pc98Fat&);
        std::uint16_t start;
        std::uint32_t size;
        // The single note expected on the entry; empty means that the entry must carry none.
        std::string damage;
        filesys::ReadState state;
        std::int64_t bytesRead;
        bool dropSector3 = false;
    };
    // The bytes read are the whole clusters reached before the fault. The loop 2, 3, 4, 3 gives
    // three, 3072 bytes. The value F00 is 3840, past the last cluster 1222, so clusters 2 and 3
    // count. A free or bad cluster 3 is not read itself, so 1024 bytes remain.
    const Case cases[] = {
        {"loop", [](Pc98Fat& f) { f.link(2, 3), f.link(3, 4), f.link(4, 3); }, 2, 5000, "chain loops at cluster 3", filesys::ReadState::partial, 3072},
        {"leaves the disk", [](Pc98Fat& f) { f.link(2, 3), f.link(3, 0xF00); }, 2, 5000, "cluster 3840 is outside the disk", filesys::ReadState::partial, 2048},
        {"into a free cluster", [](Pc98Fat& f) { f.link(2, 3); }, 2, 5000, "chain runs into free cluster 3", filesys::ReadState::partial, 1024},
        {"into a bad cluster", [](Pc98Fat& f) { f.link(2, 3), f.link(3, 0xFF7); }, 2, 5000, "chain runs into bad cluster 3", filesys::ReadState::partial, 1024},
        {"size larger than chain", [](Pc98Fat& f) { f.chain({2, 3}); }, 2, 5000, "size larger than its chain", filesys::ReadState::partial, 2048},
        {"size past the disk", [](Pc98Fat& f) { f.chain({2}); }, 2, 0xFFFFFFFF, "size larger than its chain", filesys::ReadState::partial, 1024},
        {"entry pointing outside", [](Pc98Fat& f) { f.chain({2}); }, 4000, 100, "first cluster 4000 is outside the disk", filesys::ReadState::firstSectorMissing, 0},
        {"entry pointing at the reserved cluster 1", [](Pc98Fat& f) { f.chain({2}); }, 1, 100, "first cluster 1 is outside the disk", filesys::ReadState::firstSectorMissing, 0},
        {"a sector the disk lacks", [](Pc98Fat& f) { f.chain({2, 3, 4}); }, 2, 3000, "", filesys::ReadState::partial, 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pc98Fat fat(true);
        fat.fillData(2, 4, 9);
        c.chain(fat);
        fat.entry(0, 0, "GAME    DAT", 0x20, c.start, c.size);
        Disk disk = fat.disk();
        // Linear 12 with 8 sectors a track is track 1, position 4. The chain stays whole, so the
        // listing notes no damage and only the read shows the gap.
        if (c.dropSector3) disk.tracks[1].sectors.erase(disk.tracks[1].sectors.begin() + 4);  // cluster 3: linear 12 = C0 H1 R5
        Opened opened(disk);
        // A damaged chain lowers the score from strong to plain; a missing data sector does not.
        ASSERT_EQ(opened.recognition.fit.score, c.dropSector3 ? filesys::Fit::strong : filesys::Fit::plain) << opened.recognition.fit.evidence;
        const std::vector<filesys::Entry> entries = opened.list();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].damage, c.damage.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.damage});
        const filesys::FileRead read = opened.recognition.volume->read(entries[0]);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.bytesRead, c.bytesRead);
        if (c.state == filesys::ReadState::partial) {
            const Bytes data = patternBytes(4 * 1024, 9);
            // The buffer has the file's size, but no more than the data area of 1221 sectors. That
            // limit matters for the row whose size is 0xFFFFFFFF.
            const std::size_t length = std::min<std::size_t>(c.size, (1232 - 11) * 1024);
            ASSERT_EQ(read.bytes.size(), length);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.bytesRead, read.bytes.begin()));
            // The read stops at the first gap. In the missing sector's row cluster 4 is present on
            // the disk, yet its part of the file must still be zero.
            EXPECT_TRUE(std::all_of(read.bytes.begin() + c.bytesRead, read.bytes.end(), [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_TRUE(read.bytes.empty());
        }
    }
}

TEST(FatBuiltDisks, FoldersThatLoopOrHoldNoLinksAreDamageAndTheListingEnds) {
    Pc98Fat fat(true);
    fat.entry(0, 0, "TOP        ", 0x10, 2, 0);
    fat.chain({2});
    fat.folderLinks(2, 0);
    // Cluster 2 is already open on the way down, so BACK is listed with a note and not entered;
    // otherwise the listing would not end.
    fat.entry(2, 2, "BACK       ", 0x10, 2, 0);  // the folder itself again
    fat.entry(2, 3, "INNER      ", 0x10, 3, 0);
    // The cluster is still read once before the loop is noticed, so INNER carries a note and its
    // entry UP is listed.
    fat.link(3, 3);  // a chain that loops on itself
    fat.folderLinks(3, 2);
    fat.entry(3, 2, "UP         ", 0x10, 0, 0);  // cluster 0: no folder's chain
    fat.entry(0, 1, "NODOTS     ", 0x10, 4, 0);
    fat.chain({4});
    // Slot 0 holds a file where the . link belongs, so the folder is noted and FILE.TXT must not
    // be listed.
    fat.entry(4, 0, "FILE    TXT", 0x20, 0, 0);
    fat.entry(0, 2, "JUNK       ", 0x10, 5, 0);
    fat.chain({5});
    fat.folderLinks(5, 0);
    fat.entry(5, 2, "OK      TXT", 0x20, 0, 0);
    fat.entry(5, 3, "BAD\x01    TXT", 0x20, 0, 0);  // a control byte: nothing from here on is trusted
    // A valid entry, but behind the bad one, so it must be absent from the listing while OK.TXT in
    // front of it stays.
    fat.entry(5, 4, "LATE    TXT", 0x20, 0, 0);
    Opened disk(fat.disk());
    EXPECT_EQ(disk.recognition.fit.score, filesys::Fit::plain);
    const std::vector<filesys::Entry> entries = disk.list();
    struct Expected {
        std::vector<std::string> folder;
        std::string name;
        std::vector<std::string> damage;
    };
    // The order matters as well: a folder's contents come directly after it, before the next entry
    // of its parent.
    const std::vector<Expected> expected = {
        {{}, "TOP", {}},
        {{"TOP"}, "BACK", {"folder loops back to cluster 2"}},
        {{"TOP"}, "INNER", {"chain loops at cluster 3"}},
        {{"TOP", "INNER"}, "UP", {"first cluster 0 is outside the disk"}},
        {{}, "NODOTS", {"folder does not begin with . and .."}},
        {{}, "JUNK", {"folder holds an entry that is not a directory entry"}},
        {{"JUNK"}, "OK.TXT", {}},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].folder, expected[i].folder) << i;
        EXPECT_EQ(entries[i].name, expected[i].name) << i;
        EXPECT_EQ(entries[i].directory, expected[i].name != "OK.TXT") << i;
        EXPECT_EQ(entries[i].damage, expected[i].damage) << i;
    }
}

TEST(FatBuiltDisks, NamesDatesAndLongNamesAsTheDirectoryHoldsThem) {
    Pc98Fat fat(false);  // no BPB: the layout from FAT[0] = FE and the 1024-byte sectors
    fat.fillData(2, 3, 3);
    fat.chain({2});
    fat.chain({3});
    fat.chain({4});
    // E5 as a first byte marks a deleted entry, so a name that begins with it is stored with 05.
    // The literal is split because \x40 would otherwise take the A as another hex digit.
    fat.entry(0, 0, "\x05\x40" "A     TXT", 0x00, 2, 10);  // a name whose first byte is E5
    // The long name "Ab\u00e9\U0001F600" in one part, then its short entry.
    std::uint8_t* part = fat.raw.data() + Pc98Fat::rootStart * Pc98Fat::sector + 32;
    // A part holds 13 UTF-16 units: here D83D DE00 is the pair for U+1F600, 0 ends the name and
    // FFFF fills the rest.
    const std::uint16_t units[13] = {'A', 'b', 0xE9, 0xD83D, 0xDE00, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // The units lie in three groups, around the attribute, the checksum and the cluster field of
    // an ordinary entry.
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Part number 1, with bit 0x40 marking the last part of the name; attribute 0F then marks the
    // slot as a long name part.
    part[0] = 0x41;
    part[11] = 0x0F;
    for (int i = 0; i < 13; ++i) part[offsets[i]] = static_cast<std::uint8_t>(units[i]), part[offsets[i] + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    fat.entry(0, 2, "ABE~1      ", 0x00, 3, 20);
    std::uint8_t sum = 0;
    // Rotates the sum right by one bit and adds the next byte of the short name. It reads slot 2,
    // so the short entry has to be written before this.
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + part[32 + i]);
    part[13] = sum;
    // A part whose checksum is another entry's gives no long name.
    std::uint8_t* stray = part + 64;
    // Slot 3 now carries the checksum of ABE~1 but stands in front of OTHER.BIN.
    std::copy(part, part + 32, stray);
    fat.entry(0, 4, "OTHER   BIN", 0x01, 4, 30);
    fat.entry(0, 5, "LABEL      ", 0x08, 0, 0);  // the volume label: no entry
    fat.entry(0, 6, "GONE    TXT", 0x00, 0, 0);
    fat.raw[Pc98Fat::rootStart * Pc98Fat::sector + 6 * 32] = 0xE5;  // deleted
    fat.entry(0, 7, "NODATE     ", 0x00, 0, 0);
    // Clears the date and leaves the time at 12:00, so a time without a date must give no modified
    // value.
    fat.raw[Pc98Fat::rootStart * Pc98Fat::sector + 7 * 32 + 0x18] = 0;
    fat.raw[Pc98Fat::rootStart * Pc98Fat::sector + 7 * 32 + 0x19] = 0;
    fat.entry(0, 9, "AFTEREND   ", 0x00, 0, 0);  // past the end mark of slot 8

    Opened disk(fat.disk());
    EXPECT_EQ(disk.recognition.fit.score, filesys::Fit::plain);
    EXPECT_EQ(disk.recognition.fit.variant, "PC-98 2HD");
    const std::vector<filesys::Entry> entries = disk.list();
    // Slots 0, 2, 4 and 7: the long name parts, the label, the deleted entry and what follows the
    // end mark are not counted.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "\xE5\x40" "A.TXT");
    EXPECT_EQ(entries[1].name, "ABE~1");
    // The listing turns the UTF-16 units into UTF-8 and writes the non-ASCII bytes as escaped
    // text: é is C3 A9, and the surrogate pair becomes the four bytes F0 9F 98 80.
    EXPECT_EQ(fact(entries[1], "long name"), "Ab\\xC3\\xA9\\xF0\\x9F\\x98\\x80");
    EXPECT_EQ(entries[2].name, "OTHER.BIN");
    EXPECT_EQ(fact(entries[2], "long name"), "");
    EXPECT_EQ(fact(entries[2], "attributes"), "read-only");
    EXPECT_EQ(entries[3].name, "NODATE");
    EXPECT_FALSE(entries[3].modified.has_value());
    ASSERT_TRUE(entries[0].modified.has_value());
    const filesys::DateTime when = *entries[0].modified;
    EXPECT_EQ(std::vector<int>({when.year, when.month, when.day, when.hour, when.minute, when.second}), std::vector<int>({1993, 1, 1, 12, 0, 0}));
    const filesys::FileRead read = disk.recognition.volume->read(entries[1]);
    const Bytes data = patternBytes(3 * 1024, 3);
    // The file starts at cluster 3, the second filled one, so its 20 bytes are bytes 1024 to 1043
    // of the pattern.
    EXPECT_TRUE(read.bytes == Bytes(data.begin() + 1024, data.begin() + 1044));
}

// ---- Recognition

Disk randomDisk(int cylinders, int spt, int sizeCode, std::uint32_t seed) {
    // The seed fixes the bytes, so a failing row can be repeated.
    Lcg lcg{seed};
    Bytes raw(static_cast<std::size_t>(cylinders) * 2 * spt * (128u << sizeCode));
    for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(lcg.next());
    return diskFromRaw(raw, cylinders, 2, spt, sizeCode, 0);
}

Disk filledDisk(int cylinders, int spt, int sizeCode, std::uint8_t value) {
    return diskFromRaw(Bytes(static_cast<std::size_t>(cylinders) * 2 * spt * (128u << sizeCode), value), cylinders, 2, spt, sizeCode, 0);
}

TEST(FatRecognition, OnlyWhatFat12WritesFits) {
    ASSERT_EQ(toolImages().error, "");
    struct Row {
        std::string what;
        Disk disk;
        // The exact score expected; 0 means that the disk must not be taken for FAT.
        std::int32_t score;
    };
    std::vector<Row> rows;
    for (const ToolImage* tool : allToolImages()) rows.push_back({tool->label, tool->disk(), filesys::Fit::strong});

    Pc98Fat empty(false);
    rows.push_back({"no BPB, empty directory", empty.disk(), filesys::Fit::weak});
    Pc98Fat emptyBpb(true);
    rows.push_back({"BPB, empty directory", emptyBpb.disk(), filesys::Fit::strong});
    Pc98Fat damagedNoBpb(false);
    // The only file loops on its one cluster, so nothing reads well and the score stays at that of
    // an empty directory.
    damagedNoBpb.link(2, 2);
    damagedNoBpb.entry(0, 0, "LOOP       ", 0, 2, 3000);
    rows.push_back({"no BPB, a file whose chain loops", damagedNoBpb.disk(), filesys::Fit::weak});
    Pc98Fat crossed(true);
    crossed.chain({2, 3});
    crossed.entry(0, 0, "ONE        ", 0, 2, 2048);
    // Starts at cluster 3, which already belongs to ONE. Both chains end properly, so it is the
    // sharing that costs the strong score.
    crossed.entry(0, 1, "TWO        ", 0, 3, 1024);
    rows.push_back({"BPB, two files sharing a cluster", crossed.disk(), filesys::Fit::plain});
    Pc98Fat illegal(true);
    // No entry uses cluster 5, so this shows that the FAT is judged as a whole and not only along
    // the files' chains.
    illegal.link(5, 0xF00);
    rows.push_back({"BPB, an illegal FAT value", illegal.disk(), filesys::Fit::plain});

    Disk noRoot = emptyBpb.disk();
    noRoot.tracks[0].sectors.erase(noRoot.tracks[0].sectors.begin() + 5);  // linear 5, the root's first
    rows.push_back({"BPB, the root's first sector missing", noRoot, 0});
    Pc98Fat copies(true);
    // Changes the second copy alone, which is enough to refuse the disk even with a good BPB.
    copies.raw[3 * 1024 + 10] = 0x12;
    rows.push_back({"FAT copies differ", copies.disk(), 0});
    Pc98Fat noFf(false);
    // Byte 2 holds the upper eight bits of FAT[1], which becomes 00F. Both copies are changed, so
    // the row does not fail for differing copies instead.
    noFf.raw[1024 + 2] = noFf.raw[3 * 1024 + 2] = 0x00;
    rows.push_back({"FAT[1] not FFF", noFf.disk(), 0});
    Pc98Fat garbage(true);
    garbage.entry(0, 0, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 0x00, 2, 10);
    rows.push_back({"root entry of control bytes", garbage.disk(), 0});
    Pc98Fat attribute(true);
    attribute.entry(0, 0, "GAME    BIN", 0xC0, 0, 0);
    rows.push_back({"attribute bits DOS does not set", attribute.disk(), 0});
    ToolImage rootGarbage = toolImages().hd144;
    // Sector 19 follows the boot sector and two FATs of nine sectors, so this overwrites the first
    // root entry.
    std::fill(rootGarbage.raw.begin() + 19 * 512, rootGarbage.raw.begin() + 19 * 512 + 32, 0x01);
    rows.push_back({"1.44 MB, a root entry of garbage", rootGarbage.disk(), 0});

    // Cylinders, sectors a track and size code; both helpers make two-sided disks.
    const int geometries[][3] = {{77, 8, 3}, {80, 8, 2}, {80, 9, 2}, {80, 18, 2}, {40, 8, 2}, {40, 9, 2}};
    for (const auto& g : geometries) {
        const std::string shape = std::to_string(g[0]) + "x2x" + std::to_string(g[1]) + "x" + std::to_string(128 << g[2]);
        for (std::uint32_t seed = 1; seed <= 4; ++seed) rows.push_back({"random " + shape + " seed " + std::to_string(seed), randomDisk(g[0], g[1], g[2], seed), 0});
        for (std::uint8_t value : {0x00, 0xE5, 0xFF}) rows.push_back({"filled with " + std::to_string(value) + " " + shape, filledDisk(g[0], g[1], g[2], value), 0});
    }
    // Disks of the two other layouts, which must not be claimed as FAT.
    rows.push_back({"lsn layout", lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("DATA", "BIN", 23, 1)}), 0});
    rows.push_back({"ts layout", tsDisk({tsEntry("GAME", "BAS", 2, 1, 700)}), 0});

    for (const Row& row : rows) {
        Opened disk(row.disk);
        EXPECT_EQ(disk.recognition.fit.score, row.score) << row.what << ": " << disk.recognition.fit.evidence;
        // A volume must exist exactly when the score is above 0, since callers use the one as a
        // sign of the other.
        EXPECT_EQ(disk.recognition.volume != nullptr, row.score > 0) << row.what;
    }
}

TEST(FatRecognition, AnyBytesInTheTablesGiveABoundedListingAndRead) {
    ASSERT_EQ(toolImages().error, "");
    // The boot sector, FATs, root and first clusters of a real disk, bytes changed at random.
    Lcg lcg{77};
    for (int round = 0; round < 60; ++round) {
        // Even rounds have a BPB and odd ones do not, so both ways of finding the layout meet
        // spoiled bytes.
        Pc98Fat fat(round % 2 == 0);
        fat.fillData(2, 8, 1);
        // Clusters 2 to 11 run on in order, except that about one link in sixteen gets a random
        // 12-bit value, which may loop, leave the disk or end the chain.
        for (std::uint32_t n = 2; n < 12; ++n) fat.link(n, lcg.below(16) == 0 ? lcg.below(0x1000) : n + 1);
        fat.entry(0, 0, "DIR        ", 0x10, 2, 0);
        fat.folderLinks(2, 0);
        fat.entry(2, 2, "FILE    BIN", 0x20, 3, 9000);
        for (int change = 0; change < 20; ++change) {
            // The first 14 sectors: boot sector, both FATs, root and clusters 2 to 4, which takes
            // in the folder DIR.
            const std::size_t at = lcg.below(14 * 1024);
            fat.raw[at] = static_cast<std::uint8_t>(lcg.next());
        }
        std::copy_n(fat.raw.begin() + 1024, 2048, fat.raw.begin() + 3072);  // the copies kept equal, so that it fits
        Opened disk(fat.disk());
        // A round whose disk is no longer recognised gives an empty list and checks nothing
        // further.
        for (const filesys::Entry& entry : disk.list()) {
            const filesys::FileRead read = disk.recognition.volume->read(entry);
            EXPECT_LE(read.bytesRead, entry.size);
            // The size field may now claim up to 4 GB, so the buffer must be limited by the disk,
            // here 1232 sectors of 1024 bytes.
            EXPECT_LE(read.bytes.size(), 1232u * 1024);
        }
    }
}

}  // namespace
