// Sharp X1 Hu-BASIC: clusters of 16 sectors of 256 bytes, one FAT byte a cluster (or, past 128
// clusters, a low and a high byte), a directory of 32-byte entries.
//
// Scores, and why:
//   100: FAT[0] = 01 and FAT[1] = 8F (FAT[2] = 8F on 2HD) as Hu-BASIC writes them for its own
//        clusters, every FAT value of the disk's clusters legal, every directory entry of a legal
//        mode, at least one file whose chain checks out, and "CZ8F" or "SWORD" in the IPL or the
//        directory (the names the system writes there);
//    75: the same without the text: the markers are the system's own, but only two bytes;
//    20 / 10: tables that check out but no file that reads (a formatted, empty disk), with or
//        without the text.
// Noise fails: the markers alone are one in 65,536, and then 80 or more FAT values must each be
// one of the legal ones. The variant (where the FAT and directory lie) is taken from the disk's
// shape, but nothing fits on its shape alone.
#include "hubasic.h"

#include "chain_read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace {

using filesys::Entry;
using filesys::FileRead;
using filesys::ReadState;

constexpr std::int32_t sectorSize = 256;
constexpr std::int32_t clusterSectors = 16;
constexpr std::int32_t entrySize = 32;
constexpr std::int32_t directorySectors = 16;
constexpr std::size_t maxDepth = 64;  // folders deeper than this are listed, but not entered

struct Place {
    std::int32_t c, h, r;
};

// Where one variant keeps its tables. Invariant: fatSectors is 1 exactly when !split.
struct Layout {
    const char* variant;
    std::int32_t spt;
    std::int32_t clusters;
    bool split;  // the FAT holds a low and a high byte a cluster, 128 clusters a sector
    std::int32_t fatSectors;
    Place fat;        // the first FAT sector; the second follows it on the track
    Place directory;  // the first of 16 directory sectors on one track
    std::int32_t systemClusters;  // FAT[0] = 01, then 8F for the others
};

constexpr Layout layouts[] = {
    {"2HD", 26, 250, true, 2, {0, 1, 3}, {0, 1, 7}, 3},
    {"2DD", 16, 160, true, 2, {0, 0, 15}, {0, 1, 1}, 2},
    {"2D", 16, 80, false, 1, {0, 0, 15}, {0, 1, 1}, 2},
};

struct Link {
    enum Kind { free, last, next, illegal } kind;
    std::int32_t sectors;  // of a last cluster
    std::uint32_t number;  // of the next cluster, as the FAT numbers it
};

// A file's sectors by following its chain. Invariant: complete is true exactly when the chain
// ended at a last-cluster mark, and then damage is empty.
struct Chain {
    std::vector<std::int32_t> sectors;  // linear sector numbers, in file order
    bool complete = false;
    std::string damage;
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool isBcd(std::uint8_t b) { return (b >> 4) < 10 && (b & 0x0F) < 10; }
std::int32_t fromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Year BCD, month in the high nibble (weekday low), day BCD, then hour and minute BCD.
std::optional<filesys::DateTime> entryDate(const std::uint8_t* e) {
    const std::uint8_t year = e[0x18], month = e[0x19] >> 4, day = e[0x1A], hour = e[0x1B], minute = e[0x1C];
    if (!isBcd(year) || !isBcd(day) || !isBcd(hour) || !isBcd(minute)) return std::nullopt;
    const std::int32_t y = fromBcd(year), d = fromBcd(day), h = fromBcd(hour), m = fromBcd(minute);
    if (month < 1 || month > 12 || d < 1 || d > 31 || h > 23 || m > 59) return std::nullopt;
    return filesys::DateTime{y >= 80 ? 1900 + y : 2000 + y, month, d, h, m, 0};
}

std::string hex4(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0x0F];
    return text;
}

std::string trimmed(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0 && bytes[size - 1] == 0x20) --size;
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

bool legalMode(std::uint8_t mode) {
    const std::uint8_t kind = mode & 0x87;
    return (mode & 0x08) == 0 && (kind == 0x01 || kind == 0x02 || kind == 0x04 || kind == 0x80);
}

class HuVolume final : public filesys::Volume {
public:
    HuVolume(DiskSectors& disk, const Layout& layout) : disk(disk), layout(layout), marks(static_cast<std::size_t>(layout.clusters), 0) {}

