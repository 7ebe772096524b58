// N88-BASIC data disks. One track side, the system track, holds the directory (16-byte entries
// from R1), an ID sector and three copies of the FAT (one byte a cluster); a file is a chain of
// clusters whose last FAT byte C1.. says how many sectors of the last cluster it uses.
//
// The disk carries no signature, but its system track is one: a noise disk does not give two
// equal FATs of 154 or 160 bytes with FE at the clusters the system keeps. A disk fits only when
//   - at least two of the three FAT copies are there and equal over the disk's clusters (those
//     two are the FAT; a third that differs or does not read is damage),
//   - the clusters the system keeps (the system track, on 2HD also cylinder 0) are FE in it,
//   - at most one FAT byte in 16 is outside the legal values (next cluster, last cluster with
//     1 up to a cluster's sectors, FE, FF): a few wrong bytes are damage, many are not this FAT,
//   - the directory's first sector reads, and every used entry before the end mark has a name of
//     printable bytes (no control byte, 7F or FD-FF; not a space first) and legal attributes.
// Then it scores
//   strong: three equal copies, every FAT byte legal, the whole directory read, at least one file,
//           every chain ending in a last cluster and no cluster linked twice;
//   plain:  at least one file whose chain ends cleanly, with damage elsewhere (a FAT copy that
//           differs, wrong FAT bytes, broken or crossed chains), named in the evidence;
//   weak:   no file (a freshly formatted disk when the FAT holds no chain either), or no file
//           whose chain ends cleanly.
// The variants are probed in turn and the best fit is taken (the first on a tie).
#include "n88.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_output.h"

