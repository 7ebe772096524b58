/*
 * Builds N88 disks in memory, spoils some of them on purpose, and checks how they are recognised,
 * listed and read back. A test shapes an N88Disk model, and Opened turns it into image bytes,
 * opens them, runs recognition and lists the entries when a volume comes back. Because the image
 * is built inside that constructor, changes to the model must be made before it. The expected
 * scores form a ladder: strong for sound disks with files, plain for a usable disk with some
 * fault, weak for a fresh disk or one whose only file is broken, and 0 for no volume at all.
 */
#include "n88.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "d88_builder.h"
#include "n88_builder.h"

using namespace d88test;
using filesys::Entry;
using filesys::FileRead;
using filesys::Fit;
using filesys::ReadState;

namespace {

// An image opened and recognised as N88; the bytes, reader and sectors outlive the volume.
struct Opened {
    // The order of these members matters: each is built from those above it, and C++ destroys them
    // in reverse, so entries and recognition go before the sectors, image and bytes they came
    // from.
    Bytes bytes;
    d88::D88Image image;
    // Optional because it can be built only after the image has opened.
    std::optional<DiskSectors> sectors;
    filesys::Recognition recognition;
    std::vector<Entry> entries;

    // A failed open or a refused disk is not a test failure here: recognition then keeps its
    // default or refusing result and entries stays empty. The image is opened from the member
    // bytes, since the parameter has been moved from by then.
    explicit Opened(Bytes imageBytes) : bytes(std::move(imageBytes)) {
        if (!image.openBytes(bytes.data(), bytes.size())) return;
        sectors.emplace(image, 0);
        recognition = n88FileSystem.recognise(*sectors, {});
        if (recognition.volume) entries = recognition.volume->list();
    }
    explicit Opened(const N88Disk& disk) : Opened(n88Image(disk)) {}

    // Gives the first entry of that name, or null when there is none. The pointer leads into
    // entries, so it lasts only as long as this object.
    const Entry* entry(std::string_view name) const {
        for (const Entry& e : entries) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }
    // A missing name is recorded as a non-fatal failure and an empty result is returned, so the
    // rest of the test still runs.
    FileRead read(std::string_view name) {
        const Entry* found = entry(name);
        if (found == nullptr || !recognition.volume) {
            ADD_FAILURE() << "no entry " << name;
            return {};
        }
        return recognition.volume->read(*found);
    }
};

// Returns the text "(none)" when the key is absent, so a test can compare against that string to
// require that a fact was not given.
std::string fact(const Entry& entry, std::string_view key) {
    for (const auto& [k, v] : entry.facts) {
        if (k == key) return v;
    }
    return "(none)";
}

// n must not exceed bytes.size(), as the end iterator is not checked. Callers that may need more
// bytes than they hold append zeros first.
Bytes prefix(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// The same seed gives the same bytes on each run, so a failing row can be repeated. The cast keeps
// the low eight bits of each number.
Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    Lcg lcg{seed};
    Bytes bytes(n);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(lcg.next());
    return bytes;
}

// The places of a file's clusters as the builder lays them: linear sectors, track = C x 2 + H.
std::vector<std::pair<int, int>> placesOf(const N88Layout& layout, const std::vector<std::pair<int, int>>& clusterSectors) {
    std::vector<std::pair<int, int>> places;
    for (const auto& [cluster, count] : clusterSectors) {
        for (int i = 0; i < count; ++i) {
            const N88Sector s = n88ClusterSector(layout, cluster, i);
            places.emplace_back(s.c * 2 + s.h, s.r - 1);
        }
    }
    return places;
}

// Brings the listed sectors into the same form as the expected ones, in file order, so that the
// two vectors can be compared directly.
std::vector<std::pair<int, int>> placesOf(const Entry& entry) {
    std::vector<std::pair<int, int>> places;
    for (const SectorPlace& place : entry.sectors) places.emplace_back(place.track, place.position);
    return places;
}

// N88 sectors are 256 bytes here, so a 2D cluster of 8 sectors gives 2048.
std::size_t clusterBytes(const N88Disk& disk) { return static_cast<std::size_t>(disk.layout.clusterSectors) * 256; }

// A disk of each variant with a BASIC file of two clusters out of order and one ASCII file.
N88Disk sampleDisk(std::string_view variant) {
    N88Disk disk = n88Disk(variant);
    addN88File(disk, "PROG", "BAS", 0x80, patternBytes(clusterBytes(disk) + 300, 1), {9, 2});
    addN88File(disk, "TEXT", "", 0x00, concat({Bytes{'1', '0', ' ', 'E', 'N', 'D', '\r', '\n', 0x1A}}), {5});
    return disk;
}

}  // namespace

