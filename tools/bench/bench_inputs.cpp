#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "fat_builder.h"
#include "kvz_builder.h"
#include "n88_builder.h"

using namespace d88test;

namespace {

constexpr int lsnTracks = 80;
constexpr int lsnFirstFileSector = 7;  // after the boot sector and the six directory sectors
constexpr int lsnMaxEntries = 190;

// Files of 1 to 7 sectors from LSN 7 on, until the disk or the directory is full.
Disk fullLsnDisk(int diskIndex, Lcg& random) {
    struct File {
        std::uint16_t lsn;
        std::uint8_t sectors;
    };
    std::vector<File> files;
    std::vector<Bytes> entries;
    const int end = lsnTracks * 9;
    for (int lsn = lsnFirstFileSector; lsn < end && entries.size() < lsnMaxEntries;) {
        const int sectors = std::min<int>(1 + static_cast<int>(random.next() % 7), end - lsn);
        char name[16];
        std::snprintf(name, sizeof name, "D%02dF%03d", diskIndex, static_cast<int>(entries.size()));
        entries.push_back(lsnEntry(name, "BIN", static_cast<std::uint16_t>(lsn),
                                   static_cast<std::uint8_t>(sectors)));
        files.push_back({static_cast<std::uint16_t>(lsn), static_cast<std::uint8_t>(sectors)});
        lsn += sectors;
    }
    Disk disk = lsnDisk(entries, lsnTracks);
    for (const File& file : files) {
        writeLsnFile(disk, file.lsn,
                     patternBytes(std::size_t{file.sectors} * 512, static_cast<std::uint8_t>(file.lsn)));
    }
    return disk;
}

constexpr int hostileTracks = 164;
// Empty headers of a "-short" kind: few enough that 64 copies of the disk stay near the size of
// 64 formatted ones.
constexpr std::size_t shortEmptyHeaders = 2048;

// Every slot of the directory used, each file as long as an entry can say, starting all over
// the disk, so that the files overlap and every track is read many times.
Disk largestFilesDisk(bool ts) {
    std::vector<Bytes> entries;
    const int sectors = hostileTracks * (ts ? 10 : 9);
    const int entryCount = ts ? 159 : 191;
    for (int i = 0; i < entryCount; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "F%03d", i);
        if (ts) {
            const int start = 20 + (i * 37) % (sectors - 20 - 128);
            entries.push_back(tsEntry(name, "BIN", static_cast<std::uint8_t>(start / 10),
                                      static_cast<std::uint8_t>(start % 10 + 1), 0xFFFF));
        } else {
            entries.push_back(lsnEntry(name, "BIN", static_cast<std::uint16_t>(7 + (i * 37) % (sectors - 7 - 255)), 255));
        }
    }
    Disk disk = ts ? tsDisk(entries, hostileTracks) : lsnDisk(entries, hostileTracks);
    for (auto& [index, track] : disk.tracks) {
        if (index == (ts ? 1 : 0)) continue;  // the directory's track
        for (Sector& sector : track.sectors) {
            sector.data = patternBytes(sector.data.size(), static_cast<std::uint8_t>(index * 16 + sector.r));
        }
    }
    return disk;
}

// How the empty headers ahead of a chain's real sectors are told apart: all of one ID (kept as
// one span), each of its own ID (each a span, no ID met twice on a walk), or two IDs by turns
// (each a span, and every ID met again on each walk through them, so that a lookup's nearest
// header of an ID changes at every one of them).
enum class EmptyIds { same, distinct, alternating };