namespace {

using filesys::Entry;
using filesys::FileRead;
using filesys::Fit;
using filesys::ReadState;

constexpr std::int32_t sectorSize = 256;
constexpr std::int32_t entrySize = 16;
constexpr std::uint8_t freeCluster = 0xFF, reservedCluster = 0xFE, lastCluster = 0xC0;
constexpr std::uint8_t tokenized = 0x80, machineCode = 0x01, writeProtected = 0x10, protectedSave = 0x20,
                       verify = 0x40, invalidBits = 0x0C;

// One form of the disk. The system track holds the directory in R1..directorySectors, the ID
// sector after it and the three FATs in the last three sectors of the track.
struct Variant {
    const char* name;
    std::int32_t sectorsPerTrack;
    std::int32_t systemCylinder, systemHead;
    std::int32_t directorySectors;
    std::int32_t clusterSectors;  // divides sectorsPerTrack
    std::int32_t clusters;        // numbered 0..clusters-1, at most 0xC0
    std::array<std::int32_t, 3> reserved;  // the clusters the system marks FE (-1: none)
};

constexpr Variant variants[] = {
    {"2D", 16, 18, 1, 12, 8, 160, {74, 75, -1}},
    {"2DD", 16, 40, 0, 12, 16, 160, {80, -1, -1}},
    {"2HD", 26, 35, 0, 22, 26, 154, {0, 1, 70}},
};

struct SectorId {
    std::int32_t c, h, r;
};

// Clusters fill the track sides in order: on 2D two to a side (C = c/4, H = c/2 mod 2), else one.
SectorId clusterSector(const Variant& variant, std::int32_t cluster, std::int32_t index) {
    const std::int32_t perSide = variant.sectorsPerTrack / variant.clusterSectors;
    const std::int32_t side = cluster / perSide;
    return {side / 2, side % 2, (cluster % perSide) * variant.clusterSectors + 1 + index};
}

enum class Link { next, last, free, reserved, outside, badCount };

Link linkOf(const Variant& variant, std::uint8_t value) {
    if (value < variant.clusters) return Link::next;
    if (value == freeCluster) return Link::free;
    if (value == reservedCluster) return Link::reserved;
    if (value < lastCluster) return Link::outside;
    const std::int32_t count = value - lastCluster;
    return count >= 1 && count <= variant.clusterSectors ? Link::last : Link::badCount;
}

// The clusters of a file in file order, each with the sectors of it the file uses.
struct Piece {
    std::int32_t cluster, sectors;
};

// Invariant: every piece's sectors lie within its cluster; sectors sums what the FAT gives the
// file, which is more than the pieces hold only when the last count exceeds the cluster.
struct Chain {
    std::vector<Piece> pieces;
    std::int64_t sectors = 0;
    std::string damage;          // empty when the chain ends in a legal last cluster
    std::int32_t loopAt = -1;    // the cluster the chain came back to
};

// Follows a chain once: every cluster at most once, so at most `clusters` steps.
Chain followChain(const Variant& variant, const std::vector<std::uint8_t>& fat, std::uint32_t start) {
    Chain chain;
    if (start >= static_cast<std::uint32_t>(variant.clusters)) {
        chain.damage = formatText("first cluster %u is outside the disk", start);
        return chain;
    }
    std::vector<bool> seen(static_cast<std::size_t>(variant.clusters), false);
    std::int32_t cluster = static_cast<std::int32_t>(start);
    for (;;) {
        if (seen[static_cast<std::size_t>(cluster)]) {
            chain.loopAt = cluster;
            chain.damage = formatText("chain loops at cluster %d", cluster);
            return chain;
        }
        seen[static_cast<std::size_t>(cluster)] = true;
        const std::uint8_t value = fat[static_cast<std::size_t>(cluster)];
        switch (linkOf(variant, value)) {
        case Link::next:
            chain.pieces.push_back({cluster, variant.clusterSectors});
            chain.sectors += variant.clusterSectors;
            cluster = value;
            continue;
        case Link::last:
            chain.pieces.push_back({cluster, value - lastCluster});
            chain.sectors += value - lastCluster;
            return chain;
        case Link::free:
            chain.damage = formatText("chain runs into free cluster %d", cluster);
            return chain;
        case Link::reserved:
            chain.damage = formatText("chain runs into reserved cluster %d", cluster);
            return chain;
        case Link::outside:
            chain.pieces.push_back({cluster, variant.clusterSectors});
            chain.sectors += variant.clusterSectors;
            chain.damage = formatText("cluster %d leads to cluster %d, outside the disk", cluster, value);
            return chain;
        case Link::badCount:
            if (value > lastCluster) chain.pieces.push_back({cluster, variant.clusterSectors});
            chain.sectors += value - lastCluster;
            chain.damage = formatText("last cluster %d claims %d sectors of %d", cluster, value - lastCluster,
                                      variant.clusterSectors);
            return chain;
        }
    }
}

bool printableName(const std::uint8_t* slot) {
    if (slot[0] == ' ') return false;
    return std::all_of(slot, slot + 9, [](std::uint8_t b) { return b >= 0x20 && b != 0x7F && b <= 0xFC; });
}

// "NAME.EXT" with the spaces that fill each part dropped; no dot without an extension.
std::string entryName(const std::uint8_t* slot) {
    auto trimmed = [](const std::uint8_t* part, std::size_t length) {
        while (length > 0 && part[length - 1] == ' ') --length;
        return std::string(reinterpret_cast<const char*>(part), length);
    };
    std::string name = trimmed(slot, 6);
    const std::string ext = trimmed(slot + 6, 3);
    if (!ext.empty()) name += "." + ext;
    return name;
}

const char* typeOf(std::uint8_t attribute) {
    if (attribute & tokenized) return "BASIC";
    if (attribute & machineCode) return "machine";
    return "ASCII";
}

std::string flagsOf(std::uint8_t attribute) {
    std::string flags;
    auto add = [&](std::uint8_t bit, const char* word) {
        if (!(attribute & bit)) return;
        if (!flags.empty()) flags += ' ';
        flags += word;
    };
    add(writeProtected, "write-protected");
    add(protectedSave, "protected-save");
    add(verify, "verify");
    return flags;
}

class N88Volume final : public filesys::Volume {
public:
    N88Volume(DiskSectors& disk, const Variant& variant, std::vector<std::uint8_t> fat, std::vector<Entry> entries)
        : disk(disk), variant(variant), fat(std::move(fat)), entries(std::move(entries)) {}

