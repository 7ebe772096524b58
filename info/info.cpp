/*
 * Reports what each disk of a D88 image holds, as text or as JSON. runInfo opens the image and
 * hands it to writeText or writeJson, which have inspectDisk fill a DiskInfo for one disk at a
 * time and print it before the next. inspectDisk lists the sectors, lets findAnomalies judge each
 * track, then tries the known layouts through directoryFileCount. The image carries state between
 * these calls: a disk must be selected before its tracks are read, and directoryFileCount leaves
 * its own sector range set.
 */
#include "info.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "extract.h"
#include "text_output.h"

namespace {

using Json = nlohmann::ordered_json;

// Only a count of 1 goes without the "s", so zero gives "0 files".
std::string counted(std::int64_t count, const char* noun) {
    return formatText("%lld %s%s", static_cast<long long>(count), noun, count == 1 ? "" : "s");
}

// 128 x 2^N; N from the file may be far too large for any data size to match.
std::uint64_t sizeForCode(std::uint8_t n) {
    // N = 31 gives 2^38, well inside 64 bits. From 32 on the result is a value that no sector's
    // dataSize can equal, so findAnomalies reports such a sector.
    return n < 32 ? std::uint64_t{128} << n : UINT64_MAX;
}

// From N = 32 on the power is spelled out, as in "128 x 2^40", because sizeForCode no longer
// returns a real size there.
std::string sizeForCodeText(std::uint8_t n) {
    return n < 32 ? std::to_string(sizeForCode(n)) : formatText("128 x 2^%u", unsigned{n});
}

// One byte each for C, H, R and N, so two keys are equal only when all four match: 01 00 03 02
// gives 0x01000302.
std::uint32_t idKey(const d88::SectorInfo& sector) {
    return std::uint32_t{sector.c} << 24 | std::uint32_t{sector.h} << 16 |
           std::uint32_t{sector.r} << 8 | sector.n;
}

// The list must not be empty, because the first sector supplies the starting value.
std::uint8_t usualSizeCode(const std::vector<d88::SectorInfo>& sectors) {
    std::array<int, 256> counts{};
    for (const d88::SectorInfo& sector : sectors) ++counts[sector.n];
    std::uint8_t usual = sectors.front().n;  // a tie goes to the size code recorded first
    for (const d88::SectorInfo& sector : sectors) {
        // Strictly greater, so that a tie changes nothing: for the codes 2, 3, 3, 2 both counts
        // are 2 and the result stays 2.
        if (counts[sector.n] > counts[usual]) usual = sector.n;
    }
    return usual;
}

// Whether a directory slot holds what a real entry of the layout would.
bool plausibleEntry(const Layout& layout, const std::uint8_t* entry) {
    for (std::int32_t i = 0; i < layout.nameLength + 3; ++i) {
        // Control bytes rule an entry out, in its name or its extension. Bytes from 0x80 up pass,
        // so Shift_JIS names are accepted.
        if (entry[i] < 0x20 || entry[i] == 0x7F) return false;
    }
    const FileStart start = layout.decodeStart(entry);
    // The sector must lie in the range for file data, not the one for the directory: tsLayout
    // takes 1 to 10 here, though its directory range runs to 16.
    return start.track < d88::D88Image::trackCount && start.sector >= layout.fileRange.first &&
           start.sector <= layout.fileRange.last;
}

std::string idText(const d88::SectorInfo& sector) {
    return formatText("%02x %02x %02x %02x", unsigned{sector.c}, unsigned{sector.h},
                      unsigned{sector.r}, unsigned{sector.n});
}

std::string anomalyText(const TrackInfo& track, const Anomaly& anomaly) {
    if (anomaly.kind == AnomalyKind::missingRecords) {
        if (anomaly.firstRecord == anomaly.lastRecord) {
            return formatText("R %02x missing", static_cast<unsigned>(anomaly.firstRecord));
        }
        return formatText("R %02x-%02x missing", static_cast<unsigned>(anomaly.firstRecord),
                          static_cast<unsigned>(anomaly.lastRecord));
    }
    if (anomaly.kind == AnomalyKind::listingCut) {
        return formatText("more than %d sectors; the first %d are shown", maxSectorsShown,
                          maxSectorsShown);
    }
    // The two kinds above concern the whole track and have returned by now; only an anomaly with a
    // valid sector position may reach this index.
    const d88::SectorInfo& sector = track.sectors[static_cast<std::size_t>(anomaly.sector)];
    // Positions count from 0 in the data and from 1 in this text; the JSON keeps them from 0.
    const std::string where = formatText("sector %d (%s): ", anomaly.sector + 1, idText(sector).c_str());
    switch (anomaly.kind) {
        case AnomalyKind::duplicateId:
            return where + formatText("same ID as sector %d", anomaly.reference + 1);
        case AnomalyKind::otherSizeCode:
            return where + formatText("N differs from the track's %02x",
                                      static_cast<unsigned>(anomaly.reference));
        case AnomalyKind::otherDataSize:
            return where + formatText("%u data bytes, not %s", unsigned{sector.dataSize},
                                      sizeForCodeText(sector.n).c_str());
        // Here this can only be otherCylinderHead. The expected values follow from the track
        // number: track 5 wants C 02 and H 01.
        default:
            return where + formatText("C H differ from %02x %02x", static_cast<unsigned>(track.track / 2),
                                      static_cast<unsigned>(track.track % 2));
    }
}

// These strings are the "kind" values in the JSON, so changing one changes what readers of the
// document must match.
const char* anomalyName(AnomalyKind kind) {
    switch (kind) {
        case AnomalyKind::missingRecords: return "missingRecords";
        case AnomalyKind::duplicateId: return "duplicateId";
        case AnomalyKind::otherSizeCode: return "otherSizeCode";
        case AnomalyKind::otherDataSize: return "otherDataSize";
        case AnomalyKind::otherCylinderHead: return "otherCylinderHead";
        case AnomalyKind::listingCut: return "listingCut";
    }
    return "";
}

Json anomalyJson(const Anomaly& anomaly) {
    Json json{{"kind", anomalyName(anomaly.kind)}};
    // A negative position marks an anomaly of the whole track, and the key is then left out.
    if (anomaly.sector >= 0) json["sector"] = anomaly.sector;
    // What reference means depends on the kind: the position of the first sector with the ID here,
    // the track's usual N for otherSizeCode.
    if (anomaly.kind == AnomalyKind::duplicateId) json["sameAs"] = anomaly.reference;
    if (anomaly.kind == AnomalyKind::otherSizeCode) json["trackSizeCode"] = anomaly.reference;
    if (anomaly.kind == AnomalyKind::missingRecords) {
        json["firstRecord"] = anomaly.firstRecord;
        json["lastRecord"] = anomaly.lastRecord;
    }
    if (anomaly.kind == AnomalyKind::listingCut) json["shown"] = maxSectorsShown;
    return json;
}

std::string hexBytes(const std::string& bytes) {
    std::string hex;
    // The step through unsigned char keeps a byte such as 0x83 at two digits; where char is signed
    // it would otherwise widen to ffffff83.
    for (const char byte : bytes) hex += formatText("%02x", unsigned{static_cast<unsigned char>(byte)});
    return hex;
}

std::string layoutText(const DiskInfo& disk) {
    if (disk.layout != nullptr) {
        return formatText("  layout %s, %s: run %s\r\n", disk.layout->name,
                          counted(disk.files, "file").c_str(), disk.layout->layout->programName);
    }
    std::string programs;
    for (const KnownLayout& known : knownLayouts) {
        programs += (programs.empty() ? "" : " or ") + std::string(known.layout->programName);
    }
    return "  layout unknown: no directory that " + programs + " reads\r\n";
}

// This is a format string with one argument, the program's name, so a percent sign added to the
// text must be doubled.
const char* usageText =
    "Usage: %s [d88file] [--json]\r\n"
    "Shows each disk of a D88 image: name, media byte, size, tracks present, which extractor\r\n"
    "(d88lsn or d88ts) reads its directory, and a map of the sectors of every track.\r\n"
    "--json prints the same as one JSON document.\r\n";

void writeText(d88::D88Image& image, const char* path) {
    put(stdout, formatText("%s: %s\r\n", path, counted(image.diskCount(), "disk").c_str()));
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        put(stdout, diskText(inspectDisk(image, disk)));
    }
}

