// Fujitsu FM-7 F-BASIC: an ID sector on cylinder 0, the FAT and the directory on cylinder 1,
// data clusters from cylinder 2 (8 sectors of 256 bytes on 2D, a track side on 2DD).
//
// Scores, and why:
//   100: the ID byte ('S' on 2D, 'E' on 2DD) and the FAT's first bytes 00 FF, as F-BASIC
//        writes them; every FAT value of the disk's clusters legal; every used entry with a
//        type of 0, 1 or 2 and bytes 0C and 0D each 00 or FF; at least one file whose chain
//        checks out;
//    10: the same tables with no file that reads (a formatted, empty disk).
// Noise fails: the ID byte and the two FAT bytes are one in 16 million, and then 152 FAT values
// must each be legal. The variant comes from the ID byte, never from the disk's shape.
//
// Length: a random-access file runs to the end of its last sector; any other file ends before
// the last 1A of its last sector (binary files may hold 1A earlier, so the first would cut them).
#include "fbasic.h"

#include "chain_read.h"

#include <algorithm>
#include <cstring>

namespace {

using filesys::Entry;
using filesys::FileRead;
using filesys::ReadState;

constexpr std::int32_t sectorSize = 256;
constexpr std::int32_t entrySize = 32;
constexpr std::int32_t spt = 16;
constexpr std::int32_t firstDataCylinder = 2;

// 2DD keeps the system cylinders of 2D; its last-cluster marks run C0 to CF, one a sector count
// of its 16-sector clusters.
struct Layout {
    const char* variant;
    std::uint8_t id;  // the first byte of C0 H0 R3
    std::int32_t clusterSectors;
    std::int32_t clusters;
};

constexpr Layout layouts[] = {
    {"2D", 'S', 8, 152},
    {"2DD", 'E', 16, 156},
};

struct Place {
    std::int32_t c, h, r;
};

// The directory: C1 H0 R4-16, then C1 H1 R1-16.
constexpr std::int32_t directorySectors = 29;
Place directorySector(std::int32_t index) { return index < 13 ? Place{1, 0, 4 + index} : Place{1, 1, index - 12}; }

// A file's sectors by following its chain. Invariant: complete is true exactly when the chain
// ended at a last-cluster mark, and then damage is empty.
struct Chain {
    std::vector<std::int32_t> sectors;  // data sectors from C2 H0 R1, in file order
    bool complete = false;
    std::string damage;
};

std::string trimmed(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0 && bytes[size - 1] == 0x20) --size;
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

bool legalEntry(const std::uint8_t* e) {
    return e[0x0B] <= 2 && (e[0x0C] == 0x00 || e[0x0C] == 0xFF) && (e[0x0D] == 0x00 || e[0x0D] == 0xFF);
}

class FbVolume final : public filesys::Volume {
public:
    FbVolume(DiskSectors& disk, const Layout& layout) : disk(disk), layout(layout), marks(static_cast<std::size_t>(layout.clusters), 0) {}

    bool load() {
        if (!disk.read(1, 0, 1, fat, sectorSize)) return false;
        directory.resize(directorySectors * sectorSize);
        for (std::int32_t s = 0; s < directorySectors; ++s) {
            Place p = directorySector(s);
            if (!disk.read(p.c, p.h, p.r, directory.data() + s * sectorSize, sectorSize)) return false;
        }
        return true;
    }

    // The FAT starts 00 FF; each cluster's value is free (FF), reserved (FE), a last-cluster mark
    // or a cluster number below C0 (those past the disk are damage to its chains, not noise).
    bool fatLegal() const {
        if (fat[0] != 0x00 || fat[1] != 0xFF) return false;
        for (std::int32_t c = 0; c < layout.clusters; ++c) {
            const std::uint8_t v = value(c);
            if (v >= 0xC0 && v < 0xFE && !isLast(v)) return false;
        }
        return true;
    }

    bool directoryLegal() const {
        for (std::size_t at = 0; at + entrySize <= directory.size(); at += entrySize) {
            const std::uint8_t* e = directory.data() + at;
            if (e[0] == 0xFF) break;
            if (e[0] != 0x00 && !legalEntry(e)) return false;
        }
        return true;
    }

    std::vector<Entry> list() override {
        std::vector<Entry> entries;
        for (std::size_t at = 0; at + entrySize <= directory.size(); at += entrySize) {
            const std::uint8_t* e = directory.data() + at;
            if (e[0] == 0xFF) break;
            if (e[0] == 0x00 || !legalEntry(e)) continue;
            entries.push_back(entryOf(e));
        }
        return entries;
    }

    FileRead read(const Entry& entry) override {
        Chain chain = walk(entry.start);
        return filesys::readChain(disk, chain.sectors, chain.complete, entry.size, [](std::int32_t linear) { return place(linear); });
    }

private:
    DiskSectors& disk;
    const Layout& layout;
    std::uint8_t fat[sectorSize] = {};
    std::vector<std::uint8_t> directory;
    std::vector<std::uint32_t> marks;  // marks[c] == stamp: cluster c already on the chain being walked
    std::uint32_t stamp = 0;