    // Reads the FAT and the root directory; false when either is missing.
    bool load() {
        for (std::int32_t s = 0; s < layout.fatSectors; ++s) {
            if (!disk.read(layout.fat.c, layout.fat.h, layout.fat.r + s, fat[static_cast<std::size_t>(s)].data(), sectorSize)) return false;
        }
        root.resize(directorySectors * sectorSize);
        for (std::int32_t s = 0; s < directorySectors; ++s) {
            if (!disk.read(layout.directory.c, layout.directory.h, layout.directory.r + s, root.data() + s * sectorSize, sectorSize)) return false;
        }
        return true;
    }

    bool markersHold() const {
        if (fat[0][0] != 0x01 || (layout.split && fat[0][128] != 0)) return false;
        for (std::int32_t i = 1; i < layout.systemClusters; ++i) {
            Link l = link(i);
            if (l.kind != Link::last || l.sectors != clusterSectors) return false;
        }
        return true;
    }

    bool fatLegal() const {
        for (std::int32_t i = 0; i < layout.clusters; ++i) {
            if (link(i).kind == Link::illegal) return false;
        }
        return true;
    }

    // Whether every used entry of the root directory has a legal mode.
    bool rootLegal() const {
        for (std::size_t at = 0; at + entrySize <= root.size(); at += entrySize) {
            const std::uint8_t mode = root[at];
            if (mode == 0xFF) break;
            if (mode != 0x00 && !legalMode(mode)) return false;
        }
        return true;
    }

    bool mentionsSystem() {
        std::vector<std::uint8_t> text = root;
        std::uint8_t ipl[sectorSize];
        if (disk.read(0, 0, 1, ipl, sectorSize)) text.insert(text.end(), ipl, ipl + sectorSize);
        std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
        return view.find("CZ8F") != std::string_view::npos || view.find("SWORD") != std::string_view::npos;
    }

    std::vector<Entry> list() override {
        // The listing depends on the tables alone: the recognition's listing is the one given.
        if (listing) return *listing;
        std::vector<Entry> entries;
        std::vector<bool> listedDirectories(static_cast<std::size_t>(layout.clusters), false);
        const Place& d = layout.directory;
        listedDirectories[static_cast<std::size_t>(((d.c * 2 + d.h) * layout.spt + d.r - 1) / clusterSectors)] = true;
        listDirectory(root, {}, std::nullopt, entries, listedDirectories);
        listing = entries;
        return entries;
    }

    FileRead read(const Entry& entry) override {
        if (entry.directory) return {};
        const Chain& chain = chainFrom(entry.start);
        return filesys::readChain(disk, chain.sectors, chain.complete, entry.size, [this](std::int32_t linear) { return place(linear); });
    }

private:
    DiskSectors& disk;
    const Layout& layout;
    std::array<std::array<std::uint8_t, sectorSize>, 2> fat{};
    std::vector<std::uint8_t> root;
    std::vector<std::uint32_t> marks;  // marks[c] == stamp: cluster c already on the chain being walked
    std::uint32_t stamp = 0;
    std::map<std::uint32_t, Chain> chains;  // by start: each chain walked once
    std::optional<std::vector<Entry>> listing;  // once listed

    Place place(std::int32_t linear) const {
        return {linear / (2 * layout.spt), linear / layout.spt % 2, linear % layout.spt + 1};
    }

    // The physical cluster a FAT number names, or -1 when it names none of the disk's.
    std::int32_t physical(std::uint32_t number) const {
        std::uint32_t index = number;
        if (layout.split) {
            if ((number & 0xFF) >= 0x80) return -1;
            index = (number >> 8) * 128 + (number & 0x7F);
        }
        return index < static_cast<std::uint32_t>(layout.clusters) ? static_cast<std::int32_t>(index) : -1;
    }

    Link link(std::int32_t cluster) const {
        std::uint32_t low, high = 0;
        if (layout.split) {
            const auto& sector = fat[static_cast<std::size_t>(cluster / 128)];
            low = sector[static_cast<std::size_t>(cluster % 128)];
            high = sector[static_cast<std::size_t>(128 + cluster % 128)];
        } else {
            low = fat[0][static_cast<std::size_t>(cluster)];
        }
        if (low == 0 && high == 0) return {Link::free, 0, 0};
        if (high == 0 && low >= 0x80 && low <= 0x8F) return {Link::last, static_cast<std::int32_t>(low & 0x0F) + 1, 0};
        if (low >= 0x80) return {Link::illegal, 0, 0};
        return {Link::next, 0, high << 8 | low};
    }