// Written one disk at a time, so that memory stays bounded by one disk however many the
// image holds; every value in it is put out by the JSON library.
void writeJson(d88::D88Image& image) {
    // The outer frame is put together by hand, with a comma before each disk but the first. An
    // image without disks still gives a valid document, {"disks":[]}.
    put(stdout, "{\"disks\":[");
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        if (disk > 0) put(stdout, ",");
        put(stdout, jsonText(diskJson(inspectDisk(image, disk))));
    }
    put(stdout, "]}\r\n");
}

}  // namespace

// Anomalies come in sector order, and one sector may give several; the gaps in the record numbers
// follow at the end.
std::vector<Anomaly> findAnomalies(std::int32_t track, const std::vector<d88::SectorInfo>& sectors) {
    std::vector<Anomaly> anomalies;
    // usualSizeCode needs at least one sector.
    if (sectors.empty()) return anomalies;
    const std::uint8_t usual = usualSizeCode(sectors);
    std::map<std::uint32_t, std::int32_t> firstWithId;
    std::array<bool, 256> recorded{};
    int highestRecord = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const d88::SectorInfo& sector = sectors[i];
        const auto position = static_cast<std::int32_t>(i);
        // try_emplace leaves an existing position alone, so every repeat refers to the first
        // sector with that ID: copies at 0, 4 and 7 give two anomalies, both with reference 0.
        const auto [first, isNew] = firstWithId.try_emplace(idKey(sector), position);
        if (!isNew) anomalies.push_back({AnomalyKind::duplicateId, position, first->second});
        if (sector.n != usual) anomalies.push_back({AnomalyKind::otherSizeCode, position, usual});
        if (sector.dataSize != sizeForCode(sector.n)) {
            anomalies.push_back({AnomalyKind::otherDataSize, position});
        }
        if (sector.c != track / 2 || sector.h != track % 2) {
            anomalies.push_back({AnomalyKind::otherCylinderHead, position});
        }
        recorded[sector.r] = true;
        highestRecord = std::max<int>(highestRecord, sector.r);
    }
    // Only gaps below the highest R count, and R 0 is never called missing. Records 1, 2, 5 and 7
    // give the gaps 3-4 and 6-6.
    for (int r = 1; r <= highestRecord; ++r) {
        if (recorded[static_cast<std::size_t>(r)]) continue;
        int last = r;
        while (last < highestRecord && !recorded[static_cast<std::size_t>(last + 1)]) ++last;
        anomalies.push_back({AnomalyKind::missingRecords, -1, -1, r, last});
        // Continues after the gap, so that each gap is reported once.
        r = last;
    }
    return anomalies;
}

