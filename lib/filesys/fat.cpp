// FAT12 floppies. The layout comes from the BPB when the boot sector holds one that fits the disk;
// else, as DOS before 3.2 took it, from the media byte that starts the FAT, the D88 geometry
// deciding between rows that share a byte (FE with 1024-byte sectors is the PC-98 2HD layout).
//
// Scores:
//   strong: a BPB (a jump, then values that fit FAT12 and the disk's sector size), FAT[0] = its
//     media byte followed by FF FF, every FAT copy equal, every directory entry one that DOS writes,
//     and every chain sound (legal FAT values, no loop, no cluster owned twice, long enough);
//   plain: the same without a BPB but with at least one file whose chain is sound; or a BPB disk
//     whose chains are damaged;
//   weak: no BPB, and only an empty directory or damaged chains.
// Noise gives no fit: it would need the media byte, FF FF and FAT copies equal byte for byte, and
// a root directory of plausible entries; an all-FF disk fails at its entries' attributes.
//
// An entry's name is its 8.3 name as stored (Shift_JIS kept, 05 read as E5); a VFAT long name
// before it, when its parts are whole and their checksum is the entry's, is the fact "long name":
// its UTF-8 bytes shown as every outside name is (\xNN for all but printable ASCII).
#include "fat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "escaped_text.h"

namespace {

using filesys::Entry;
using filesys::FileRead;
using filesys::ReadState;

constexpr std::uint32_t entrySize = 32;
constexpr std::uint32_t maxClusters = 4084;  // FAT12's limit; more is FAT16
constexpr std::uint32_t maxFatBytes = 12 * 1024;
constexpr std::uint32_t maxRootEntries = 4096;
// More than any floppy holds (2.88 MB is the largest FAT12 one): a BPB that says more is not a
// floppy's, and an entry's length stays within what a tiny image can make a reader allocate.
constexpr std::uint64_t maxDiskBytes = 4 << 20;
// DOS's paths of 64 bytes hold at most 32 folders; a deeper one is listed, but not what it holds.
constexpr std::size_t maxDepth = 64;
constexpr std::uint16_t badCluster = 0xFF7, firstEnd = 0xFF8;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Where the file system lies on the disk. Invariant once accepted by fits(): every size is
// positive, the data area holds 1..maxClusters clusters and the FAT covers them.
struct Layout {
    std::uint32_t sectorSize = 0, clusterSectors = 0, reserved = 0, fatCount = 0, fatSectors = 0;
    std::uint32_t rootEntries = 0, totalSectors = 0, trackSectors = 0, heads = 0;
    std::uint8_t media = 0;
    bool bpb = false;
    std::string variant;

    std::uint32_t rootStart() const { return reserved + fatCount * fatSectors; }
    std::uint32_t rootSectors() const { return (rootEntries * entrySize + sectorSize - 1) / sectorSize; }
    std::uint32_t dataStart() const { return rootStart() + rootSectors(); }
    std::uint32_t clusters() const { return (totalSectors - dataStart()) / clusterSectors; }
    std::uint32_t lastCluster() const { return clusters() + 1; }
    std::uint32_t clusterBytes() const { return clusterSectors * sectorSize; }