    Chain walk(std::uint32_t start) {
        Chain chain;
        ++stamp;
        std::int32_t cluster = physical(start);
        if (cluster < 0) {
            chain.damage = "first cluster " + std::to_string(start) + " is outside the disk";
            return chain;
        }
        std::uint32_t number = start;
        for (;;) {
            auto& mark = marks[static_cast<std::size_t>(cluster)];
            if (mark == stamp) {
                chain.damage = "chain loops at cluster " + std::to_string(number);
                return chain;
            }
            mark = stamp;
            Link l = link(cluster);
            if (l.kind == Link::free) {
                chain.damage = chain.sectors.empty() ? "first cluster " + std::to_string(number) + " is free"
                                                     : "chain runs into free cluster " + std::to_string(number);
                return chain;
            }
            if (l.kind == Link::illegal) {
                chain.damage = "cluster " + std::to_string(number) + " has an illegal FAT value";
                return chain;
            }
            const std::int32_t count = l.kind == Link::last ? l.sectors : clusterSectors;
            for (std::int32_t s = 0; s < count; ++s) chain.sectors.push_back(cluster * clusterSectors + s);
            if (l.kind == Link::last) {
                chain.complete = true;
                return chain;
            }
            number = l.number;
            cluster = physical(number);
            if (cluster < 0) {
                chain.damage = "cluster " + std::to_string(number) + " is outside the disk";
                return chain;
            }
        }
    }

    // A chain depends only on its start: a directory of entries that all share one long chain
    // walks it once, not once an entry.
    const Chain& chainFrom(std::uint32_t start) {
        auto [at, added] = chains.try_emplace(start);
        if (added) at->second = walk(start);
        return at->second;
    }

    // ASCII files: up to the first 1A of the last sector, as the entry's size is not kept.
    std::int64_t asciiLength(const Chain& chain) {
        const std::int64_t bytes = static_cast<std::int64_t>(chain.sectors.size()) * sectorSize;
        if (!chain.complete || chain.sectors.empty()) return bytes;
        std::uint8_t buffer[sectorSize];
        Place p = place(chain.sectors.back());
        if (!disk.read(p.c, p.h, p.r, buffer, sectorSize)) return bytes;
        const std::uint8_t* end = std::find(buffer, buffer + sectorSize, 0x1A);
        return bytes - sectorSize + (end - buffer);
    }

    Entry entryOf(const std::uint8_t* e, const std::vector<std::string>& folder, const Chain*& found) {
        Entry entry;
        entry.folder = folder;
        const std::uint8_t mode = e[0];
        const std::string name = trimmed(e + 1, 13), ext = trimmed(e + 0x0E, 3);
        entry.name = ext.empty() ? name : name + "." + ext;
        entry.directory = (mode & 0x80) != 0;
        entry.modified = entryDate(e);
        entry.start = static_cast<std::uint32_t>(e[0x1D]) << 16 | le16(e + 0x1E);
        const std::uint8_t kind = mode & 0x07;
        entry.facts.emplace_back("type", entry.directory ? "directory" : kind == 0x01 ? "binary" : kind == 0x02 ? "BASIC" : "ASCII");
        std::string attributes;
        if (mode & 0x10) attributes += "hidden ";
        if (mode & 0x20) attributes += "verify ";
        if (mode & 0x40) attributes += "read-only ";
        if (!attributes.empty()) entry.facts.emplace_back("attributes", attributes.substr(0, attributes.size() - 1));
        if (kind == 0x01 && !entry.directory) {
            entry.facts.emplace_back("load", hex4(le16(e + 0x14)));
            entry.facts.emplace_back("exec", hex4(le16(e + 0x16)));
        }
        found = &chainFrom(entry.start);
        const Chain& chain = *found;
        if (!chain.damage.empty()) entry.damage.push_back(chain.damage);
        if (entry.directory) return entry;
        const std::int64_t chainBytes = static_cast<std::int64_t>(chain.sectors.size()) * sectorSize;
        if (kind == 0x04) {
            entry.size = asciiLength(chain);
        } else {
            entry.size = le16(e + 0x12);
            if (entry.size > chainBytes) entry.damage.emplace_back("size larger than its chain");
        }
        const std::int64_t used = std::min<std::int64_t>((entry.size + sectorSize - 1) / sectorSize, static_cast<std::int64_t>(chain.sectors.size()));
        for (std::int64_t s = 0; s < used; ++s) {
            Place p = place(chain.sectors[static_cast<std::size_t>(s)]);
            SectorPlace found = disk.find(p.c, p.h, p.r);
            if (found.position >= 0) entry.sectors.push_back(found);
        }
        return entry;
    }