    std::vector<Entry> list() override { return entries; }

    FileRead read(const Entry& entry) override {
        const Chain chain = followChain(variant, fat, entry.start);
        const std::int64_t size = std::min(entry.size, chain.sectors * sectorSize);
        FileRead result;
        if (size <= 0) {
            result.state = chain.damage.empty() ? ReadState::empty : ReadState::firstSectorMissing;
            return result;
        }
        result.bytes.assign(static_cast<std::size_t>(size), 0);
        const std::int64_t at = readChain(chain, result.bytes);
        result.bytesRead = at;
        if (at == 0) {
            result.bytes.clear();
            result.state = ReadState::firstSectorMissing;
        } else {
            result.state = at < size || !chain.damage.empty() ? ReadState::partial : ReadState::whole;
        }
        return result;
    }

private:
    // Copies the chain's sectors into bytes up to its length, stopping at the first that does not
    // read; gives the count of bytes copied.
    std::int64_t readChain(const Chain& chain, std::vector<std::uint8_t>& bytes) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        std::int64_t at = 0;
        std::uint8_t buffer[sectorSize];
        for (const Piece& piece : chain.pieces) {
            for (std::int32_t i = 0; i < piece.sectors && at < size; ++i) {
                const SectorId id = clusterSector(variant, piece.cluster, i);
                if (!disk.read(id.c, id.h, id.r, buffer, sectorSize)) return at;
                const std::int64_t part = std::min<std::int64_t>(sectorSize, size - at);
                std::copy_n(buffer, part, bytes.begin() + at);
                at += part;
            }
        }
        return at;
    }

    DiskSectors& disk;
    const Variant& variant;
    std::vector<std::uint8_t> fat;  // the agreed copy, one byte for each of the variant's clusters
    std::vector<Entry> entries;
};

// What a variant's system track says of the disk: the fit, and the listing behind it.
struct Survey {
    Fit fit;
    std::vector<std::uint8_t> fat;
    std::vector<Entry> entries;
};

// The FAT that at least two copies agree on (agreeing: 3 or 2), and what is wrong with the third.
std::optional<std::vector<std::uint8_t>> agreedFat(DiskSectors& disk, const Variant& variant, std::int32_t& agreeing,
                                                   std::vector<std::string>& damage) {
    // Read on the stack: most disks are no N88 disk, and are told so by these three sectors.
    static_assert(std::all_of(std::begin(variants), std::end(variants), [](const Variant& v) { return v.clusters <= sectorSize; }),
                  "a FAT copy lies in one sector");
    std::uint8_t copies[3][sectorSize] = {};
    std::array<bool, 3> present{};
    const std::int32_t firstFat = variant.sectorsPerTrack - 2;
    const std::size_t clusters = static_cast<std::size_t>(variant.clusters);
    for (std::size_t i = 0; i < 3; ++i) {
        present[i] = disk.read(variant.systemCylinder, variant.systemHead, firstFat + static_cast<std::int32_t>(i),
                               copies[i], sectorSize);
    }
    auto agree = [&](std::size_t a, std::size_t b) {
        return present[a] && present[b] && std::equal(copies[a], copies[a] + clusters, copies[b]);
    };
    auto copy = [&](std::size_t i) { return std::vector<std::uint8_t>(copies[i], copies[i] + clusters); };
    if (agree(0, 1) && agree(1, 2)) {
        agreeing = 3;
        return copy(0);
    }
    for (std::size_t odd = 0; odd < 3; ++odd) {
        const std::size_t a = (odd + 1) % 3, b = (odd + 2) % 3;
        if (!agree(a, b)) continue;
        agreeing = 2;
        damage.push_back(formatText("FAT copy %zu %s", odd + 1, present[odd] ? "differs" : "unreadable"));
        return copy(a);
    }
    return std::nullopt;
}