TEST(N88, EachVariantListsItsFilesWithTheirSectorsAndReadsThemByteExact) {
    for (const char* variant : {"2D", "2DD", "2HD"}) {
        SCOPED_TRACE(variant);
        N88Disk disk = sampleDisk(variant);
        const int k = disk.layout.clusterSectors;
        Opened opened(disk);
        ASSERT_EQ(opened.recognition.fit.score, Fit::strong) << opened.recognition.fit.evidence;
        EXPECT_EQ(opened.recognition.fit.variant, variant);
        EXPECT_EQ(opened.recognition.fit.evidence, "3 equal FAT copies, system clusters FE, 2 files");
        ASSERT_EQ(opened.entries.size(), 2u);

        const Entry& prog = opened.entries[0];
        EXPECT_EQ(prog.name, "PROG.BAS");
        // In 2D, k is 8, so the size is 2048 + 512 = 2560 although only 2348 bytes were stored.
        EXPECT_EQ(prog.size, static_cast<std::int64_t>(k * 256 + 512));  // binary: to the sector
        EXPECT_EQ(prog.start, 9u);
        EXPECT_FALSE(prog.modified.has_value());
        EXPECT_TRUE(prog.damage.empty());
        // All k sectors of cluster 9 come first, then the first 2 of cluster 2.
        EXPECT_EQ(placesOf(prog), placesOf(disk.layout, {{9, k}, {2, 2}}));
        FileRead read = opened.recognition.volume->read(prog);
        EXPECT_EQ(read.state, ReadState::whole);
        EXPECT_EQ(read.bytesRead, prog.size);
        // The 300 bytes in the last two sectors leave 512 - 300 = 212 bytes of padding, which a
        // binary read returns as well.
        EXPECT_EQ(read.bytes, concat({patternBytes(clusterBytes(disk) + 300, 1), Bytes(212, 0)}));

        const Entry& text = opened.entries[1];
        EXPECT_EQ(text.name, "TEXT");
        // Eight characters are left once the 0x1A and the padding after it are dropped.
        EXPECT_EQ(text.size, 8);
        EXPECT_EQ(placesOf(text), placesOf(disk.layout, {{5, 1}}));
        EXPECT_EQ(opened.recognition.volume->read(text).bytes, (Bytes{'1', '0', ' ', 'E', 'N', 'D', '\r', '\n'}));
    }
}

TEST(N88, ClustersOf2DLieTwoToATrackSide) {
    // Cluster 5 of 2D: C1 H0 R9-16; cluster 6: C1 H1 R1-8; the 2HD cluster 3: C1 H1 R1-26.
    N88Disk disk = n88Disk("2D");
    addN88File(disk, "A", "", 0x01, patternBytes(2 * 2048, 3), {5, 6});
    // These bytes are written by cylinder, head and sector, not by cluster. The check therefore
    // does not depend on the builder's cluster mapping, which could share a mistake with the
    // reader.
    Bytes& first = n88Sector(disk, 1, 0, 9);
    Bytes& second = n88Sector(disk, 1, 1, 1);
    first[0] = 0x11;
    second[0] = 0x22;
    Opened opened(disk);
    ASSERT_EQ(opened.entries.size(), 1u);
    FileRead read = opened.read("A");
    ASSERT_EQ(read.bytes.size(), 4096u);
    EXPECT_EQ(read.bytes[0], 0x11);
    // Offset 2048 is the first byte of the file's second cluster, number 6, on the other side of
    // the cylinder.
    EXPECT_EQ(read.bytes[2048], 0x22);
    EXPECT_EQ(opened.entries[0].sectors.front().track, 2);
    EXPECT_EQ(opened.entries[0].sectors.front().position, 8);

    N88Disk hd = n88Disk("2HD");
    addN88File(hd, "B", "", 0x01, Bytes(256, 0x33), {3});
    // Cluster 3 fills a whole track side in 2HD, so its second byte is the second byte of C1 H1
    // R1.
    n88Sector(hd, 1, 1, 1)[1] = 0x44;
    Opened openedHd(hd);
    ASSERT_EQ(openedHd.entries.size(), 1u);
    EXPECT_EQ(openedHd.read("B").bytes[1], 0x44);
}