// Tests whether the selected disk has a directory of this layout. Returns the number of files it
// lists, 0 for an empty directory, or -1 when it cannot be read in full or holds an implausible
// slot.
std::int32_t directoryFileCount(d88::D88Image& image, const Layout& layout) {
    const std::int32_t track = layout.directoryTrack;
    const std::int32_t code = layout.directorySizeCode;
    const d88::SectorRange range = layout.fileRange;
    // The bytes of all sectors in the file range at the directory's size code: 9 x 512 = 4608 for
    // lsnLayout, 10 x 256 = 2560 for tsLayout. The first read must deliver them all, or the layout
    // is ruled out before its directory is looked at.
    const std::int32_t trackBytes = (range.last - range.first + 1) * (128 << code);
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::max(trackBytes, layout.directoryBufferSize)), 0);

    image.setSectorRange(range.first, range.last);
    if (image.readSectors(track, track / 2, track % 2, range.first, code, buffer.data(),
                          trackBytes) != trackBytes) {
        return -1;
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    // The second read follows the directory's own range, which can differ from the file range just
    // used.
    image.setSectorRange(layout.directoryRange.first, layout.directoryRange.last);
    if (image.readSectors(track, track / 2, track % 2, layout.directorySector, code,
                          buffer.data(), layout.directoryBytes) != layout.directoryBytes) {
        return -1;
    }

    std::int32_t files = 0;
    // The bound is the bytes read, 160 slots for tsLayout, not the 256 of slotCount(). The slots
    // beyond are zero bytes, which plausibleEntry would refuse, turning a good directory into -1.
    for (std::int32_t slot = layout.firstSlot; slot < layout.directoryBytes / 16; ++slot) {
        const std::uint8_t* entry = buffer.data() + 16 * slot;
        // 0xFF ends the directory, while 0xF9 passes over a single slot and only in layouts that
        // say so.
        if (entry[0] == 0xFF) break;
        if (layout.skipsF9Slots && entry[0] == 0xF9) continue;
        // One implausible slot rules out the whole layout, however many files were counted before
        // it.
        if (!plausibleEntry(layout, entry)) return -1;
        ++files;
    }
    return files;
}