using Slot = std::array<std::uint8_t, entrySize>;

// The used entries, up to the end mark or the first directory sector that does not read; none
// when the first does not read or an entry is not one (an unprintable name, invalid attributes).
std::optional<std::vector<Slot>> usedSlots(DiskSectors& disk, const Variant& variant, std::vector<std::string>& damage) {
    std::vector<Slot> slots;
    std::uint8_t sector[sectorSize];
    for (std::int32_t r = 1; r <= variant.directorySectors; ++r) {
        if (!disk.read(variant.systemCylinder, variant.systemHead, r, sector, sectorSize)) {
            if (r == 1) return std::nullopt;
            damage.push_back(formatText("directory sector R%d unreadable", r));
            return slots;
        }
        for (std::int32_t at = 0; at < sectorSize; at += entrySize) {
            const std::uint8_t* slot = sector + at;
            if (slot[0] == 0xFF) return slots;
            if (slot[0] == 0x00) continue;
            if (!printableName(slot) || (slot[9] & invalidBits)) return std::nullopt;
            std::copy_n(slot, entrySize, slots.emplace_back().begin());
        }
    }
    return slots;
}

// How often each cluster is linked to, from the FAT and from the entries.
std::vector<std::int32_t> linkCounts(const Variant& variant, const std::vector<std::uint8_t>& fat,
                                     const std::vector<Slot>& slots) {
    std::vector<std::int32_t> links(static_cast<std::size_t>(variant.clusters), 0);
    for (const std::uint8_t value : fat) {
        if (value < variant.clusters) ++links[value];
    }
    for (const Slot& slot : slots) {
        if (slot[10] < variant.clusters) ++links[slot[10]];
    }
    return links;
}

// The first cluster of the chain that something else links to as well (not the one a loop
// returns to), or -1.
std::int32_t sharedCluster(const Chain& chain, const std::vector<std::int32_t>& links) {
    for (const Piece& piece : chain.pieces) {
        if (piece.cluster != chain.loopAt && links[static_cast<std::size_t>(piece.cluster)] > 1) return piece.cluster;
    }
    return -1;
}

// The entry of a used slot whose chain is given: name, facts, sectors, length and damage.
Entry describe(DiskSectors& disk, const Variant& variant, const Slot& slot, const Chain& chain) {
    Entry entry;
    entry.name = entryName(slot.data());
    entry.start = slot[10];
    const std::uint8_t attribute = slot[9];
    entry.facts.emplace_back("type", typeOf(attribute));
    if (const std::string flags = flagsOf(attribute); !flags.empty()) entry.facts.emplace_back("attributes", flags);
    if (!chain.damage.empty()) entry.damage.push_back(chain.damage);
    for (const Piece& piece : chain.pieces) {
        for (std::int32_t i = 0; i < piece.sectors; ++i) {
            const SectorId id = clusterSector(variant, piece.cluster, i);
            const SectorPlace place = disk.find(id.c, id.h, id.r);
            if (place.position >= 0) entry.sectors.push_back(place);
        }
    }

    entry.size = chain.sectors * sectorSize;
    std::uint8_t sector[sectorSize];
    const bool ascii = !(attribute & (tokenized | machineCode));
    if (ascii && chain.damage.empty() && !chain.pieces.empty() && chain.pieces.back().sectors > 0) {
        // A text ends before the trailing 1A and 00 fill of its last sector.
        const Piece& last = chain.pieces.back();
        const SectorId id = clusterSector(variant, last.cluster, last.sectors - 1);
        if (disk.read(id.c, id.h, id.r, sector, sectorSize)) {
            std::int32_t kept = sectorSize;
            while (kept > 0 && (sector[kept - 1] == 0x1A || sector[kept - 1] == 0x00)) --kept;
            entry.size -= sectorSize - kept;
        }
    }
    if (std::string_view(typeOf(attribute)) == "machine" && !chain.pieces.empty()) {
        const SectorId id = clusterSector(variant, chain.pieces.front().cluster, 0);
        if (chain.pieces.front().sectors > 0 && disk.read(id.c, id.h, id.r, sector, 4)) {
            entry.facts.emplace_back("load", formatText("0x%04X", sector[0] | sector[1] << 8));
            entry.facts.emplace_back("end", formatText("0x%04X", sector[2] | sector[3] << 8));
        }
    }
    return entry;
}