    bool fits() const {
        const bool powerOfTwo = clusterSectors != 0 && (clusterSectors & (clusterSectors - 1)) == 0;
        if (sectorSize < 128 || sectorSize > 8192 || !powerOfTwo || clusterSectors > 128) return false;
        if (reserved == 0 || fatCount == 0 || fatCount > 4 || fatSectors == 0) return false;
        if (fatSectors * sectorSize > maxFatBytes || rootEntries == 0 || rootEntries > maxRootEntries) return false;
        if (trackSectors == 0 || trackSectors > 255 || heads == 0 || heads > 2) return false;
        if (totalSectors <= dataStart() || clusters() == 0 || clusters() > maxClusters) return false;
        if (std::uint64_t{totalSectors} * sectorSize > maxDiskBytes) return false;
        return (lastCluster() * 3 / 2 + 1) < fatSectors * sectorSize;
    }
};

// The sizes DOS takes from a media byte alone (IBM DOS 1, MSX-DOS 1, NEC's FE 2HD).
struct MediaRow {
    std::uint8_t media;
    std::uint32_t sectorSize, trackSectors, heads, cylinders, clusterSectors, fatSectors, rootEntries;
    const char* variant;
};
constexpr MediaRow mediaRows[] = {
    {0xFE, 1024, 8, 2, 77, 1, 2, 192, "PC-98 2HD"},
    {0xF0, 512, 18, 2, 80, 1, 9, 224, "1.44 MB"},
    {0xF8, 512, 9, 1, 80, 2, 2, 112, "360 KB"},
    {0xF9, 512, 9, 2, 80, 2, 3, 112, "2DD 720 KB"},
    {0xF9, 512, 15, 2, 80, 1, 7, 224, "2HC 1.2 MB"},
    {0xFA, 512, 8, 1, 80, 2, 2, 112, "320 KB"},  // the FAT's size is disputed: 2 (mtools) or 1
    {0xFA, 512, 8, 1, 80, 2, 1, 112, "320 KB"},
    {0xFB, 512, 8, 2, 80, 2, 2, 112, "2DD 640 KB"},
    {0xFC, 512, 9, 1, 40, 1, 2, 64, "180 KB"},
    {0xFD, 512, 9, 2, 40, 2, 2, 112, "360 KB"},
    {0xFE, 512, 8, 1, 40, 1, 1, 64, "160 KB"},
    {0xFF, 512, 8, 2, 40, 2, 1, 112, "320 KB"},
};

Layout layoutOf(const MediaRow& row) {
    Layout layout;
    layout.sectorSize = row.sectorSize;
    layout.clusterSectors = row.clusterSectors;
    layout.reserved = 1;
    layout.fatCount = 2;
    layout.fatSectors = row.fatSectors;
    layout.rootEntries = row.rootEntries;
    layout.totalSectors = row.trackSectors * row.heads * row.cylinders;
    layout.trackSectors = row.trackSectors;
    layout.heads = row.heads;
    layout.media = row.media;
    layout.variant = row.variant;
    return layout;
}

// The variant a BPB's sizes name.
std::string variantOf(const Layout& layout) {
    const std::uint32_t kilobytes = layout.totalSectors * layout.sectorSize / 1024;
    if (layout.sectorSize == 1024 && layout.trackSectors == 8) return "PC-98 2HD";
    if (layout.sectorSize == 512 && layout.heads == 2) {
        if (layout.trackSectors == 8 && kilobytes == 640) return "2DD 640 KB";
        if (layout.trackSectors == 9 && kilobytes == 720) return "2DD 720 KB";
        if (layout.trackSectors == 15) return "2HC 1.2 MB";
        if (layout.trackSectors == 18) return "1.44 MB";
    }
    return std::to_string(kilobytes) + " KB";
}

std::optional<Layout> layoutFromBpb(const std::vector<std::uint8_t>& boot) {
    const std::uint8_t* b = boot.data();
    const bool jump = b[0] == 0xE9 || b[0] == 0x69 || (b[0] == 0xEB && b[2] == 0x90);
    if (!jump) return std::nullopt;
    Layout layout;
    layout.sectorSize = le16(b + 11);
    layout.clusterSectors = b[13];
    layout.reserved = le16(b + 14);
    layout.fatCount = b[16];
    layout.rootEntries = le16(b + 17);
    layout.totalSectors = le16(b + 19) != 0 ? le16(b + 19) : le32(b + 32);
    layout.media = b[21];
    layout.fatSectors = le16(b + 22);
    layout.trackSectors = le16(b + 24);
    layout.heads = le16(b + 26);
    layout.bpb = true;
    if (layout.sectorSize != boot.size() || layout.media < 0xF0 || !layout.fits()) return std::nullopt;
    layout.variant = variantOf(layout);
    return layout;
}

// MSX-DOS writes its name into the boot sector; "MSX" in the OEM name is the weaker sign.
bool isMsxBoot(const std::vector<std::uint8_t>& boot) {
    const std::string_view text(reinterpret_cast<const char*>(boot.data()), boot.size());
    return text.find("MSXDOS") != std::string_view::npos || text.substr(3, 8).find("MSX") != std::string_view::npos;
}

// A sector of the file system by its linear number.
struct Address {
    std::int32_t c, h, r;
};
Address addressOf(const Layout& layout, std::uint32_t linear) {
    const std::uint32_t cylinderSectors = layout.trackSectors * layout.heads;
    return {static_cast<std::int32_t>(linear / cylinderSectors),
            static_cast<std::int32_t>(linear / layout.trackSectors % layout.heads),
            static_cast<std::int32_t>(linear % layout.trackSectors + 1)};
}

bool readLinear(DiskSectors& disk, const Layout& layout, std::uint32_t linear, std::uint8_t* destination) {
    const Address at = addressOf(layout, linear);
    return disk.read(at.c, at.h, at.r, destination, static_cast<std::int32_t>(layout.sectorSize));
}

// The first FAT copy's entries 0..lastCluster, when every copy agrees with it wherever both
// read and FAT[0] is the media byte followed by FF FF. A sector no copy holds reads as free.
std::optional<std::vector<std::uint16_t>> readFat(DiskSectors& disk, const Layout& layout) {
    std::vector<std::uint8_t> bytes(layout.fatSectors * layout.sectorSize, 0);
    std::vector<std::uint8_t> copy(layout.sectorSize);
    for (std::uint32_t s = 0; s < layout.fatSectors; ++s) {
        std::uint8_t* sector = bytes.data() + s * layout.sectorSize;
        bool found = false;
        for (std::uint32_t k = 0; k < layout.fatCount; ++k) {
            if (!readLinear(disk, layout, layout.reserved + k * layout.fatSectors + s, copy.data())) continue;
            if (!found) std::copy(copy.begin(), copy.end(), sector);
            else if (!std::equal(copy.begin(), copy.end(), sector)) return std::nullopt;
            found = true;
        }
        if (!found && s == 0) return std::nullopt;
    }
    if (bytes[0] != layout.media || bytes[1] != 0xFF || bytes[2] != 0xFF) return std::nullopt;
    std::vector<std::uint16_t> fat(layout.lastCluster() + 1);
    for (std::uint32_t n = 0; n < fat.size(); ++n) {
        const std::uint32_t pair = le16(bytes.data() + n * 3 / 2);
        fat[n] = static_cast<std::uint16_t>(n % 2 == 0 ? pair & 0xFFF : pair >> 4);
    }
    return fat;
}

// ---- Directory entries

bool isLongNamePart(const std::uint8_t* e) { return (e[11] & 0x3F) == 0x0F; }

// A short entry as DOS writes one: a name of legal bytes (Shift_JIS pairs whole, whatever their
// trail byte), no attribute bit DOS does not define.
bool plausibleShortEntry(const std::uint8_t* e) {
    static constexpr std::string_view illegal = "\"*+,./:;<=>?[\\]|";
    if (e[0] == ' ' || (e[11] & 0xC0) != 0) return false;
    for (std::uint32_t field : {0u, 8u}) {
        const std::uint32_t end = field == 0 ? 8 : 11;
        for (std::uint32_t i = field; i < end;) {
            std::uint8_t b = i == 0 && e[0] == 0x05 ? 0xE5 : e[i];
            std::string pair{static_cast<char>(b), i + 1 < end ? static_cast<char>(e[i + 1]) : '\0'};
            if (shiftJisCharacterLength(pair) == 2 && i + 1 < end) {
                i += 2;
                continue;
            }
            if (b < 0x20 || b == 0x7F || illegal.find(static_cast<char>(b)) != std::string_view::npos) return false;
            ++i;
        }
    }
    return true;
}

bool plausibleLongNamePart(const std::uint8_t* e) {
    const std::uint32_t ordinal = e[0] & 0x3F;
    return e[11] == 0x0F && (e[0] & 0x80) == 0 && ordinal >= 1 && ordinal <= 20 && e[12] == 0 && e[26] == 0 && e[27] == 0;
}

bool isDotEntry(const std::uint8_t* e) {
    return std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0;
}

std::uint8_t shortNameChecksum(const std::uint8_t* e) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
    return sum;
}