// The cases separate the type, given by 0x80 or 0x01 and ASCII when neither is set, from the flags
// 0x10, 0x20 and 0x40. When several flags are set they are named in rising bit order with a space
// between them: 0x70 gives all three and is still ASCII.
TEST(N88, AttributesAreFacts) {
    struct Case {
        std::uint8_t attribute;
        const char* type;
        const char* flags;
    };
    const Case cases[] = {
        {0x80, "BASIC", "(none)"},
        {0x01, "machine", "(none)"},
        {0x00, "ASCII", "(none)"},
        {0x90, "BASIC", "write-protected"},
        {0xA0, "BASIC", "protected-save"},
        {0x41, "machine", "verify"},
        {0x70, "ASCII", "write-protected protected-save verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        N88Disk disk = n88Disk("2D");
        addN88File(disk, "F", "", c.attribute, Bytes(300, 'x'), {20});
        Opened opened(disk);
        ASSERT_EQ(opened.entries.size(), 1u);
        EXPECT_EQ(fact(opened.entries[0], "type"), c.type);
        EXPECT_EQ(fact(opened.entries[0], "attributes"), c.flags);
    }
}

// Trailing 0x00 and 0x1A bytes are trimmed from the end of an ASCII file, but no further back than
// the start of its last sector. In the third case 254 letters and two zeros fill sector one and
// 0x1A fills sector two, so the size is 256 and the two zeros stay. BASIC and machine files are
// not trimmed.
TEST(N88, AsciiLengthDropsTheFillOfTheLastSectorOnly) {
    struct Case {
        const char* name;
        std::uint8_t attribute;
        Bytes bytes;
        std::int64_t size;
    };
    const Bytes text = {'A', 'B', 0x1A, 'C', 'D'};
    const Case cases[] = {
        {"a 1A inside stays", 0x00, concat({text, Bytes{0x1A, 0x00, 0x00}}), 5},
        {"fill of zeros alone", 0x00, concat({text, Bytes(20, 0)}), 5},
        {"a whole last sector of fill ends at its start", 0x00, concat({Bytes(254, 'x'), Bytes{0, 0}, Bytes(256, 0x1A)}), 254 + 2},
        {"a full last sector", 0x00, Bytes(512, 'y'), 512},
        {"over two clusters", 0x00, concat({Bytes(2048 + 10, 'z'), Bytes{0x1A}}), 2048 + 10},
        {"BASIC keeps its sectors", 0x80, concat({text, Bytes{0x1A, 0x00}}), 256},
        {"machine keeps its sectors", 0x01, concat({text, Bytes{0x1A, 0x00}}), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        N88Disk disk = n88Disk("2D");
        // A 2D cluster holds 2048 bytes, so only the case of 2059 bytes needs a second one.
        addN88File(disk, "F", "", c.attribute, c.bytes, c.bytes.size() > 2048 ? std::vector<int>{30, 31} : std::vector<int>{30});
        Opened opened(disk);
        ASSERT_EQ(opened.entries.size(), 1u);
        EXPECT_EQ(opened.entries[0].size, c.size);
        FileRead read = opened.read("F");
        EXPECT_EQ(read.state, ReadState::whole);
        // The zeros stand for the padding after the stored bytes. Without them prefix would run
        // past the end for the binary cases, which store 7 bytes and report 256.
        EXPECT_EQ(read.bytes, prefix(concat({c.bytes, Bytes(4096, 0)}), static_cast<std::size_t>(c.size)));
    }
}

// Both addresses are stored low byte first: 00 C0 gives 0xC000 and FF D1 gives 0xD1FF. PROG holds
// the same four bytes as a BASIC file and must get no load address, so the type decides and not
// the content.
TEST(N88, MachineFileGivesLoadAndEndAddressesFromItsFirstBytes) {
    N88Disk disk = n88Disk("2DD");
    addN88File(disk, "GAME", "BIN", 0x01, concat({Bytes{0x00, 0xC0, 0xFF, 0xD1}, patternBytes(600, 4)}), {12});
    addN88File(disk, "LOST", "BIN", 0x01, Bytes(300, 0x55), {13});
    addN88File(disk, "PROG", "", 0x80, Bytes{0x00, 0xC0, 0xFF, 0xD1}, {14});
    // A 2DD cluster is one whole track side, so cluster 13 is track 13 and its first sector holds
    // the address bytes.
    disk.disk.tracks[13].sectors.erase(disk.disk.tracks[13].sectors.begin());  // LOST's first sector
    Opened opened(disk);
    ASSERT_EQ(opened.entries.size(), 3u);
    EXPECT_EQ(fact(opened.entries[0], "load"), "0xC000");
    EXPECT_EQ(fact(opened.entries[0], "end"), "0xD1FF");
    EXPECT_EQ(fact(opened.entries[1], "load"), "(none)");
    EXPECT_EQ(fact(opened.entries[2], "load"), "(none)");
    FileRead lost = opened.read("LOST.BIN");
    // With nothing readable at the start, the read gives no bytes at all, even though a later
    // sector exists.
    EXPECT_EQ(lost.state, ReadState::firstSectorMissing);
    EXPECT_TRUE(lost.bytes.empty());
    EXPECT_EQ(opened.entry("LOST.BIN")->sectors.size(), 1u);  // the second sector is there
}

// A first byte of 0x00 marks a deleted entry, which is skipped while the scan goes on; 0xFF ends
// the scan. LAST, placed after the deleted entry, shows the first rule and AFTER the second. Names
// come back without any character conversion, and spaces inside them are kept.
TEST(N88, NamesAreTheStoredBytesAndTheScanEndsAtTheEndMark) {
    N88Disk disk = n88Disk("2D");
    addN88File(disk, "\x83\x65\x83\x58\xB1", "\xB2", 0x00, Bytes{'x'}, {40});  // Shift_JIS and kana
    addN88File(disk, "A B", "C D", 0x00, Bytes{'y'}, {41});
    Bytes deleted = n88Entry("GONE", "", 0x00, 42);
    deleted[0] = 0x00;
    addN88Entry(disk, deleted);
    addN88File(disk, "LAST", "BAS", 0x80, Bytes{'z'}, {43});
    addN88Entry(disk, Bytes(16, 0xFF));
    addN88Entry(disk, n88Entry("AFTER", "", 0x00, 44));  // past the end mark: not a file
    Opened opened(disk);
    ASSERT_EQ(opened.recognition.fit.score, Fit::strong) << opened.recognition.fit.evidence;
    std::vector<std::string> names;
    for (const Entry& entry : opened.entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"\x83\x65\x83\x58\xB1.\xB2", "A B.C D", "LAST.BAS"}));
}