std::string counted(std::size_t count, const char* thing) {
    return formatText("%zu %s%s", count, thing, count == 1 ? "" : "s");
}

std::optional<Survey> survey(DiskSectors& disk, const Variant& variant) {
    std::vector<std::string> damage;
    std::int32_t agreeing = 0;
    std::optional<std::vector<std::uint8_t>> fat = agreedFat(disk, variant, agreeing, damage);
    if (!fat) return std::nullopt;
    for (const std::int32_t cluster : variant.reserved) {
        if (cluster >= 0 && (*fat)[static_cast<std::size_t>(cluster)] != reservedCluster) return std::nullopt;
    }
    std::size_t illegal = 0;
    bool chains = false;
    for (const std::uint8_t value : *fat) {
        const Link link = linkOf(variant, value);
        illegal += link == Link::outside || link == Link::badCount;
        chains = chains || link == Link::next || link == Link::last;
    }
    if (illegal > static_cast<std::size_t>(variant.clusters / 16)) return std::nullopt;
    if (illegal > 0) damage.push_back(counted(illegal, "illegal FAT byte"));
    const std::optional<std::vector<Slot>> slots = usedSlots(disk, variant, damage);
    if (!slots) return std::nullopt;

    Survey result;
    const std::vector<std::int32_t> links = linkCounts(variant, *fat, *slots);
    std::size_t clean = 0, broken = 0, crossed = 0;
    for (const Slot& slot : *slots) {
        const Chain chain = followChain(variant, *fat, slot[10]);
        Entry entry = describe(disk, variant, slot, chain);
        clean += chain.damage.empty();
        broken += !chain.damage.empty();
        if (const std::int32_t shared = sharedCluster(chain, links); shared >= 0) {
            entry.damage.push_back(formatText("cluster %d is linked twice", shared));
            ++crossed;
        }
        result.entries.push_back(std::move(entry));
    }
    if (broken > 0) damage.push_back(counted(broken, "broken chain"));
    if (crossed > 0) damage.push_back(counted(crossed, "chain") + " sharing clusters");

    result.fit.evidence = formatText("%d equal FAT copies, system clusters FE, ", agreeing) + counted(slots->size(), "file");
    for (const std::string& phrase : damage) result.fit.evidence += "; " + phrase;
    if (slots->empty() && !chains && damage.empty()) result.fit.evidence += " (freshly formatted)";
    if (damage.empty() && !slots->empty()) {
        result.fit.score = Fit::strong;
    } else if (clean > 0) {
        result.fit.score = Fit::plain;
    } else {
        result.fit.score = Fit::weak;
    }
    result.fit.variant = variant.name;
    result.fat = std::move(*fat);
    return result;
}

filesys::Recognition recognise(DiskSectors& disk, const filesys::Options&) {
    filesys::Recognition best;
    for (const Variant& variant : variants) {
        std::optional<Survey> found = survey(disk, variant);
        if (!found || found->fit.score <= best.fit.score) continue;
        best.fit = std::move(found->fit);
        best.volume = std::make_unique<N88Volume>(disk, variant, std::move(found->fat), std::move(found->entries));
    }
    return best;
}

}  // namespace

const filesys::FileSystem n88FileSystem = {"n88", "N88-BASIC", recognise};