std::string shortName(const std::uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
    if (base[0] == '\x05') base[0] = '\xE5';
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

std::optional<filesys::DateTime> modifiedOf(const std::uint8_t* e) {
    const std::uint32_t time = le16(e + 0x16), date = le16(e + 0x18);
    filesys::DateTime stamp{static_cast<std::int32_t>(1980 + (date >> 9)), static_cast<std::int32_t>(date >> 5 & 15),
                            static_cast<std::int32_t>(date & 31), static_cast<std::int32_t>(time >> 11),
                            static_cast<std::int32_t>(time >> 5 & 63), static_cast<std::int32_t>((time & 31) * 2)};
    if (date == 0 || stamp.month < 1 || stamp.month > 12 || stamp.day < 1 || stamp.hour > 23 || stamp.minute > 59 || stamp.second > 59) {
        return std::nullopt;
    }
    return stamp;
}

std::string attributesOf(std::uint8_t attribute) {
    static constexpr std::pair<std::uint8_t, const char*> names[] = {
        {0x01, "read-only"}, {0x02, "hidden"}, {0x04, "system"}, {0x20, "archive"}};
    std::string text;
    for (const auto& [bit, name] : names) {
        if ((attribute & bit) == 0) continue;
        if (!text.empty()) text += ' ';
        text += name;
    }
    return text;
}

// The VFAT long name gathered from the parts before a short entry. Invariant: units holds
// parts 1..count, valid while every part so far continued the sequence from its first.
struct LongName {
    std::array<std::uint16_t, 20 * 13> units{};
    std::uint32_t count = 0, expected = 0;
    std::uint8_t checksum = 0;
    bool valid = false;

    void add(const std::uint8_t* e) {
        const std::uint32_t ordinal = e[0] & 0x3F;
        if ((e[0] & 0x40) != 0) {
            valid = true;
            count = ordinal;
            checksum = e[13];
        } else if (!valid || ordinal != expected || e[13] != checksum) {
            valid = false;
            return;
        }
        expected = ordinal - 1;
        static constexpr std::uint32_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::uint32_t i = 0; i < 13; ++i) units[(ordinal - 1) * 13 + i] = static_cast<std::uint16_t>(le16(e + offsets[i]));
    }
    // The long name of the short entry e, as UTF-8, or nothing when the parts are not its.
    std::optional<std::string> finish(const std::uint8_t* e) {
        const bool ours = valid && expected == 0 && checksum == shortNameChecksum(e);
        valid = false;
        if (!ours) return std::nullopt;
        std::string text;
        for (std::uint32_t i = 0; i < count * 13 && units[i] != 0 && units[i] != 0xFFFF; ++i) {
            std::uint32_t point = units[i];
            if (point >= 0xD800 && point < 0xDC00 && i + 1 < count * 13 && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
            }
            appendUtf8(text, point);
        }
        return text;
    }
    static void appendUtf8(std::string& text, std::uint32_t point) {
        auto put = [&text](std::uint32_t byte) { text += static_cast<char>(byte); };
        if (point < 0x80) put(point);
        else if (point < 0x800) put(0xC0 | point >> 6), put(0x80 | (point & 0x3F));
        else if (point < 0x10000) put(0xE0 | point >> 12), put(0x80 | (point >> 6 & 0x3F)), put(0x80 | (point & 0x3F));
        else put(0xF0 | point >> 18), put(0x80 | (point >> 12 & 0x3F)), put(0x80 | (point >> 6 & 0x3F)), put(0x80 | (point & 0x3F));
    }
};

