// One extraction flow for every directory layout: list each entry, hand its file to a sink.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "d88_image.h"
#include "layouts.h"
#include "sink.h"

// The static storage a program hands to the flow, sized for its layout, and its image.
struct ExtractorStorage {
    d88::D88Image& image;
    std::uint8_t* directoryBuffer;
    // Zero bytes when first handed over, as static storage is; the flow leaves it so after every
    // entry.
    std::uint8_t* fileBuffer;
    char* nameBuffer;
};

// Where the flow's text goes, a whole line at a time with its CR LF.
class Report {
public:
    virtual ~Report() = default;
    virtual void listing(std::string_view line) = 0;
    // Our own notes on what became of an entry, each "PROGRAM: ..." on one line.
    virtual void note(const std::string& line) = 0;
    // False for a report that drops every line: the flow then formats none for it (and calls
    // neither listing nor note), as a file system's listing of a layout wants it.
    virtual bool keepsLines() const { return true; }
};

// Builds the entry's name into nameBuffer: name bytes up to the first space, a dot when the
// extension's first byte is not a space, extension bytes up to the first space, a NUL.
void buildName(const Layout& layout, const std::uint8_t* slot, char* nameBuffer);

// The listing line for one entry, CR LF included.
std::string listingLine(const Layout& layout, const char* name, const FileStart& start);

// Reads the entry's file as the flow does, into destination (start.size bytes, zero bytes there
// before), on the disk selected, with the layout's file range set: the bytes read whole, and after
// them the start of a short sector where the read stops at one.
std::int32_t readFileData(d88::D88Image& image, const FileStart& start, std::uint8_t* destination);

// Which entries a run takes, by name; an empty one takes every entry.
using EntryFilter = std::function<bool(std::string_view name)>;

// Lists the entries of one disk of the image, which is open, and hands each one's file to the
// sink; entries that the filter does not take are neither listed nor read. The flow itself makes
// no file-system call.
void extractDisk(const Layout& layout, const ExtractorStorage& storage, std::int32_t disk, Sink& sink,
                 Report& report, const EntryFilter& filter = {});
// Says so when the image holds more disks than the reader indexes.
void reportDiskLimit(const Layout& layout, const d88::D88Image& image, Report& report);
// Says so when the image holds more disks than the reader indexes, then lists the entries of
// every disk of the image, which is open, and hands each one's file to the sink, disk after disk.
void extractImage(const Layout& layout, const ExtractorStorage& storage, Sink& sink, Report& report);
