// CP/M 2.2 and 3: no signature, so a disk is read through each diskdefs definition in turn (the
// user's first, then the built-in ones) and the first that reads best is taken.
//
// Scores. A directory of another file system, or a nearly empty disk, can pass CP/M's checks, so
// CP/M ranks below every other file system's fit of the same kind:
//   plain - 1 (49): every directory entry checks out (user 0-15 or E5, or CP/M 3's label, date
//     stamp and password entries; printable names; EX <= 31; RC <= 0x80), every block pointer lies
//     in the data area and is used once, no extent is missing, and one file's sectors are all there;
//   weak - 1 (9): with the definition forced only: an all-E5 directory, or one with damage (entries
//     that do not check out are then left out of the listing);
//   0: otherwise. An all-E5 directory (a disk just formatted) is no evidence on its own.
// A file's length follows cpmtools: 128-byte records up to the highest extent's RC, the last
// record cut to S1 bytes when S1 is 1-127 (CP/M 3's last record byte count). Text is not cut at 1A.
// The modification time is CP/M 3's update stamp, where the directory holds them.
#include "cpm.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>

#include "cpm_diskdefs.h"

namespace filesys {

namespace {

constexpr std::int32_t entryBytes = 32;
constexpr std::int32_t recordBytes = 128;
constexpr std::int32_t extentBytes = 16384;
constexpr std::uint8_t emptyMark = 0xE5;
constexpr std::int64_t farSide = 1 << 16;

// Where a definition's sectors lie on this D88 disk: its tracks are the disk's track sides in
// order, its sectors R from 1. The definition is not copied: it outlives the layout.
struct Layout {
    const DiskDef& def;
    std::int32_t heads = 2;
    std::int64_t offsetSectors = 0;
    std::int32_t blocks = 0, pointers = 16, perEntry = 16;  // perEntry: blocks an entry's extents span

