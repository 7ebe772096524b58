// d88info: what each disk of a D88 image holds, before anything is extracted from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d88_image.h"
#include "layouts.h"

// A track may record more sectors than any real format has; the map shows this many.
inline constexpr std::int32_t maxSectorsShown = 256;

enum class AnomalyKind {
    missingRecords,     // record numbers firstRecord..lastRecord, all below the track's highest
    duplicateId,        // sector repeats the ID of sector reference, which the reader finds first
    otherSizeCode,      // sector's N is not reference, the N of most of the track
    otherDataSize,      // sector's data size is not 128 x 2^N
    otherCylinderHead,  // sector's C, H are not track / 2, track mod 2
    listingCut,         // the track records more than maxSectorsShown sectors
};

struct Anomaly {
    AnomalyKind kind;
    std::int32_t sector = -1;  // by position in recorded order, 0 first
    std::int32_t reference = -1;
    std::int32_t firstRecord = 0;
    std::int32_t lastRecord = 0;
};

struct TrackInfo {
    std::int32_t track;
    std::vector<d88::SectorInfo> sectors;  // in recorded order, at most maxSectorsShown
    std::vector<Anomaly> anomalies;
};

// A directory layout that one of our extractors reads.
struct KnownLayout {
    const char* name;
    const Layout* layout;
};

inline constexpr KnownLayout knownLayouts[] = {{"lsn", &lsnLayout}, {"ts", &tsLayout}};

struct DiskInfo {
    std::int32_t index = 0;
    bool readable = false;  // false when the disk's header could not be read
    std::string name;
    std::int32_t media = -1;
    std::uint32_t size = 0;
    std::vector<TrackInfo> tracks;  // the tracks present, in index order
    const KnownLayout* layout = nullptr;  // nullptr: no layout fits
    std::int32_t files = 0;               // files the layout's directory lists
};

std::vector<Anomaly> findAnomalies(std::int32_t track, const std::vector<d88::SectorInfo>& sectors);

// The files listed by the layout's directory on the current disk, or -1 when the disk does not
// look like that layout: the directory track must hold the layout's sectors in full and every
// listed entry must have a name without control bytes and a start on a sector the layout has.
std::int32_t directoryFileCount(d88::D88Image& image, const Layout& layout);

DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index);

// Name bytes with control bytes, the backslash and the double quote escaped.
std::string shownName(const std::string& name);

std::string diskText(const DiskInfo& disk);
nlohmann::ordered_json diskJson(const DiskInfo& disk);
// The one way the document is written: ASCII only, name bytes that are not UTF-8 as U+FFFD.
std::string jsonText(const nlohmann::ordered_json& value);

// The whole program: returns the exit status.
int runInfo(int argc, char** argv);