// All sectors of the disk in one chain, which every track entry points to; the empty headers
// ahead of them carry emptyData data bytes each.
Disk sharedChain(const Disk& disk, std::size_t emptyHeaders, EmptyIds ids = EmptyIds::same, std::size_t emptyData = 0) {
    Disk shared;
    Track& chain = shared.tracks[0];
    Sector empty;
    empty.c = empty.h = empty.r = empty.n = 0xEE;
    empty.count = 0xFFFF;
    empty.data.assign(emptyData, 0xE5);
    chain.sectors.assign(emptyHeaders, empty);
    for (std::size_t i = 0; i < emptyHeaders; ++i) {
        if (ids == EmptyIds::distinct) {
            chain.sectors[i].c = static_cast<std::uint8_t>(i >> 8);
            chain.sectors[i].r = static_cast<std::uint8_t>(i);
        } else if (ids == EmptyIds::alternating) {
            chain.sectors[i].r = static_cast<std::uint8_t>(0xE0 + i % 2);
        }
    }
    for (const auto& [index, track] : disk.tracks) {
        for (Sector sector : track.sectors) {
            if (emptyHeaders > 0) sector.count = 0xFFFF;
            chain.sectors.push_back(sector);
        }
    }
    for (int t = 0; t < hostileTracks; ++t) shared.trackOffsets[t] = 0x2B0;
    return shared;
}

// As sharedChain, but track t starts at empty header t * emptyHeaders / 164: every track's walk
// is a different one, most of them thousands of headers long, so that walks kept per track add up
// to millions of headers, and a walk per lookup passes thousands of headers. After the real
// sectors, one empty header for each track has the count at which that track's walk is there,
// so that no walk goes on into the next disk.
Disk staggeredChain(const Disk& disk, std::size_t emptyHeaders, EmptyIds ids, std::size_t emptyData) {
    Disk staggered = sharedChain(disk, emptyHeaders, ids, emptyData);
    std::vector<Sector>& chain = staggered.tracks[0].sectors;
    const std::size_t end = chain.size();
    for (int t = 0; t < hostileTracks; ++t) {
        const std::size_t first = static_cast<std::size_t>(t) * emptyHeaders / hostileTracks;
        staggered.trackOffsets[t] = static_cast<std::uint32_t>(0x2B0 + 16 * first);
        Sector stop = chain.front();
        stop.count = static_cast<std::uint16_t>(end + static_cast<std::size_t>(t) - first + 1);
        chain.push_back(stop);
    }
    return staggered;
}

// Track t's walk starts inside the data of a header of the chain (the cover of t), where perTrack
// headers of IDs of t's own, 128 data bytes each, lead to the header after the cover: the next
// cover, and after the last one every ID of every track again, then the real sectors, then one
// header for each track whose count ends that track's walk there. So the tracks' own headers
// meet their IDs again further on their walks, on the stretch where all the walks join: for each
// of them the index keeps where its ID's nearest header changes, the most it keeps a header.
Disk nestedChain(const Disk& disk, std::size_t realSectors) {
    const std::size_t perTrack = (0xFFFF - realSectors - 2 * hostileTracks) / (hostileTracks + 1);
    const auto own = [](int t, std::size_t j) {
        Sector sector;
        sector.c = static_cast<std::uint8_t>(t);
        sector.h = static_cast<std::uint8_t>(j >> 8);
        sector.r = static_cast<std::uint8_t>(j);
        sector.n = 0xED;
        sector.count = 0xFFFF;
        sector.data.assign(128, 0xE5);
        return sector;
    };
    Disk nested;
    std::vector<Sector>& chain = nested.tracks[0].sectors;
    for (int t = 0; t < hostileTracks; ++t) {
        Sector cover;
        cover.c = cover.n = 0xEC;
        cover.r = static_cast<std::uint8_t>(t);
        cover.count = 0xFFFF;
        for (std::size_t j = 0; j < perTrack; ++j) {
            const Sector header = own(t, j);
            const std::uint8_t bytes[16] = {header.c, header.h, header.r, header.n, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0};
            cover.data.insert(cover.data.end(), bytes, bytes + 16);
            cover.data.insert(cover.data.end(), header.data.begin(), header.data.end());
        }
        nested.trackOffsets[t] = static_cast<std::uint32_t>(0x2B0 + t * (16 + cover.data.size()) + 16);
        chain.push_back(cover);
    }
    for (int t = 0; t < hostileTracks; ++t) {
        for (std::size_t j = 0; j < perTrack; ++j) chain.push_back(own(t, j));
    }
    for (const auto& [index, track] : disk.tracks) {
        for (Sector sector : track.sectors) {
            sector.count = 0xFFFF;
            chain.push_back(sector);
        }
    }
    // Track t passes the covers after its own, then every header above: all tracks reach their
    // own stop at the same count.
    const std::size_t stopCount = perTrack + hostileTracks + hostileTracks * perTrack + realSectors;
    for (int t = 0; t < hostileTracks; ++t) {
        Sector stop;
        stop.c = stop.n = 0xEC;
        stop.h = 1;
        stop.r = static_cast<std::uint8_t>(t);
        stop.count = static_cast<std::uint16_t>(stopCount);
        chain.push_back(stop);
    }
    return nested;
}