TEST(N88, TheWholeDirectoryOf2HDIsScanned) {
    N88Disk disk = n88Disk("2HD");
    // The 2HD directory has 22 sectors of 16 entries, 352 in all. No end mark is left, so the scan
    // has to stop at the end of the directory itself. The starting clusters run from 2 to 61 and
    // then repeat, because 2HD reserves clusters 0 and 1.
    for (int i = 0; i < 22 * 16; ++i) {
        Bytes entry = n88Entry("F" + std::to_string(i), "", 0x01, static_cast<std::uint8_t>(2 + i % 60));
        addN88Entry(disk, entry);
    }
    // 0xC1 ends a chain after one sector. Left free, these clusters would make each entry a broken
    // chain.
    for (int c = 2; c < 62; ++c) setN88Fat(disk, c, 0xC1);
    Opened opened(disk);
    EXPECT_EQ(opened.entries.size(), 352u);
    // Entries 60 on share their cluster with an earlier one.
    EXPECT_EQ(opened.recognition.fit.score, Fit::plain);
    ASSERT_FALSE(opened.entries.empty());
    EXPECT_EQ(opened.entries.back().name, "F351");
}

// Each case starts from a healthy chain 10, 11, 12 and spoils one byte. Clusters reached before
// the fault stay in the file; the one at fault adds nothing unless it was a legal end with a wrong
// count. The untouched GOOD file keeps the score at plain and shows that damage to one file does
// not spread to another.
TEST(N88, BrokenChainsGivePartialFilesWithAPhrase) {
    // 2D: clusters of 8 sectors (2048 bytes), 0..159, 74 and 75 reserved.
    const Bytes data = patternBytes(3 * 2048, 9);
    struct Case {
        const char* name;
        // Runs on the model before the image is built. The case that writes offset 16 + 10 changes
        // the first cluster in the second directory entry, which is BAD's.
        std::function<void(N88Disk&)> damage;
        const char* phrase;
        // Counts the sectors the chain claims, so it can exceed bytesRead. A last byte of 0xCC
        // claims 12 sectors: 2 x 2048 + 12 x 256 = 7168, while only 6144 bytes exist.
        std::int64_t size;
        ReadState state;
        std::int64_t bytesRead;
        // Only sectors that really belong to the clusters are listed: 24 for the 0xCC case, not
        // 28.
        std::size_t sectors;
    };
    const Case cases[] = {
        {"chain loops", [](N88Disk& d) { setN88Fat(d, 12, 10); }, "chain loops at cluster 10", 6144,
         ReadState::partial, 6144, 24},
        {"chain loops onto itself", [](N88Disk& d) { setN88Fat(d, 10, 10); }, "chain loops at cluster 10", 2048,
         ReadState::partial, 2048, 8},
        {"chain leaves the disk", [](N88Disk& d) { setN88Fat(d, 11, 0xA5); },
         "cluster 11 leads to cluster 165, outside the disk", 4096, ReadState::partial, 4096, 16},
        {"chain runs into a free cluster", [](N88Disk& d) { setN88Fat(d, 11, 0xFF); },
         "chain runs into free cluster 11", 2048, ReadState::partial, 2048, 8},
        {"chain runs into a reserved cluster", [](N88Disk& d) { setN88Fat(d, 10, 74); },
         "chain runs into reserved cluster 74", 2048, ReadState::partial, 2048, 8},
        {"first cluster out of range", [](N88Disk& d) { n88Sector(d, 18, 1, 1)[16 + 10] = 160; },
         "first cluster 160 is outside the disk", 0, ReadState::firstSectorMissing, 0, 0},
        {"first cluster free", [](N88Disk& d) { setN88Fat(d, 10, 0xFF); }, "chain runs into free cluster 10", 0,
         ReadState::firstSectorMissing, 0, 0},
        {"last count larger than the cluster", [](N88Disk& d) { setN88Fat(d, 12, 0xCC); },
         "last cluster 12 claims 12 sectors of 8", 2 * 2048 + 12 * 256, ReadState::partial, 6144, 24},
        {"last count zero", [](N88Disk& d) { setN88Fat(d, 12, 0xC0); }, "last cluster 12 claims 0 sectors of 8",
         4096, ReadState::partial, 4096, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        N88Disk disk = n88Disk("2D");
        addN88File(disk, "GOOD", "", 0x01, Bytes(100, 0x47), {3});
        addN88File(disk, "BAD", "", 0x00, data, {10, 11, 12});
        c.damage(disk);
        Opened opened(disk);
        ASSERT_EQ(opened.recognition.fit.score, Fit::plain) << opened.recognition.fit.evidence;
        EXPECT_NE(opened.recognition.fit.evidence.find("1 broken chain"), std::string::npos)
            << opened.recognition.fit.evidence;
        ASSERT_EQ(opened.entries.size(), 2u);
        EXPECT_TRUE(opened.entries[0].damage.empty());
        const Entry& bad = opened.entries[1];
        EXPECT_EQ(bad.damage, std::vector<std::string>{c.phrase});
        EXPECT_EQ(bad.size, c.size);  // a broken text is not cut at its fill
        EXPECT_EQ(bad.sectors.size(), c.sectors);
        FileRead read = opened.recognition.volume->read(bad);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.bytesRead, c.bytesRead);
        // Claimed bytes that could not be read come back as zeros, 7168 - 6144 = 1024 of them for
        // the 0xCC case. When nothing was read the result is empty and not zero-filled.
        const Bytes expected = c.bytesRead == 0 ? Bytes{} : concat({prefix(data, static_cast<std::size_t>(c.bytesRead)),
                                                                    Bytes(static_cast<std::size_t>(c.size - c.bytesRead), 0)});
        EXPECT_EQ(read.bytes, expected);
        EXPECT_EQ(opened.read("GOOD").state, ReadState::whole);
    }
}