    // Lists a directory's entries, each folder followed by what it holds. A folder's own
    // clusters are listed once, so a directory that holds itself ends there.
    // owner: the index of the folder's own entry, none for the root.
    void listDirectory(const std::vector<std::uint8_t>& bytes, const std::vector<std::string>& folder, std::optional<std::size_t> owner,
                       std::vector<Entry>& entries, std::vector<bool>& listedDirectories) {
        for (std::size_t at = 0; at + entrySize <= bytes.size(); at += entrySize) {
            const std::uint8_t* e = bytes.data() + at;
            if (e[0] == 0xFF) break;
            if (e[0] == 0x00) continue;
            if (!legalMode(e[0])) {
                if (owner) entries[*owner].damage.emplace_back("directory holds an illegal entry");
                break;
            }
            const Chain* chain = nullptr;
            entries.push_back(entryOf(e, folder, chain));
            if (!entries.back().directory) continue;
            // Every entry carries its folders' names: nesting as deep as the clusters go would
            // make the listing grow with the square of the disk.
            if (folder.size() >= maxDepth) {
                entries.back().damage.push_back("folder nested deeper than " + std::to_string(maxDepth));
                continue;
            }
            // Each cluster is listed as a directory once, so nested or overlapping folders cost
            // no more than the disk holds.
            std::vector<std::uint8_t> inner;
            for (std::int32_t linear : chain->sectors) {
                const std::size_t cluster = static_cast<std::size_t>(linear / clusterSectors);
                if (linear % clusterSectors == 0) {
                    if (listedDirectories[cluster]) {
                        entries.back().damage.emplace_back(inner.empty() ? "directory already listed" : "directory runs into one already listed");
                        break;
                    }
                    listedDirectories[cluster] = true;
                }
                Place p = place(linear);
                inner.resize(inner.size() + sectorSize);
                if (!disk.read(p.c, p.h, p.r, inner.data() + inner.size() - sectorSize, sectorSize)) {
                    inner.resize(inner.size() - sectorSize);
                    break;
                }
            }
            if (inner.empty()) continue;
            std::vector<std::string> path = folder;
            path.push_back(entries.back().name);
            listDirectory(inner, path, entries.size() - 1, entries, listedDirectories);
        }
    }
};

const Layout* layoutOf(DiskSectors& disk) {
    const std::vector<d88::SectorInfo>& side1 = disk.track(0, 1);
    const bool has26 = std::any_of(side1.begin(), side1.end(), [](const d88::SectorInfo& s) { return s.r == 26; });
    if (has26) return &layouts[0];
    return disk.track(40, 0).empty() ? &layouts[2] : &layouts[1];
}

filesys::Recognition recognise(DiskSectors& disk, const filesys::Options&) {
    filesys::Recognition recognition;
    const Layout& layout = *layoutOf(disk);
    auto volume = std::make_unique<HuVolume>(disk, layout);
    if (!volume->load() || !volume->markersHold() || !volume->fatLegal() || !volume->rootLegal()) return recognition;
    std::int32_t files = 0, reading = 0;
    for (const Entry& entry : volume->list()) {
        if (entry.directory) continue;
        ++files;
        if (entry.damage.empty() && entry.size > 0 && !entry.sectors.empty()) ++reading;
    }
    const bool named = volume->mentionsSystem();
    std::string evidence = std::string("FAT starts 01 8F, ") + std::to_string(layout.clusters) + " FAT values legal, " +
                           std::to_string(reading) + " of " + std::to_string(files) + " files read";
    if (named) evidence += ", CZ8F or SWORD written";
    recognition.fit.score = reading > 0 ? (named ? filesys::Fit::strong : 75) : (named ? 2 * filesys::Fit::weak : filesys::Fit::weak);
    recognition.fit.variant = layout.variant;
    recognition.fit.evidence = evidence;
    recognition.volume = std::move(volume);
    return recognition;
}

}  // namespace

extern const filesys::FileSystem hubasicFileSystem = {"hubasic", "Sharp X1 Hu-BASIC", recognise};