DiskInfo inspectDisk(d88::D88Image& image, std::int32_t index) {
    DiskInfo disk;
    disk.index = index;
    // Makes the disk current for every image call below, so it has to come first. When it fails,
    // only index and readable are set.
    disk.readable = image.selectDisk(index);
    if (!disk.readable) return disk;
    disk.name = image.diskName();
    disk.media = image.mediaType();
    disk.size = image.currentDiskSize();

    // One entry more than is shown tells a track that records more.
    std::vector<d88::SectorInfo> listing(maxSectorsShown + 1);
    for (std::int32_t t = 0; t < d88::D88Image::trackCount; ++t) {
        const std::int32_t listed =
            image.listSectors(t, listing.data(), static_cast<std::int32_t>(listing.size()));
        // Tracks without sectors get no entry, so a position in disk.tracks is not a track number;
        // use TrackInfo's track for that.
        if (listed == 0) continue;
        TrackInfo track{t, {listing.begin(), listing.begin() + std::min(listed, maxSectorsShown)}, {}};
        // Judged on the shortened list, so sectors past maxSectorsShown play no part in the
        // anomalies.
        track.anomalies = findAnomalies(t, track.sectors);
        if (listed > maxSectorsShown) track.anomalies.push_back({AnomalyKind::listingCut});
        disk.tracks.push_back(std::move(track));
    }

    for (const KnownLayout& known : knownLayouts) {
        // A result of -1 drops the layout, but 0 does not: an empty directory still names its
        // layout unless another one lists files.
        const std::int32_t files = directoryFileCount(image, *known.layout);
        // The layout whose directory lists the most files wins; a tie goes to the first.
        if (files >= 0 && (disk.layout == nullptr || files > disk.files)) {
            // Points into knownLayouts, so the DiskInfo does not own it.
            disk.layout = &known;
            disk.files = files;
        }
    }
    return disk;
}

// Makes a name fit to stand between quotes on one line: a line feed becomes \x0a, and quotes and
// backslashes get a backslash in front. Bytes from 0x80 up are kept as they are.
std::string shownName(const std::string& name) {
    std::string shown;
    for (const char byte : name) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F) {
            shown += formatText("\\x%02x", unsigned{value});
        } else {
            if (byte == '\\' || byte == '"') shown += '\\';
            shown += byte;
        }
    }
    return shown;
}

