// The file systems the library reads, one table: each is a module behind the interface below,
// and every front end iterates the table. Adding a file system is one module and one row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "disk_sectors.h"

namespace filesys {

// How sure a recognition is. Zero: the disk does not fit. Higher is better evidence; every
// module scores on the same scale, so that a disk that fits two takes the higher:
//   strong (100): a signature that the file system writes, and its tables check out;
//   plain (50): no signature, but every table and entry checks out and at least one file reads;
//   weak (10): only an empty directory that checks out (a freshly formatted disk).
struct Fit {
    std::int32_t score = 0;
    std::string variant;   // which form it is: "2HD", "MSX-DOS", a CP/M disk definition's name
    std::string evidence;  // what the fit rests on, printable ASCII, one line
    // The files its directory counts, where that is not the count of list()'s entries that are
    // no folder (d88ts's scan lists the slots past the 160th, which count no file); -1 otherwise.
    std::int32_t files = -1;
    // Of the entries listed, those whose bytes no real entry holds (the directory is damaged,
    // but a file reads from it).
    std::int32_t oddEntries = 0;

    static constexpr std::int32_t strong = 100, plain = 50, weak = 10;
    explicit operator bool() const { return score > 0; }
};

struct DateTime {
    std::int32_t year, month, day, hour, minute, second;
};

// Seconds from 1970-01-01 00:00 to the time, read as UTC (the disks hold no time zone).
constexpr std::int64_t secondsSince1970(const DateTime& time) {
    // Days from the civil date, counted in 400-year eras of 146097 days from March 1 of year 0.
    const std::int64_t year = time.year - (time.month <= 2 ? 1 : 0);
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (time.month + (time.month > 2 ? -3 : 9)) + 2) / 5 + time.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}
static_assert(secondsSince1970({1970, 1, 1, 0, 0, 0}) == 0);
static_assert(secondsSince1970({2000, 3, 1, 12, 0, 1}) == 951912001);

// One directory entry, as the file system lists it.
struct Entry {
    std::vector<std::string> folder;  // the names of the folders it lies in, outermost first
    std::string name;                 // its name's bytes as the file system builds them ("NAME.EXT")
    bool directory = false;
    std::int64_t size = 0;            // its length in bytes, by the entry (or by its chain where the entry gives none)
    std::optional<DateTime> modified;
    // What else the file system holds of it, shown as they stand: ("attributes", "read-only hidden"),
    // ("type", "BASIC"), ("user", "3"), ("load", "0x8000"); keys lower-case ASCII, values printable ASCII.
    std::vector<std::pair<std::string, std::string>> facts;
    std::vector<SectorPlace> sectors;  // the sectors its data lies in, in file order (the found ones)
    // What is wrong with the entry or its chain, each a short ASCII phrase: "chain loops at
    // cluster 12", "cluster 300 is outside the disk", "size larger than its chain".
    std::vector<std::string> damage;
    std::uint32_t start = 0;  // the module's own: where its data starts (first cluster, block, ...)
    // Its place in the directory's slot scan, from 1, where the file system's extractor numbers
    // the slots so; 0 otherwise.
    std::int32_t slot = 0;
    // Where its data starts, in the file system's own numbers, for the reports: ("track", 2),
    // ("sector", 3); none where the facts say it.
    std::vector<std::pair<std::string, std::int64_t>> location;
};

enum class ReadState {
    whole,               // every byte of the entry's length was read
    partial,             // the read stopped early: bytesRead of them, the rest are zeros
    firstSectorMissing,  // nothing could be read
    empty,               // a length of 0
};

struct FileRead {
    std::vector<std::uint8_t> bytes;  // the entry's size bytes (zeros past bytesRead), none when nothing was read
    ReadState state = ReadState::empty;
    std::int64_t bytesRead = 0;
};

// A disk opened in a file system that fits it. It keeps a reference to the DiskSectors it was
// opened on, which must outlive it.
class Volume {
public:
    virtual ~Volume() = default;
    // Every entry, folders before what they hold, in directory order. Time and memory linear in
    // the disk's size whatever the tables hold: each chain is followed at most once per entry
    // and stops at a loop, a free or out-of-range cluster.
    virtual std::vector<Entry> list() = 0;
    virtual FileRead read(const Entry& entry) = 0;
    // What a read of the entry gives, without its bytes: a module that knows it from its
    // listing tells it without reading again.
    virtual FileRead probe(const Entry& entry) {
        FileRead read = this->read(entry);
        read.bytes = {};
        return read;
    }
    // The sectors of its directory (and its tables), for the picture; none when not told.
    virtual std::vector<SectorPlace> tableSectors() { return {}; }
};

// What a user may tell the file systems.
struct Options {
    std::string diskdefs;       // text of a user's CP/M diskdefs file, read before the built-in ones
    std::string cpmDefinition;  // a CP/M disk definition to use and no other, or empty
};

struct Recognition {
    Fit fit;
    std::unique_ptr<Volume> volume;  // non-null exactly when fit.score > 0
};

struct FileSystem {
    const char* name;         // "fat", "n88", "cpm", "hubasic", "fbasic", "lsn", "ts"
    const char* description;  // "MS-DOS FAT12", ...
    // Never a guess from the geometry alone: the fit rests on what the disk holds.
    Recognition (*recognise)(DiskSectors& disk, const Options& options);
    // The program of ours that extracts exactly this file system's files, or nullptr: d88extract
    // then runs that program's flow for it, and the reports say to run it.
    const char* extractor = nullptr;
};

// The names to write a volume's files under, one for each entry of the listing (empty for a
// folder): the entry's own, but a later file whose path an earlier file holds (ASCII case aside)
// gets "~2" (or the next number free) before its extension, so that no file replaces another.
// CP/M's users and damaged directories repeat names.
std::vector<std::string> fileNames(const std::vector<Entry>& entries);

// The table, in the order a report lists the fits.
std::span<const FileSystem> fileSystems();
const FileSystem* findFileSystem(std::string_view name);

}  // namespace filesys