// ---- The volume

// What a listing found, for the score.
struct Survey {
    std::uint32_t soundFiles = 0;     // files of some length whose chain holds them whole
    std::uint32_t damaged = 0;        // entries with damage, clusters owned twice, illegal FAT values
    bool rootPlausible = true;        // every root entry one that DOS writes
};

class FatVolume final : public filesys::Volume {
public:
    FatVolume(DiskSectors& disk, Layout layout, std::vector<std::uint16_t> fat)
        : disk(disk), layout(std::move(layout)), fat(std::move(fat)), stamps(this->fat.size(), 0) {}

    std::vector<Entry> list() override;
    FileRead read(const Entry& entry) override;
    // What the listing found.
    Survey survey() {
        list();
        return lastSurvey;
    }

private:
    struct Chain {
        std::vector<std::uint32_t> clusters;
        std::string damage;
    };
    // A directory being listed: its entries' bytes, the next one's place, where it lies.
    struct Frame {
        std::vector<std::uint8_t> bytes;
        std::size_t at = 0;
        std::vector<std::string> folder;
        LongName longName;
        std::size_t folderEntry = 0;  // the index of its own entry in the listing, but for the root
        bool root = false;
    };

    Chain follow(std::uint32_t start, std::uint64_t wanted, bool folder = false);
    std::vector<SectorPlace> placesOf(const std::vector<std::uint32_t>& clusters, std::uint64_t sectors);
    std::vector<std::uint8_t> directoryBytes(const std::vector<std::uint32_t>& clusters);
    std::vector<std::uint8_t> rootBytes();
    std::uint64_t clustersFor(std::int64_t size) const {
        return std::min<std::uint64_t>((static_cast<std::uint64_t>(size) + layout.clusterBytes() - 1) / layout.clusterBytes(), layout.clusters());
    }
    void own(const std::vector<std::uint32_t>& clusters);
    void refuseRest(Frame& frame, std::vector<Entry>& entries);