std::string diskText(const DiskInfo& disk) {
    if (!disk.readable) return formatText("disk %d: its header cannot be read\r\n", disk.index);
    std::string text = formatText("disk %d: \"%s\", media 0x%02x, %lu bytes, %s present\r\n",
                                  disk.index, shownName(disk.name).c_str(),
                                  static_cast<unsigned>(disk.media), static_cast<unsigned long>(disk.size),
                                  counted(static_cast<std::int64_t>(disk.tracks.size()), "track").c_str());
    text += layoutText(disk);
    for (const TrackInfo& track : disk.tracks) {
        text += formatText("  track %02x:", static_cast<unsigned>(track.track));
        for (std::size_t i = 0; i < track.sectors.size(); ++i) {
            text += (i == 0 ? " " : ", ") + idText(track.sectors[i]);
        }
        text += "\r\n";
        for (const Anomaly& anomaly : track.anomalies) {
            text += "    ! " + anomalyText(track, anomaly) + "\r\n";
        }
    }
    return text;
}

nlohmann::ordered_json diskJson(const DiskInfo& disk) {
    // An unreadable disk has only these two keys, so a reader must look for "error" before using
    // the others.
    if (!disk.readable) return Json{{"index", disk.index}, {"error", "its header cannot be read"}};
    Json tracks = Json::array();
    for (const TrackInfo& track : disk.tracks) {
        Json sectors = Json::array();
        for (const d88::SectorInfo& sector : track.sectors) {
            // Each inner list is a string and a value, which the JSON library turns into an
            // object, not an array of pairs.
            sectors.push_back({{"c", sector.c}, {"h", sector.h}, {"r", sector.r}, {"n", sector.n},
                               {"size", sector.dataSize}});
        }
        Json anomalies = Json::array();
        for (const Anomaly& anomaly : track.anomalies) anomalies.push_back(anomalyJson(anomaly));
        tracks.push_back({{"track", track.track}, {"sectors", sectors}, {"anomalies", anomalies}});
    }
    // nameHex gives the name's exact bytes, because jsonText replaces whatever in name is not
    // valid UTF-8. The keys are printed in the order they are added.
    Json json{{"index", disk.index}, {"name", disk.name}, {"nameHex", hexBytes(disk.name)},
              {"media", disk.media}, {"size", disk.size},
              {"tracksPresent", disk.tracks.size()}};
    if (disk.layout != nullptr) {
        json["layout"] = disk.layout->name;
        json["extractor"] = disk.layout->layout->programName;
        json["files"] = disk.files;
    } else {
        // The same three keys as for a known layout, so that every readable disk has the same set.
        json["layout"] = "unknown";
        json["extractor"] = nullptr;
        json["files"] = nullptr;
    }
    json["tracks"] = tracks;
    return json;
}

// One line without indentation, everything beyond ASCII escaped. With the replace handler, invalid
// UTF-8 becomes U+FFFD, where the default handler would throw on a Shift_JIS name.
std::string jsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

int runInfo(int argc, char** argv) {
    useBinaryStandardStreams();
    const char* path = nullptr;
    bool json = false;
    bool wrongCommandLine = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A second --json fails this test and falls through to the next branch, which counts it as
        // an error like an unknown option or a second path.
        if (argument == "--json" && !json) {
            json = true;
        } else if (argument.starts_with("--") || path != nullptr) {
            wrongCommandLine = true;
        } else {
            path = argv[i];
        }
    }
    if (wrongCommandLine || path == nullptr) {
        // argc may be 0 or argv[0] null, so the usage text falls back on a fixed name.
        put(stderr, formatText(usageText, argc > 0 && argv[0] ? argv[0] : "d88info"));
        return 1;
    }

    d88::D88Image image;
    // Cleared first, so that a failure that sets no errno is reported without a reason instead of
    // with a stale one.
    errno = 0;
    if (!image.open(path)) {
        // Saved at once, before formatting the message can change errno.
        const int error = errno;
        put(stderr, formatText("d88info: cannot open \"%s\"%s%s\r\n", path, error != 0 ? ": " : "",
                               error != 0 ? std::strerror(error) : ""));
        return 1;
    }
    if (json) {
        writeJson(image);
    } else {
        writeText(image, path);
    }
    return 0;
}