    std::uint8_t value(std::int32_t cluster) const { return fat[5 + cluster]; }
    bool isLast(std::uint8_t v) const { return v >= 0xC0 && v < 0xC0 + layout.clusterSectors; }

    static Place place(std::int32_t linear) {
        return {firstDataCylinder + linear / (2 * spt), linear / spt % 2, linear % spt + 1};
    }

    Chain walk(std::uint32_t start) {
        Chain chain;
        ++stamp;
        std::uint32_t cluster = start;
        if (cluster >= static_cast<std::uint32_t>(layout.clusters)) {
            chain.damage = "first cluster " + std::to_string(cluster) + " is outside the disk";
            return chain;
        }
        for (;;) {
            auto& mark = marks[cluster];
            if (mark == stamp) {
                chain.damage = "chain loops at cluster " + std::to_string(cluster);
                return chain;
            }
            mark = stamp;
            const std::uint8_t v = value(static_cast<std::int32_t>(cluster));
            if (v == 0xFF || v == 0xFE) {
                const std::string what = v == 0xFF ? "free" : "reserved";
                chain.damage = chain.sectors.empty() ? "first cluster " + std::to_string(cluster) + " is " + what
                                                     : "chain runs into " + what + " cluster " + std::to_string(cluster);
                return chain;
            }
            if (v >= 0xC0 && !isLast(v)) {
                chain.damage = "cluster " + std::to_string(cluster) + " has an illegal FAT value";
                return chain;
            }
            const std::int32_t count = isLast(v) ? v - 0xC0 + 1 : layout.clusterSectors;
            for (std::int32_t s = 0; s < count; ++s) chain.sectors.push_back(static_cast<std::int32_t>(cluster) * layout.clusterSectors + s);
            if (isLast(v)) {
                chain.complete = true;
                return chain;
            }
            cluster = v;
            if (cluster >= static_cast<std::uint32_t>(layout.clusters)) {
                chain.damage = "cluster " + std::to_string(cluster) + " is outside the disk";
                return chain;
            }
        }
    }

    std::int64_t length(const Chain& chain, bool random) {
        const std::int64_t bytes = static_cast<std::int64_t>(chain.sectors.size()) * sectorSize;
        if (random || !chain.complete || chain.sectors.empty()) return bytes;
        std::uint8_t buffer[sectorSize];
        Place p = place(chain.sectors.back());
        if (!disk.read(p.c, p.h, p.r, buffer, sectorSize)) return bytes;
        for (std::int32_t i = sectorSize - 1; i >= 0; --i) {
            if (buffer[i] == 0x1A) return bytes - sectorSize + i;
        }
        return bytes;
    }

    Entry entryOf(const std::uint8_t* e) {
        static const char* const types[] = {"BASIC", "data", "machine"};
        Entry entry;
        entry.name = trimmed(e, 8);
        entry.start = e[0x0E];
        const bool random = e[0x0D] == 0xFF;
        entry.facts.emplace_back("type", types[e[0x0B]]);
        entry.facts.emplace_back("format", e[0x0C] == 0xFF ? "ASCII" : "binary");
        entry.facts.emplace_back("access", random ? "random" : "sequential");
        Chain chain = walk(entry.start);
        if (!chain.damage.empty()) entry.damage.push_back(chain.damage);
        entry.size = length(chain, random);
        const std::int64_t used = std::min<std::int64_t>((entry.size + sectorSize - 1) / sectorSize, static_cast<std::int64_t>(chain.sectors.size()));
        for (std::int64_t s = 0; s < used; ++s) {
            Place p = place(chain.sectors[static_cast<std::size_t>(s)]);
            SectorPlace found = disk.find(p.c, p.h, p.r);
            if (found.position >= 0) entry.sectors.push_back(found);
        }
        return entry;
    }
};

filesys::Recognition recognise(DiskSectors& disk, const filesys::Options&) {
    filesys::Recognition recognition;
    std::uint8_t id[sectorSize];
    if (!disk.read(0, 0, 3, id, sectorSize)) return recognition;
    const Layout* layout = nullptr;
    for (const Layout& candidate : layouts) {
        if (id[0] == candidate.id) layout = &candidate;
    }
    if (layout == nullptr) return recognition;
    auto volume = std::make_unique<FbVolume>(disk, *layout);
    if (!volume->load() || !volume->fatLegal() || !volume->directoryLegal()) return recognition;
    std::int32_t files = 0, reading = 0;
    for (const Entry& entry : volume->list()) {
        ++files;
        if (entry.damage.empty() && entry.size > 0 && !entry.sectors.empty()) ++reading;
    }
    recognition.fit.score = reading > 0 ? filesys::Fit::strong : filesys::Fit::weak;
    recognition.fit.variant = layout->variant;
    recognition.fit.evidence = std::string("ID byte ") + static_cast<char>(layout->id) + ", FAT starts 00 FF, " + std::to_string(layout->clusters) +
                               " FAT values legal, " + std::to_string(reading) + " of " + std::to_string(files) + " files read";
    recognition.volume = std::move(volume);
    return recognition;
}

}  // namespace

extern const filesys::FileSystem fbasicFileSystem = {"fbasic", "Fujitsu FM-7 F-BASIC", recognise};