constexpr std::size_t wideSectors = 256;  // as many as a report shows of a track

// Every track of 256 sectors: its own, last, after 256 - its count of one other ID (R 0x80), so
// that the sector a read wants is among the last of a track's listing, which the report shows
// in a few words.
Disk wideTracks(const Disk& disk) {
    Disk wide = disk;
    for (auto& [index, track] : wide.tracks) {
        std::vector<Sector> sectors(wideSectors - track.sectors.size());
        for (Sector& sector : sectors) {
            sector.c = static_cast<std::uint8_t>(index / 2);
            sector.h = static_cast<std::uint8_t>(index % 2);
            sector.r = 0x80;
        }
        sectors.insert(sectors.end(), track.sectors.begin(), track.sectors.end());
        track.sectors = std::move(sectors);
    }
    return wide;
}

// The disk as formatted, with unused bytes inside it up to length.
Bytes paddedDisk(const Disk& disk, std::size_t length) {
    Disk padded = disk;
    padded.diskSize = static_cast<std::uint32_t>(length);
    Bytes bytes = buildDisk(padded);
    bytes.resize(length, 0);
    return bytes;
}

}  // namespace

Bytes hostileImage(const std::string& layout, const std::string& kind, int copies) {
    const Disk disk = largestFilesDisk(layout == "ts");
    std::size_t realSectors = 0;
    for (const auto& [index, track] : disk.tracks) realSectors += track.sectors.size();
    // The count of every header is 0xFFFF, so the chain ends exactly at its 65,535th header.
    const std::size_t emptyHeaders = 0xFFFF - realSectors;
    const bool isShort = kind.ends_with("-short");
    std::string base = isShort ? kind.substr(0, kind.size() - 6) : kind;
    // "128": the empty headers are sectors of 128 data bytes, the smallest a real disk has.
    const std::size_t emptyData = base.ends_with("128") ? 128 : 0;
    if (emptyData > 0) base.resize(base.size() - 3);
    const Bytes longest = buildDisk(sharedChain(disk, isShort ? shortEmptyHeaders : emptyHeaders, EmptyIds::same, emptyData));
    Bytes one;
    if (base == "shared") {
        one = buildDisk(sharedChain(disk, 0));
    } else if (base == "empty") {
        one = longest;
    } else if (base == "staggered" || base == "distinct" || base == "alternating") {
        // As long as "empty", the headers that end the walks included. "distinct": every empty
        // header of another ID, so that no two in a row can be kept as one; "alternating": two
        // IDs by turns.
        const EmptyIds ids = base == "distinct" ? EmptyIds::distinct : base == "alternating" ? EmptyIds::alternating : EmptyIds::same;
        one = buildDisk(staggeredChain(disk, (isShort ? shortEmptyHeaders : emptyHeaders) - hostileTracks, ids, emptyData));
    } else if (base == "nested") {
        one = buildDisk(nestedChain(disk, realSectors));
    } else if (base == "wide") {
        one = buildDisk(wideTracks(disk));
    } else if (base == "padded") {
        one = paddedDisk(disk, longest.size());
    } else if (base == "padded-nested") {
        one = paddedDisk(disk, buildDisk(nestedChain(disk, realSectors)).size());
    } else if (base == "padded-wide") {
        one = paddedDisk(disk, buildDisk(wideTracks(disk)).size());
    } else {
        one = buildDisk(disk);
    }
    Bytes image;
    for (int i = 0; i < copies; ++i) image.insert(image.end(), one.begin(), one.end());
    return image;
}