    DiskSectors& disk;
    Layout layout;
    std::vector<std::uint16_t> fat;
    std::vector<std::uint32_t> stamps;  // the chain that last passed each cluster
    std::uint32_t generation = 0;
    std::vector<std::uint8_t> owned, folderCluster;
    Survey lastSurvey;                          // of the listing
    std::optional<std::vector<Entry>> listing;  // once listed
};

// The chain from start, at most wanted clusters, stopping at its end, a loop, or a cluster that
// is free, bad or outside the disk (the damage says which). A folder's chain also stops at a
// cluster listed as a folder already: that would list its folders again, forever, and a directory
// of entries that all point at one long folder would follow it once an entry.
FatVolume::Chain FatVolume::follow(std::uint32_t start, std::uint64_t wanted, bool folder) {
    Chain chain;
    if (start < 2 || start > layout.lastCluster()) {
        chain.damage = "first cluster " + std::to_string(start) + " is outside the disk";
        return chain;
    }
    ++generation;
    for (std::uint32_t cluster = start; chain.clusters.size() < wanted;) {
        if (stamps[cluster] == generation) {
            chain.damage = "chain loops at cluster " + std::to_string(cluster);
            break;
        }
        stamps[cluster] = generation;
        if (folder && folderCluster[cluster] != 0) {
            chain.damage = "folder loops back to cluster " + std::to_string(cluster);
            break;
        }
        if (fat[cluster] == 0) {
            chain.damage = "chain runs into free cluster " + std::to_string(cluster);
            break;
        }
        if (fat[cluster] == badCluster) {
            chain.damage = "chain runs into bad cluster " + std::to_string(cluster);
            break;
        }
        chain.clusters.push_back(cluster);
        const std::uint32_t next = fat[cluster];
        if (next >= firstEnd) break;
        if (next < 2 || next > layout.lastCluster()) {
            if (chain.clusters.size() < wanted) chain.damage = "cluster " + std::to_string(next) + " is outside the disk";
            break;
        }
        cluster = next;
    }
    return chain;
}