// With no sound file beside the broken one, the score drops from plain to weak, yet the disk is
// still accepted and its file listed with the damage.
TEST(N88, ADiskWhoseOnlyFileIsBrokenFitsWeakly) {
    N88Disk disk = n88Disk("2D");
    addN88File(disk, "BAD", "", 0x01, Bytes(100, 1), {10, 11});
    setN88Fat(disk, 11, 10);
    Opened opened(disk);
    EXPECT_EQ(opened.recognition.fit.score, Fit::weak);
    ASSERT_EQ(opened.entries.size(), 1u);
    EXPECT_EQ(opened.entries[0].damage, std::vector<std::string>{"chain loops at cluster 10"});
}

// Cluster 22 is pointed at 21, which already follows 20. Both chains still end properly, so both
// files can be read in full; TWO simply ends in the second half of ONE. Damage on an entry
// therefore does not by itself make a read partial.
TEST(N88, ChainsThatShareAClusterAreSaidOnEachAndReadWhole) {
    N88Disk disk = n88Disk("2D");
    addN88File(disk, "ONE", "", 0x01, patternBytes(4096, 1), {20, 21});
    addN88File(disk, "TWO", "", 0x01, patternBytes(2048, 2), {22});
    setN88Fat(disk, 22, 21);
    Opened opened(disk);
    EXPECT_EQ(opened.recognition.fit.score, Fit::plain);
    EXPECT_EQ(opened.recognition.fit.evidence, "3 equal FAT copies, system clusters FE, 2 files; 2 chains sharing clusters");
    ASSERT_EQ(opened.entries.size(), 2u);
    for (const Entry& entry : opened.entries) {
        EXPECT_EQ(entry.damage, std::vector<std::string>{"cluster 21 is linked twice"});
        EXPECT_EQ(opened.recognition.volume->read(entry).state, ReadState::whole);
    }
    const Bytes one = patternBytes(4096, 1);
    EXPECT_EQ(opened.read("TWO").bytes, concat({patternBytes(2048, 2), Bytes(one.begin() + 2048, one.end())}));
}