Bytes fullLsnImage(int diskCount) {
    Lcg random{12345};
    std::vector<Disk> disks;
    for (int d = 0; d < diskCount; ++d) disks.push_back(fullLsnDisk(d, random));
    return buildImage(disks);
}

std::size_t writeKvzContainer(const std::string& path, std::size_t pieceCount) {
    Lcg random{54321};
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](const Bytes& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(kvzHeader(32));
    std::size_t largest = 0;
    for (std::size_t i = 0; i < pieceCount; ++i) {
        const std::size_t size = 4096 + random.next() % 45400;
        largest = std::max(largest, size);
        put(kvzPiece(size, static_cast<std::uint8_t>(i)));
    }
    return out ? largest : 0;
}

bool writeSparseKvzContainer(const std::string& path) {
    constexpr std::int64_t length = 1'900'000'000;
    std::ofstream out(path, std::ios::binary);
    const Bytes signature = kvzSignature();
    for (const std::int64_t start : {length - 40'000'000, length - 10'000'000, length - 299, length - 49}) {
        out.seekp(start - 1);
        out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    }
    out.seekp(length - 1);
    out.put('\0');
    return static_cast<bool>(out);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    Lcg random{seed};
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random.next());
    return bytes;
}

Bytes zeroHeavyBytes(std::size_t size) {
    Lcg random{777};
    Bytes bytes(size, 0x00);
    const Bytes signature = kvzSignature();
    for (std::size_t at = 1 + random.next() % 20480; at + 5 <= size; at += 16384 + random.next() % 8192) {
        std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(at));
    }
    return bytes;
}

namespace {

// An LSN disk of 40 tracks with fileCount files of 1 to 7 sectors.
Disk smallLsnDisk(int fileCount, Lcg& random, std::uint8_t seed) {
    std::vector<Bytes> entries;
    std::vector<std::pair<int, int>> files;
    int lsn = lsnFirstFileSector;
    for (int file = 0; file < fileCount; ++file) {
        const int sectors = 1 + static_cast<int>(random.next() % 7);
        char name[16];
        std::snprintf(name, sizeof name, "FILE%03d", file);
        entries.push_back(lsnEntry(name, "BIN", static_cast<std::uint16_t>(lsn), static_cast<std::uint8_t>(sectors)));
        files.emplace_back(lsn, sectors);
        lsn += sectors;
    }
    Disk disk = lsnDisk(entries, 40);
    for (const auto& [start, sectors] : files) {
        writeLsnFile(disk, start, patternBytes(static_cast<std::size_t>(sectors) * 512, static_cast<std::uint8_t>(seed + start)));
    }
    return disk;
}

// A track/sector disk of 40 tracks with fileCount files of 100 to 4,000 bytes, from track 2 on.
Disk smallTsDisk(int fileCount, Lcg& random, std::uint8_t seed) {
    std::vector<Bytes> entries;
    struct File {
        int track, sector, size;
    };
    std::vector<File> files;
    int place = 2 * 10;  // in 512-byte sectors from track 0, ten a track
    for (int file = 0; file < fileCount; ++file) {
        const int size = 100 + static_cast<int>(random.next() % 3900);
        char name[16];
        std::snprintf(name, sizeof name, "TS%04d", file);
        files.push_back({place / 10, place % 10 + 1, size});
        entries.push_back(tsEntry(name, "DAT", static_cast<std::uint8_t>(place / 10),
                                  static_cast<std::uint8_t>(place % 10 + 1), static_cast<std::uint16_t>(size)));
        place += (size + 511) / 512;
    }
    Disk disk = tsDisk(entries, 40);
    for (const File& file : files) {
        writeTsFile(disk, file.track, file.sector,
                    patternBytes(static_cast<std::size_t>(file.size), static_cast<std::uint8_t>(seed + file.track)));
    }
    return disk;
}

}  // namespace