std::vector<SectorPlace> FatVolume::placesOf(const std::vector<std::uint32_t>& clusters, std::uint64_t sectors) {
    std::vector<SectorPlace> places;
    std::uint64_t taken = 0;
    for (std::uint32_t cluster : clusters) {
        for (std::uint32_t i = 0; i < layout.clusterSectors && taken < sectors; ++i, ++taken) {
            const Address at = addressOf(layout, layout.dataStart() + (cluster - 2) * layout.clusterSectors + i);
            const SectorPlace place = disk.find(at.c, at.h, at.r);
            if (place.position >= 0) places.push_back(place);  // only the found ones are listed
        }
    }
    return places;
}

std::vector<std::uint8_t> FatVolume::directoryBytes(const std::vector<std::uint32_t>& clusters) {
    std::vector<std::uint8_t> bytes(clusters.size() * layout.clusterBytes(), 0);
    std::size_t at = 0;
    for (std::uint32_t cluster : clusters) {
        for (std::uint32_t i = 0; i < layout.clusterSectors; ++i, at += layout.sectorSize) {
            if (!readLinear(disk, layout, layout.dataStart() + (cluster - 2) * layout.clusterSectors + i, bytes.data() + at)) {
                bytes.resize(at);  // a directory ends at its first sector missing
                return bytes;
            }
        }
    }
    return bytes;
}

std::vector<std::uint8_t> FatVolume::rootBytes() {
    std::vector<std::uint8_t> bytes(layout.rootSectors() * layout.sectorSize, 0);
    for (std::uint32_t s = 0; s < layout.rootSectors(); ++s) {
        if (!readLinear(disk, layout, layout.rootStart() + s, bytes.data() + s * layout.sectorSize)) {
            bytes.resize(s * layout.sectorSize);
            break;
        }
    }
    bytes.resize(std::min<std::size_t>(bytes.size(), layout.rootEntries * entrySize));
    return bytes;
}

void FatVolume::own(const std::vector<std::uint32_t>& clusters) {
    for (std::uint32_t cluster : clusters) {
        if (owned[cluster] != 0) ++lastSurvey.damaged;
        owned[cluster] = 1;
    }
}

// Ends the listing of a directory at an entry that DOS would not write.
void FatVolume::refuseRest(Frame& frame, std::vector<Entry>& entries) {
    if (frame.root) lastSurvey.rootPlausible = false;
    else entries[frame.folderEntry].damage.push_back("folder holds an entry that is not a directory entry");
    ++lastSurvey.damaged;
    frame.at = frame.bytes.size();
}