// Unlike a broken chain, a sector absent from the image leaves the score strong, because the FAT
// and directory are sound. The other 47 of 48 sectors are still listed, but reading stops at the
// gap: 4096 + 3 x 256 = 4864 bytes, followed by zeros up to the full size.
TEST(N88, AMissingSectorCutsTheFileThere) {
    N88Disk disk = n88Disk("2DD");
    const Bytes data = patternBytes(3 * 4096, 6);
    addN88File(disk, "F", "", 0x01, data, {7, 8, 9});
    std::vector<Sector>& track = disk.disk.tracks[8].sectors;  // cluster 8: C4 H0
    track.erase(track.begin() + 3);
    Opened opened(disk);
    ASSERT_EQ(opened.recognition.fit.score, Fit::strong);
    EXPECT_EQ(opened.entries[0].sectors.size(), 47u);
    FileRead read = opened.read("F");
    EXPECT_EQ(read.state, ReadState::partial);
    EXPECT_EQ(read.bytesRead, 4096 + 3 * 256);
    EXPECT_EQ(read.bytes, concat({prefix(data, 4096 + 768), Bytes(data.size() - 4096 - 768, 0)}));
}

TEST(N88, TheTwoFatCopiesThatAgreeAreTheFat) {
    // The odd copy chains the file elsewhere; the majority's chain is the one read.
    for (int odd = 0; odd < 3; ++odd) {
        for (const bool missing : {false, true}) {
            SCOPED_TRACE(odd);
            SCOPED_TRACE(missing);
            N88Disk disk = n88Disk("2D");
            const Bytes data = patternBytes(4096, 8);
            addN88File(disk, "F", "", 0x01, data, {30, 31});
            // Cluster 40 holds only 0xEE, so following the odd copy would show up in the second
            // half of the file.
            writeN88Cluster(disk, 40, Bytes(2048, 0xEE));
            n88FatCopy(disk, odd)[30] = 40;
            n88FatCopy(disk, odd)[40] = 0xC8;
            if (missing) {
                std::vector<Sector>& track = disk.disk.tracks[37].sectors;
                // The three FAT copies are sectors 14 to 16 of track 37, at indexes 13 to 15 while
                // no sector has been removed.
                track.erase(track.begin() + 13 + odd);
            }
            Opened opened(disk);
            ASSERT_EQ(opened.recognition.fit.score, Fit::plain);
            EXPECT_EQ(opened.recognition.fit.evidence,
                      "2 equal FAT copies, system clusters FE, 1 file; FAT copy " + std::to_string(odd + 1) +
                          (missing ? " unreadable" : " differs"));
            EXPECT_EQ(opened.read("F").bytes, data);
        }
    }
}