Bytes archiveImage(int index) {
    Lcg random{static_cast<std::uint32_t>(1000 + index)};
    const auto seed = static_cast<std::uint8_t>(index);
    const int files = 8 + static_cast<int>(random.next() % 16);
    switch (index % 10) {
        case 0: case 1: case 2: return buildImage({smallLsnDisk(files, random, seed)});
        case 3: return buildImage({smallLsnDisk(files, random, seed), smallLsnDisk(files / 2, random, seed)});
        case 4: case 5: case 6: return buildImage({smallTsDisk(files, random, seed)});
        case 7: case 8: return buildImage({smallLsnDisk(files, random, seed), smallTsDisk(files, random, seed)});
        default: {
            // Damaged: the image cut short, as a download that stopped; every fifth one not an
            // image at all.
            if (index % 50 == 9) return Bytes(4096, 0xE5);
            Bytes bytes = buildImage({smallLsnDisk(files, random, seed)});
            bytes.resize(bytes.size() * 3 / 5);
            return bytes;
        }
    }
}

namespace {

// A 2DD 720 KB disk: two FATs of 3 sectors, 112 root entries, clusters of 2 sectors, F9.
const FatGeometry& twoDd720() {
    static const FatGeometry geometry{512, 9, 2, 80, 2, 3, 112, 0xF9, 0x10};
    return geometry;
}

// Gives out a FAT disk's clusters from 2 on, in order.
struct ClusterCursor {
    std::uint32_t next = 2, last;
    bool has(std::uint32_t count) const { return next + count - 1 <= last; }
    std::uint32_t take() { return next++; }
};

// Links the clusters in order, the last ending the chain, and writes bytes into them.
void writeFatChain(FatDisk& fat, const std::vector<std::uint32_t>& clusters, const Bytes& bytes) {
    const std::size_t clusterBytes = std::size_t{fat.geometry.clusterSectors} * fat.geometry.sectorSize;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        fat.link(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
        const std::size_t from = i * clusterBytes;
        if (from < bytes.size()) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), std::min(clusterBytes, bytes.size() - from),
                        fat.cluster(clusters[i]));
        }
    }
}

// Tens of files of 1 to 60 KB until the disk is nearly full: a few in the root, one or two
// subfolders of one cluster each holding some; one file in six fragmented, its clusters taken by
// turns with the next file's.
FatDisk realisticFatDisk(const FatGeometry& geometry, Lcg& random, std::uint8_t seed) {
    FatDisk fat(geometry);
    ClusterCursor cursor{2, geometry.lastCluster()};
    const std::size_t clusterBytes = std::size_t{geometry.clusterSectors} * geometry.sectorSize;
    const std::uint32_t folderCount = 1 + random.below(2);
    struct Folder {
        std::uint32_t cluster;
        std::size_t nextSlot;
    };
    std::vector<Folder> folders{{0, 0}};  // the root first
    for (std::uint32_t f = 0; f < folderCount; ++f) {
        const std::uint32_t cluster = cursor.take();
        fat.link(cluster, 0xFFF);
        fat.folderLinks(cluster, 0);
        fat.entry(0, folders[0].nextSlot++, f == 0 ? "DATA       " : "SUB2       ", 0x10, cluster, 0);
        folders.push_back({cluster, 2});
    }
    const std::size_t folderSlots = clusterBytes / 32;
    static const char* const extensions[] = {"BIN", "TXT", "DAT", "COM", "EXE", "DOC"};
    const int fileCount = 20 + static_cast<int>(random.below(30));
    for (int file = 0; file < fileCount; ++file) {
        const std::uint32_t size = 1024 + random.below(59 * 1024);
        const std::uint32_t clusters = static_cast<std::uint32_t>((size + clusterBytes - 1) / clusterBytes);
        const bool fragmented = file % 6 == 5 && file + 1 < fileCount;
        const std::uint32_t partnerSize = fragmented ? 1024 + random.below(20 * 1024) : 0;
        const std::uint32_t partnerClusters = static_cast<std::uint32_t>((partnerSize + clusterBytes - 1) / clusterBytes);
        if (!cursor.has(clusters + partnerClusters)) break;
        // Each file in the root or a subfolder, wherever a slot is free.
        auto place = [&](std::uint32_t start, std::uint32_t bytes, int number) {
            Folder* folder = &folders[random.below(static_cast<std::uint32_t>(folders.size()))];
            const std::size_t slots = folder->cluster == 0 ? geometry.rootEntries : folderSlots;
            if (folder->nextSlot >= slots) folder = &folders[0];
            char name[12];
            std::snprintf(name, sizeof name, "F%04d   %s", number, extensions[number % 6]);
            fat.entry(folder->cluster, folder->nextSlot++, name, 0x20, start, bytes);
        };
        std::vector<std::uint32_t> mine, partner;
        while (mine.size() < clusters || partner.size() < partnerClusters) {
            if (mine.size() < clusters) mine.push_back(cursor.take());
            if (partner.size() < partnerClusters) partner.push_back(cursor.take());
        }
        writeFatChain(fat, mine, patternBytes(size, static_cast<std::uint8_t>(seed + file)));
        place(mine.front(), size, file);
        if (fragmented) {
            ++file;
            writeFatChain(fat, partner, patternBytes(partnerSize, static_cast<std::uint8_t>(seed + file)));
            place(partner.front(), partnerSize, file);
        }
        if (folders[0].nextSlot >= geometry.rootEntries) break;
    }
    return fat;
}