std::vector<Entry> FatVolume::list() {
    // The listing depends on the volume's tables alone: the recognition's listing is the one given.
    if (listing) return *listing;
    lastSurvey = Survey{};
    owned.assign(fat.size(), 0);
    folderCluster.assign(fat.size(), 0);
    for (std::uint32_t n = 2; n < fat.size(); ++n) {
        const std::uint16_t value = fat[n];
        if (value == 1 || (value > layout.lastCluster() && value < badCluster)) ++lastSurvey.damaged;
    }
    std::vector<Entry> entries;
    std::vector<Frame> stack(1);
    stack.back().bytes = rootBytes();
    stack.back().root = true;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.at + entrySize > frame.bytes.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint8_t* e = frame.bytes.data() + frame.at;
        frame.at += entrySize;
        if (e[0] == 0x00) {
            frame.at = frame.bytes.size();  // the end of the directory
            continue;
        }
        if (e[0] == 0xE5) {
            frame.longName.valid = false;
            continue;
        }
        if (isLongNamePart(e)) {
            if (!plausibleLongNamePart(e)) {
                refuseRest(frame, entries);
            } else {
                frame.longName.add(e);
            }
            continue;
        }
        std::optional<std::string> longName = frame.longName.finish(e);
        if (isDotEntry(e)) continue;  // a folder's links to itself and its parent
        if (!plausibleShortEntry(e)) {
            // Past an entry that DOS would not write the rest is not trusted either.
            refuseRest(frame, entries);
            continue;
        }
        if ((e[11] & 0x08) != 0) continue;  // the volume label

        Entry entry;
        entry.folder = frame.folder;
        entry.name = shortName(e);
        entry.directory = (e[11] & 0x10) != 0;
        entry.size = entry.directory ? 0 : le32(e + 0x1C);
        // A length past the data area is cut to it: no chain of the disk holds more.
        if (const std::int64_t area = std::int64_t{layout.clusters()} * layout.clusterBytes(); entry.size > area) {
            entry.size = area;
            entry.damage.push_back("length larger than the disk");
        }
        entry.modified = modifiedOf(e);
        entry.start = le16(e + 0x1A);
        const std::string attributes = attributesOf(e[11]);
        if (!attributes.empty()) entry.facts.emplace_back("attributes", attributes);
        if (longName) entry.facts.emplace_back("long name", escapedText(*longName));

        Frame inner;
        bool descend = false;
        if (entry.directory) {
            Chain chain = follow(entry.start, layout.clusters(), true);
            for (std::uint32_t c : chain.clusters) folderCluster[c] = 1;
            own(chain.clusters);
            entry.sectors = placesOf(chain.clusters, std::uint64_t{chain.clusters.size()} * layout.clusterSectors);
            if (!chain.damage.empty()) entry.damage.push_back(chain.damage);
            inner.bytes = directoryBytes(chain.clusters);
            if (inner.bytes.size() >= 2 * entrySize && !(isDotEntry(inner.bytes.data()) && isDotEntry(inner.bytes.data() + entrySize))) {
                entry.damage.push_back("folder does not begin with . and ..");
                inner.bytes.clear();
            }
            inner.folder = entry.folder;
            inner.folder.push_back(entry.name);
            inner.folderEntry = entries.size();
            descend = !inner.bytes.empty();
            // Every entry carries its folders' names: nesting as deep as the clusters go would
            // make the listing grow with the square of the disk.
            if (descend && inner.folder.size() > maxDepth) {
                entry.damage.push_back("folder nested deeper than " + std::to_string(maxDepth));
                descend = false;
            }
        } else if (entry.size > 0) {
            Chain chain = follow(entry.start, clustersFor(entry.size));
            own(chain.clusters);
            if (chain.damage.empty() && std::uint64_t{chain.clusters.size()} * layout.clusterBytes() < static_cast<std::uint64_t>(entry.size)) {
                chain.damage = "size larger than its chain";
            }
            if (!chain.damage.empty()) entry.damage.push_back(chain.damage);
            else ++lastSurvey.soundFiles;
            entry.sectors = placesOf(chain.clusters, (static_cast<std::uint64_t>(entry.size) + layout.sectorSize - 1) / layout.sectorSize);
        }
        if (!entry.damage.empty()) ++lastSurvey.damaged;
        entries.push_back(std::move(entry));
        if (descend) stack.push_back(std::move(inner));  // frame and e are not used past here
    }
    listing = entries;
    return entries;
}

FileRead FatVolume::read(const Entry& entry) {
    FileRead result;
    if (entry.directory || entry.size <= 0) return result;
    const Chain chain = follow(entry.start, clustersFor(entry.size));
    // A size past what the data area holds is damage; the bytes given stop at the data area's size.
    const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(entry.size), std::uint64_t{layout.clusters()} * layout.clusterBytes());
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> sector(layout.sectorSize);
    std::uint64_t done = 0;
    bool missing = false;
    for (std::uint32_t cluster : chain.clusters) {
        for (std::uint32_t i = 0; i < layout.clusterSectors && done < length && !missing; ++i) {
            if (!readLinear(disk, layout, layout.dataStart() + (cluster - 2) * layout.clusterSectors + i, sector.data())) {
                missing = true;
                break;
            }
            // Room for the length only once a sector reads: a size past the disk whose first
            // sector is missing costs nothing.
            if (bytes.empty()) bytes.assign(length, 0);
            const std::uint64_t take = std::min<std::uint64_t>(layout.sectorSize, length - done);
            std::copy_n(sector.begin(), take, bytes.begin() + static_cast<std::ptrdiff_t>(done));
            done += take;
        }
        if (missing || done >= length) break;
    }
    result.bytesRead = static_cast<std::int64_t>(done);
    if (done == 0) {
        result.state = ReadState::firstSectorMissing;
        return result;
    }
    result.bytes = std::move(bytes);
    result.state = done == static_cast<std::uint64_t>(entry.size) ? ReadState::whole : ReadState::partial;
    return result;
}