// Each row names an image, the score it must get and, when accepted, the variant. The rows come in
// groups: sound disks, disks with one fault, random or uniform data, and disks laid out in other
// ways. The faults show which ones only lower the score and which refuse the disk.
TEST(N88, RecognitionTable) {
    struct Row {
        std::string name;
        Bytes image;
        std::int32_t score;
        std::string variant;
    };
    std::vector<Row> rows;
    auto add = [&](std::string name, Bytes image, std::int32_t score, std::string variant = "") {
        rows.push_back({std::move(name), std::move(image), score, std::move(variant)});
    };
    // Starts from a disk that would score strong with its files, so a lower score can only come
    // from the change.
    auto withDisk = [](std::string_view variant, const std::function<void(N88Disk&)>& change) {
        N88Disk disk = sampleDisk(variant);
        change(disk);
        return n88Image(disk);
    };

    for (const char* variant : {"2D", "2DD", "2HD"}) {
        const std::string v = variant;
        add(v + " with files", n88Image(sampleDisk(variant)), Fit::strong, v);
        add(v + " freshly formatted", n88Image(n88Disk(variant)), Fit::weak, v);
    }
    add("2D whose third FAT copy differs", withDisk("2D", [](N88Disk& d) { n88FatCopy(d, 2)[100] = 0xC1; }),
        Fit::plain, "2D");
    // With no two copies equal there is no majority to trust, so the disk is refused.
    add("2D whose FAT copies all differ", withDisk("2D", [](N88Disk& d) {
            n88FatCopy(d, 1)[100] = 0xC1;
            n88FatCopy(d, 2)[100] = 0xC2;
        }),
        0);
    add("2D whose system clusters are free", withDisk("2D", [](N88Disk& d) { setN88Fat(d, 75, 0xFF); }), 0);
    add("2HD whose cylinder 0 is not reserved", withDisk("2HD", [](N88Disk& d) { setN88Fat(d, 1, 0xFF); }), 0);
    // 0xB0 is 176, beyond the last 2D cluster, 159, and below the 0xC1 that ends a chain with one
    // sector. Ten such bytes are tolerated and the eleventh, in the next row, refuses the disk,
    // which pins the limit from both sides.
    add("2D with ten illegal FAT bytes", withDisk("2D", [](N88Disk& d) {
            for (int c = 100; c < 110; ++c) setN88Fat(d, c, 0xB0);
        }),
        Fit::plain, "2D");
    add("2D with eleven illegal FAT bytes", withDisk("2D", [](N88Disk& d) {
            for (int c = 100; c < 111; ++c) setN88Fat(d, c, 0xB0);
        }),
        0);
    // Only sectors 1 to 12 are overwritten. The FAT copies on the same track stay intact, so the
    // refusal must come from the directory.
    add("2D whose directory is noise", withDisk("2D", [](N88Disk& d) {
            for (int r = 1; r <= 12; ++r) n88Sector(d, 18, 1, r) = randomBytes(256, static_cast<std::uint32_t>(r));
        }),
        0);
    // One impossible entry refuses the whole disk, even beside good files and three equal FAT
    // copies. 0x04 and 0x08 are bits that none of the accepted attributes use.
    add("2D with an entry of attribute 0x04", withDisk("2D", [](N88Disk& d) { addN88Entry(d, n88Entry("X", "", 0x04, 50)); }), 0);
    add("2D with an entry of attribute 0x88", withDisk("2D", [](N88Disk& d) { addN88Entry(d, n88Entry("X", "", 0x88, 50)); }), 0);
    add("2D with a control byte in a name", withDisk("2D", [](N88Disk& d) { addN88Entry(d, n88Entry("X\x07", "", 0, 50)); }), 0);
    add("2D with a name beginning with a space", withDisk("2D", [](N88Disk& d) { addN88Entry(d, n88Entry(" X", "", 0, 50)); }), 0);
    add("2D without its first directory sector", withDisk("2D", [](N88Disk& d) {
            d.disk.tracks[37].sectors.erase(d.disk.tracks[37].sectors.begin());
        }),
        0);
    add("2D without a later directory sector", withDisk("2D", [](N88Disk& d) {
            for (int r = 1; r <= 5; ++r) {  // deleted entries up to it, so that the scan reaches it
                Bytes& sector = n88Sector(d, 18, 1, r);
                // An entry starts every 16 bytes. Changing a first byte of 0xFF to 0x00 turns an
                // end mark into a deleted entry, while the sample files keep theirs.
                for (std::size_t at = 0; at < 256; at += 16) sector[at] = sector[at] == 0xFF ? 0x00 : sector[at];
            }
            d.disk.tracks[37].sectors.erase(d.disk.tracks[37].sectors.begin() + 5);
        }),
        Fit::plain, "2D");

    struct Geometry {
        const char* name;
        int cylinders, spt, sizeCode;
        std::uint8_t media;
    };
    for (const Geometry& g : {Geometry{"40x2x16x256", 40, 16, 1, 0x00}, Geometry{"80x2x16x256", 80, 16, 1, 0x10},
                              Geometry{"77x2x26x256", 77, 26, 1, 0x20}, Geometry{"80x2x9x512", 80, 9, 2, 0x10}}) {
        // A size code of 1 gives 256 bytes and 2 gives 512, so 40 x 2 x 16 sectors shifted left by
        // 8 make 327680 bytes.
        const std::size_t size = static_cast<std::size_t>(g.cylinders * 2 * g.spt) << (7 + g.sizeCode);
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            add(std::string("random ") + g.name + " seed " + std::to_string(seed),
                buildImage({diskFromRaw(randomBytes(size, seed), g.cylinders, 2, g.spt, g.sizeCode, g.media)}), 0);
        }
        // Uniform data has three equal FAT copies by nature. With 0xFE the system clusters carry
        // the right mark as well, and with 0xFF the directory looks empty, so no single sign may
        // be enough to accept a disk.
        for (const std::uint8_t fill : {0x00, 0xE5, 0xFF, 0xFE}) {
            add(std::string("all ") + std::to_string(fill) + " " + g.name,
                buildImage({diskFromRaw(filled(size, fill), g.cylinders, 2, g.spt, g.sizeCode, g.media)}), 0);
        }
    }
    add("lsn disk", buildImage({lsnDisk({lsnEntry("GAME", "BIN", 20, 4), lsnEntry("DATA", "", 30, 2)})}), 0);
    add("ts disk", buildImage({tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000), tsEntry("SUB", "", 5, 1, 512)})}), 0);
    add("ts disk of 164 tracks", buildImage({tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000)}, 164)}), 0);
    add("empty image", buildImage({}), 0);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Opened opened(row.image);
        EXPECT_EQ(opened.recognition.fit.score, row.score) << opened.recognition.fit.evidence;
        // A volume is present exactly when the score is above 0, so callers can test either one.
        EXPECT_EQ(opened.recognition.volume != nullptr, row.score > 0);
        if (row.score > 0) {
            EXPECT_EQ(opened.recognition.fit.variant, row.variant);
        }
    }
}