    // The same layout over another copy of its definition.
    Layout with(const DiskDef& copy) const {
        return {copy, heads, offsetSectors, blocks, pointers, perEntry};
    }
    bool blockUsable(std::int64_t block) const { return block >= def.dirblks && block < blocks; }
    // The sector i of block (logical, skew applied), as C, H, R.
    std::array<std::int32_t, 3> sector(std::int64_t block, std::int32_t i) const {
        std::int64_t logical = def.bootSectors + block * (def.blocksize / def.seclen) + i;
        std::int64_t track = logical / def.sectrk;
        std::int64_t physical = track * def.sectrk + def.skewtab[logical % def.sectrk] + offsetSectors;
        std::int64_t side = physical / def.sectrk;
        // Far past any disk (a large offset): a place no track has.
        if (side > farSide) return {-1, 0, 0};
        return {static_cast<std::int32_t>(side / heads), static_cast<std::int32_t>(side % heads),
                static_cast<std::int32_t>(physical % def.sectrk + 1)};
    }
};

bool twoSided(DiskSectors& disk) {
    for (std::int32_t c = 0; c < 4; ++c) {
        for (const d88::SectorInfo& header : disk.track(c, 1)) {
            if (header.c == c && header.h == 1) return true;
        }
    }
    return false;
}

// One directory entry of a file: an extent (or several logical ones) of its blocks.
struct Extent {
    std::int32_t slot;
    std::int32_t number;  // S2 x 32 + EX
    std::uint8_t rc, s1;
    std::array<std::uint8_t, 3> attributes;  // the high bits of the extension's bytes
    std::vector<std::int32_t> pointers;
};

struct File {
    Entry entry;
    std::vector<std::int32_t> blocks;  // its data blocks in file order, up to the first gap
};

struct Reading {
    Fit fit;
    std::vector<File> files;
};

bool printableName(const std::uint8_t* name) {
    if ((name[0] & 0x7F) == ' ') return false;
    for (std::int32_t i = 0; i < 11; ++i) {
        std::uint8_t c = name[i] & 0x7F;
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string nameOf(const std::uint8_t* name) {
    auto part = [&](std::int32_t from, std::int32_t count) {
        std::string text;
        for (std::int32_t i = 0; i < count; ++i) text += static_cast<char>(name[from + i] & 0x7F);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    };
    std::string base = part(0, 8), extension = part(8, 3);
    return extension.empty() ? base : base + "." + extension;
}

class CpmVolume final : public Volume {
public:
    // The volume keeps its own copy of the definition, which may be one the user gave for this
    // recognition only.
    CpmVolume(DiskSectors& disk, const Layout& found, std::vector<File> files)
        : disk(disk), def(found.def), layout(found.with(def)), files(std::move(files)) {}
    // A copy's layout would name the other's definition.
    CpmVolume(const CpmVolume&) = delete;
    CpmVolume& operator=(const CpmVolume&) = delete;

    std::vector<Entry> list() override {
        std::vector<Entry> entries;
        for (const File& file : files) entries.push_back(file.entry);
        return entries;
    }

    FileRead read(const Entry& entry) override {
        FileRead result;
        if (entry.start >= files.size() || files[entry.start].entry.size <= 0) return result;
        const File& file = files[entry.start];
        const DiskDef& def = layout.def;
        std::int64_t length = file.entry.size;
        std::int32_t perBlock = def.blocksize / def.seclen;
        std::vector<std::uint8_t> buffer(def.seclen);
        std::int64_t at = 0;
        for (std::int32_t block : file.blocks) {
            for (std::int32_t i = 0; i < perBlock && at < length; ++i) {
                std::array<std::int32_t, 3> place = layout.sector(block, i);
                if (!disk.read(place[0], place[1], place[2], buffer.data(), def.seclen)) return finish(result, at);
                // Room for the length only once a sector reads: a file of no readable sector
                // that claims the whole disk costs nothing.
                if (result.bytes.empty()) result.bytes.assign(static_cast<std::size_t>(length), 0);
                std::int64_t count = std::min<std::int64_t>(def.seclen, length - at);
                std::copy_n(buffer.begin(), count, result.bytes.begin() + at);
                at += count;
            }
        }
        return finish(result, at);
    }

private:
    static FileRead finish(FileRead& result, std::int64_t at) {
        result.bytesRead = at;
        if (at > 0 && at == static_cast<std::int64_t>(result.bytes.size())) result.state = ReadState::whole;
        else if (at > 0) result.state = ReadState::partial;
        else result.state = ReadState::firstSectorMissing, result.bytes.clear();
        return std::move(result);
    }

    DiskSectors& disk;
    DiskDef def;
    Layout layout;
    std::vector<File> files;
};

// Whether the track of the directory's first sector is one of the definition's: sectrk sectors of
// seclen bytes. A definition of other tracks can find a directory-like run in the middle of one.
bool tracksMatch(DiskSectors& disk, const Layout& layout) {
    std::array<std::int32_t, 3> first = layout.sector(0, 0);
    const std::vector<d88::SectorInfo>& headers = disk.track(first[0], first[1]);
    if (static_cast<std::int64_t>(headers.size()) != layout.def.sectrk) return false;
    return std::all_of(headers.begin(), headers.end(),
                       [&](const d88::SectorInfo& header) { return header.n <= 7 && (128 << header.n) == layout.def.seclen; });
}

// The directory's bytes, or none when a sector of it is not there.
std::vector<std::uint8_t> directoryBytes(DiskSectors& disk, const Layout& layout) {
    const DiskDef& def = layout.def;
    std::int32_t perBlock = def.blocksize / def.seclen;
    std::int32_t sectors = (def.maxdir * entryBytes + def.seclen - 1) / def.seclen;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors) * def.seclen);
    for (std::int32_t s = 0; s < sectors; ++s) {
        std::array<std::int32_t, 3> place = layout.sector(s / perBlock, s % perBlock);
        if (!disk.read(place[0], place[1], place[2], bytes.data() + static_cast<std::size_t>(s) * def.seclen, def.seclen))
            return {};
    }
    bytes.resize(static_cast<std::size_t>(def.maxdir) * entryBytes);
    return bytes;
}

// CP/M 3's entries that are no file: passwords (16-31), the label (0x20), date stamps (0x21).
bool otherEntry(const std::uint8_t* entry) {
    if (entry[0] == 0x21) return true;
    return entry[0] >= 0x10 && entry[0] <= 0x20 && printableName(entry + 1);
}

// CP/M 3's date stamps: every fourth directory entry (user 0x21) holds 10 bytes for each of the
// three before it, the update stamp at bytes 4-7: days from 1978-01-01 as day 1 (LE16), hour and
// minute in BCD. P2DOS and ZSDOS keep theirs otherwise.
std::optional<DateTime> updateStamp(const std::vector<std::uint8_t>& directory, std::int32_t slot, const DiskDef& def) {
    if (def.os == "p2dos" || def.os == "zsys" || slot % 4 == 3) return std::nullopt;
    std::size_t stamps = static_cast<std::size_t>(slot / 4 * 4 + 3) * entryBytes;
    if (stamps + entryBytes > directory.size() || directory[stamps] != 0x21) return std::nullopt;
    const std::uint8_t* stamp = directory.data() + stamps + 1 + (slot % 4) * 10 + 4;
    std::int32_t days = stamp[0] | stamp[1] << 8;
    auto bcd = [](std::uint8_t b, std::int32_t below) {
        std::int32_t value = (b >> 4) * 10 + (b & 0x0F);
        return (b >> 4) <= 9 && (b & 0x0F) <= 9 && value < below ? value : -1;
    };
    std::int32_t hour = bcd(stamp[2], 24), minute = bcd(stamp[3], 60);
    if (days == 0 || hour < 0 || minute < 0) return std::nullopt;
    // Days to a civil date by Howard Hinnant's civil_from_days; 1978-01-01 is 2922 days past 1970-01-01.
    std::int32_t z = days + 2921 + 719468;
    std::int32_t era = z / 146097, dayOfEra = z - era * 146097;
    std::int32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int32_t mp = (5 * dayOfYear + 2) / 153;
    std::int32_t day = dayOfYear - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    std::int32_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return DateTime{year, month, day, hour, minute, 0};
}

// The file's length in bytes by its highest extent.
std::int64_t lengthOf(const Extent& last, const DiskDef& def) {
    std::int64_t records = static_cast<std::int64_t>(last.number) * (extentBytes / recordBytes) + last.rc;
    std::int64_t bytes = records * recordBytes;
    if (last.rc > 0 && last.s1 > 0 && last.s1 < recordBytes)
        bytes -= def.os == "isx" ? last.s1 : recordBytes - last.s1;
    return bytes;
}

// The directory's entries of files, grouped by user and name in the order of their first entry.
struct Grouped {
    std::vector<std::vector<Extent>> files;
    std::int32_t used = 0;  // entries that are not E5
    std::int32_t junk = 0;  // entries that check out as nothing CP/M writes
};

Grouped groupExtents(const std::vector<std::uint8_t>& directory, const Layout& layout) {
    Grouped grouped;
    std::map<std::array<std::uint8_t, 12>, std::size_t> fileOf;
    for (std::int32_t slot = 0; slot < layout.def.maxdir; ++slot) {
        const std::uint8_t* entry = directory.data() + static_cast<std::size_t>(slot) * entryBytes;
        if (entry[0] == emptyMark) continue;
        ++grouped.used;
        if (entry[0] > 15) {
            if (!otherEntry(entry)) ++grouped.junk;
            continue;
        }
        if (!printableName(entry + 1) || entry[12] > 31 || entry[15] > 0x80) {
            ++grouped.junk;
            continue;
        }
        std::array<std::uint8_t, 12> key{entry[0]};
        for (std::int32_t i = 0; i < 11; ++i) key[i + 1] = entry[1 + i] & 0x7F;
        auto [place, added] = fileOf.try_emplace(key, grouped.files.size());
        if (added) grouped.files.emplace_back();
        Extent extent{slot, (entry[14] & 0x3F) * 32 + entry[12], entry[15], entry[13],
                      {static_cast<std::uint8_t>(entry[9] & 0x80), static_cast<std::uint8_t>(entry[10] & 0x80),
                       static_cast<std::uint8_t>(entry[11] & 0x80)},
                      {}};
        for (std::int32_t i = 0; i < layout.pointers; ++i) {
            extent.pointers.push_back(layout.pointers == 16 ? entry[16 + i] : entry[16 + 2 * i] | entry[17 + 2 * i] << 8);
        }
        grouped.files[place->second].push_back(std::move(extent));
    }
    return grouped;
}

// For each file, the blocks that another pointer (of it or of another file) names too.
std::vector<std::vector<std::int32_t>> crossLinkedBlocks(const std::vector<std::vector<Extent>>& files) {
    std::vector<std::pair<std::int32_t, std::size_t>> owners;
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (const Extent& extent : files[f]) {
            for (std::int32_t block : extent.pointers) {
                if (block != 0) owners.emplace_back(block, f);
            }
        }
    }
    std::sort(owners.begin(), owners.end());
    std::vector<std::vector<std::int32_t>> crossLinked(files.size());
    for (std::size_t i = 1; i < owners.size(); ++i) {
        if (owners[i].first != owners[i - 1].first) continue;
        for (std::size_t f : {owners[i - 1].second, owners[i].second}) {
            if (crossLinked[f].empty() || crossLinked[f].back() != owners[i].first) crossLinked[f].push_back(owners[i].first);
        }
    }
    return crossLinked;
}

// A file's entry and its blocks in file order; allThere tells whether every sector of them is.
File describe(DiskSectors& disk, const Layout& layout, const std::vector<std::uint8_t>& directory,
              const std::vector<Extent>& extents, const std::vector<std::int32_t>& crossLinked, bool& allThere) {
    const DiskDef& def = layout.def;
    File file;
    Entry& entry = file.entry;
    std::map<std::int32_t, const Extent*> byEntry;  // by the directory entry's index in the file
    const Extent* last = &extents.front();
    const Extent* first = last;
    for (const Extent& extent : extents) {
        if (extent.number > last->number) last = &extent;
        if (extent.number < first->number) first = &extent;
        if (!byEntry.try_emplace(extent.number / def.logicalExtents, &extent).second)
            entry.damage.push_back("extent " + std::to_string(extent.number) + " is there twice");
        for (std::int32_t block : extent.pointers) {
            if (block != 0 && !layout.blockUsable(block))
                entry.damage.push_back("block " + std::to_string(block) + " is outside the data area");
        }
    }
    for (std::int32_t block : crossLinked) {
        entry.damage.push_back("block " + std::to_string(block) + " is used by another entry too");
    }
    const std::uint8_t* slot = directory.data() + static_cast<std::size_t>(first->slot) * entryBytes;
    entry.name = nameOf(slot + 1);
    entry.size = lengthOf(*last, def);
    // A length no block list of the disk can hold would make a tiny image write megabytes of zeros.
    const std::int64_t capacity = std::int64_t{layout.blocks} * def.blocksize;
    if (entry.size > capacity) {
        entry.size = capacity;
        entry.damage.push_back("length larger than the disk");
    }
    entry.modified = updateStamp(directory, first->slot, def);
    entry.facts.emplace_back("user", std::to_string(slot[0]));
    std::string attributes;
    const char* words[] = {"read-only", "system", "archive"};
    for (std::int32_t i = 0; i < 3; ++i) {
        if (first->attributes[i] == 0) continue;
        attributes += attributes.empty() ? "" : " ";
        attributes += words[i];
    }
    if (!attributes.empty()) entry.facts.emplace_back("attributes", attributes);

    // Each directory entry spans perEntry block places; the walk stops at the first gap.
    std::int32_t perBlock = def.blocksize / def.seclen;
    std::int64_t needed = (entry.size + def.blocksize - 1) / def.blocksize;
    allThere = true;
    for (std::int64_t k = 0; k < needed; ++k) {
        auto place = byEntry.find(static_cast<std::int32_t>(k / layout.perEntry));
        std::int64_t j = k % layout.perEntry;
        if (place == byEntry.end()) {
            entry.damage.push_back("extent " + std::to_string(k / layout.perEntry * def.logicalExtents) + " is missing");
            break;
        }
        std::int32_t block = j < layout.pointers ? place->second->pointers[j] : 0;
        if (block == 0) {
            entry.damage.push_back("size larger than its blocks");
            break;
        }
        if (!layout.blockUsable(block)) break;
        file.blocks.push_back(block);
        for (std::int32_t i = 0; i < perBlock && (k * perBlock + i) * def.seclen < entry.size; ++i) {
            std::array<std::int32_t, 3> at = layout.sector(block, i);
            SectorPlace found = disk.find(at[0], at[1], at[2]);
            if (found.position >= 0) entry.sectors.push_back(found);
            else allThere = false;
        }
    }
    return file;
}

Reading readDirectory(DiskSectors& disk, const Layout& layout, bool forced) {
    Reading reading;
    const DiskDef& def = layout.def;
    if (!tracksMatch(disk, layout)) return reading;
    std::vector<std::uint8_t> directory = directoryBytes(disk, layout);
    if (directory.empty()) return reading;
    Grouped grouped = groupExtents(directory, layout);
    std::vector<std::vector<std::int32_t>> crossLinked = crossLinkedBlocks(grouped.files);
    std::int32_t damaged = 0;
    bool oneReads = false;
    for (std::size_t f = 0; f < grouped.files.size(); ++f) {
        bool allThere = false;
        File file = describe(disk, layout, directory, grouped.files[f], crossLinked[f], allThere);
        file.entry.start = static_cast<std::uint32_t>(f);
        if (file.entry.damage.empty()) oneReads = oneReads || (allThere && file.entry.size > 0);
        else ++damaged;
        reading.files.push_back(std::move(file));
    }

    bool clean = grouped.junk == 0 && damaged == 0;
    if (clean && oneReads) reading.fit.score = Fit::plain - 1;
    else if (forced) reading.fit.score = Fit::weak - 1;
    else return Reading{};
    reading.fit.variant = def.name;
    reading.fit.evidence = "diskdef " + def.name + ": " + std::to_string(reading.files.size()) + " files in " +
                           std::to_string(grouped.used) + " directory entries";
    if (grouped.junk > 0) reading.fit.evidence += ", " + std::to_string(grouped.junk) + " entries that are no file";
    if (damaged > 0) reading.fit.evidence += ", " + std::to_string(damaged) + " files damaged";
    if (clean) reading.fit.evidence += ", every block used once";
    return reading;
}

std::optional<Layout> layoutOf(const DiskDef& def, std::int32_t heads) {
    // The disk is reached by whole sectors: an offset within a sector has no place on it.
    if (def.offset % def.seclen != 0) return std::nullopt;
    Layout layout{def};
    layout.heads = heads;
    layout.offsetSectors = def.offset / def.seclen;
    layout.blocks = def.blockCount();
    layout.pointers = def.widePointers() ? 8 : 16;
    layout.perEntry = def.logicalExtents * extentBytes / def.blocksize;
    return layout;
}

Recognition recognise(DiskSectors& disk, const Options& options) {
    // The user's definitions come first, so that theirs wins a tie and a name they reuse.
    // The built-in text is parsed once: a disk is recognised many times over in an archive.
    static const std::vector<DiskDef> builtin = parseDiskdefs(builtinDiskdefs()).definitions;
    const std::vector<DiskDef> user = options.diskdefs.empty() ? std::vector<DiskDef>{} : parseDiskdefs(options.diskdefs).definitions;
    std::vector<const DiskDef*> defs;
    defs.reserve(user.size() + builtin.size());
    for (const DiskDef& def : user) defs.push_back(&def);
    for (const DiskDef& def : builtin) defs.push_back(&def);
    bool forced = !options.cpmDefinition.empty();
    if (forced) {
        auto named = std::find_if(defs.begin(), defs.end(), [&](const DiskDef* def) { return def->name == options.cpmDefinition; });
        if (named == defs.end()) return {};
        defs = {*named};
    }
    std::int32_t heads = twoSided(disk) ? 2 : 1;
    Reading best;
    std::optional<Layout> bestLayout;
    for (const DiskDef* def : defs) {
        std::optional<Layout> layout = layoutOf(*def, heads);
        if (!layout) continue;
        Reading reading = readDirectory(disk, *layout, forced);
        if (reading.fit.score > best.fit.score) best = std::move(reading), bestLayout.emplace(*layout);
    }
    if (!bestLayout) return {};
    Recognition result;
    result.fit = best.fit;
    result.volume = std::make_unique<CpmVolume>(disk, *bestLayout, std::move(best.files));
    return result;
}

}  // namespace

const FileSystem cpmFileSystem = {"cpm", "CP/M 2.2 and 3", recognise};

}  // namespace filesys