// ---- Recognition

std::optional<std::vector<std::uint8_t>> bootSector(DiskSectors& disk) {
    const d88::SectorInfo* header = disk.header(0, 0, 1);
    if (header == nullptr || header->n > 6) return std::nullopt;
    std::vector<std::uint8_t> bytes(std::size_t{128} << header->n);
    if (!disk.read(0, 0, 1, bytes.data(), static_cast<std::int32_t>(bytes.size()))) return std::nullopt;
    return bytes;
}

// The layouts the disk may have: its BPB's, then the media rows that its FAT's first byte, its
// sector size and track 0's sector count pick.
std::vector<Layout> candidateLayouts(DiskSectors& disk, const std::vector<std::uint8_t>& boot) {
    std::vector<Layout> layouts;
    // A BPB that does not match its FAT is bogus (some PC-98 game disks): the media rows come next.
    if (std::optional<Layout> layout = layoutFromBpb(boot)) layouts.push_back(*layout);
    std::vector<std::uint8_t> second(boot.size());
    if (!disk.read(0, 0, 2, second.data(), static_cast<std::int32_t>(second.size()))) return layouts;
    const std::size_t trackSectors = disk.track(0, 0).size();
    for (const MediaRow& row : mediaRows) {
        if (row.media == second[0] && row.sectorSize == boot.size() && row.trackSectors == trackSectors) layouts.push_back(layoutOf(row));
    }
    return layouts;
}

filesys::Recognition recogniseFat(DiskSectors& disk, const filesys::Options&) {
    std::optional<std::vector<std::uint8_t>> boot = bootSector(disk);
    if (!boot || boot->size() < 128) return {};
    for (Layout& layout : candidateLayouts(disk, *boot)) {
        std::vector<std::uint8_t> rootSector(layout.sectorSize);
        if (!layout.fits() || !readLinear(disk, layout, layout.rootStart(), rootSector.data())) continue;
        std::optional<std::vector<std::uint16_t>> fat = readFat(disk, layout);
        if (!fat) continue;
        auto volume = std::make_unique<FatVolume>(disk, layout, std::move(*fat));
        const Survey survey = volume->survey();
        if (!survey.rootPlausible) continue;
        const bool sound = survey.damaged == 0;
        filesys::Fit fit;
        fit.variant = isMsxBoot(*boot) ? "MSX-DOS" : layout.variant;
        if (layout.bpb) {
            fit.score = sound ? filesys::Fit::strong : filesys::Fit::plain;
            fit.evidence = "BPB and FAT agree on media byte";
        } else {
            fit.score = sound && survey.soundFiles > 0 ? filesys::Fit::plain : filesys::Fit::weak;
            fit.evidence = "no usable BPB; FAT starts with media byte";
        }
        static constexpr char hex[] = "0123456789ABCDEF";
        fit.evidence += {' ', hex[layout.media >> 4], hex[layout.media & 15]};
        fit.evidence += layout.fatCount > 1 ? ", FAT copies equal" : "";
        fit.evidence += sound ? ", directory and chains check out" : ", some chains damaged";
        return {std::move(fit), std::move(volume)};
    }
    return {};
}

}  // namespace

const filesys::FileSystem fatFileSystem = {"fat", "MS-DOS FAT12", recogniseFat};