// A fresh disk is known only by its FAT, as there is no file to confirm it. The evidence text says
// so, and the listing is empty.
TEST(N88, FreshDiskSaysSoInItsEvidence) {
    Opened opened(n88Disk("2DD"));
    EXPECT_EQ(opened.recognition.fit.evidence, "3 equal FAT copies, system clusters FE, 0 files (freshly formatted)");
    EXPECT_TRUE(opened.entries.empty());
}

// Checks rules that must hold for whatever is still recognised, not exact results. A cut image
// that is not recognised has no entries, so the inner loop checks nothing for it.
TEST(N88, AnImageCutAnywhereGivesCleanResults) {
    N88Disk disk = sampleDisk("2D");
    // 5000 bytes take 20 sectors: 8 in cluster 150, 8 in 0 and 4 in 158. The chain lies at both
    // ends of the disk, so a cut can take the file's first sectors and leave later ones.
    addN88File(disk, "MORE", "", 0x01, patternBytes(5000, 2), {150, 0, 158});
    const Bytes whole = n88Image(disk);
    // 509 is not a multiple of the 256-byte sector, so the cuts fall at shifting places inside
    // sectors and not only on their borders.
    for (std::size_t length = 0; length < whole.size(); length += 509) {
        SCOPED_TRACE(length);
        Opened opened(prefix(whole, length));
        for (const Entry& entry : opened.entries) {
            const FileRead read = opened.recognition.volume->read(entry);
            EXPECT_LE(read.bytesRead, entry.size);
            // A read gives either nothing or a buffer of the full size, with zeros where data was
            // lost.
            EXPECT_TRUE(read.bytes.empty() || read.bytes.size() == static_cast<std::size_t>(entry.size));
            // This holds in both directions for the files on this disk. It is not a rule for all
            // disks, since files that share a cluster carry damage and still read whole.
            EXPECT_EQ(read.state == ReadState::whole, read.bytesRead == entry.size && entry.damage.empty() && entry.size > 0);
        }
    }
}