// An N88-BASIC 2D disk of 10 to 15 files of 1 to 20 KB in clusters of 2 KB from cluster 2 on, past
// the system track's: BASIC programs, machine code and texts.
N88Disk realisticN88Disk(Lcg& random, std::uint8_t seed) {
    N88Disk disk = n88Disk("2D");
    const int clusterBytes = disk.layout.clusterSectors * 256;
    int next = 2;
    const int fileCount = 10 + static_cast<int>(random.below(6));
    static const std::uint8_t attributes[] = {0x80, 0x01, 0x00};
    static const char* const extensions[] = {"BAS", "BIN", "TXT"};
    for (int file = 0; file < fileCount; ++file) {
        const int size = 1024 + static_cast<int>(random.below(19 * 1024));
        std::vector<int> clusters;
        while (static_cast<int>(clusters.size()) * clusterBytes < size && next < disk.layout.clusters) {
            const bool reserved = std::find(disk.layout.reserved.begin(), disk.layout.reserved.end(), next) != disk.layout.reserved.end();
            if (!reserved) clusters.push_back(next);
            ++next;
        }
        if (static_cast<int>(clusters.size()) * clusterBytes < size) break;
        Bytes bytes = patternBytes(static_cast<std::size_t>(size), static_cast<std::uint8_t>(seed + file));
        if (attributes[file % 3] == 0x00) {
            // A text: printable lines, ended by 1A as BASIC saves one.
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 64 == 63 ? '\n' : static_cast<std::uint8_t>('A' + i % 26);
            bytes.back() = 0x1A;
        }
        char name[8];
        std::snprintf(name, sizeof name, "PRG%03d", file);
        addN88File(disk, name, extensions[file % 3], attributes[file % 3], bytes, clusters);
    }
    return disk;
}

}  // namespace

Bytes archiveFsImage(int index) {
    Lcg random{static_cast<std::uint32_t>(5000 + index)};
    const auto seed = static_cast<std::uint8_t>(index);
    switch (index % 10) {
        case 0: case 1: case 2: case 3: return buildImage({realisticFatDisk(pc98TwoHd(), random, seed).disk()});
        case 4: case 5: case 6: return buildImage({realisticFatDisk(twoDd720(), random, seed).disk()});
        case 7: return n88Image(realisticN88Disk(random, seed));
        case 8: {
            const N88Disk first = realisticN88Disk(random, seed);
            return buildImage({first.disk, realisticN88Disk(random, static_cast<std::uint8_t>(seed + 1)).disk});
        }
        default: {
            // Damaged as archiveImage's: cut short, or every fifth one not an image at all.
            if (index % 50 == 9) return Bytes(4096, 0xE5);
            Bytes bytes = index % 20 == 9 ? n88Image(realisticN88Disk(random, seed))
                                          : buildImage({realisticFatDisk(pc98TwoHd(), random, seed).disk()});
            bytes.resize(bytes.size() * 3 / 5);
            return bytes;
        }
    }
}
