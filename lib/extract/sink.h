// Where the extraction flow puts the file of each entry it lists: a directory, or memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "layouts.h"

// One listed entry and what could be read of its file.
struct EntryFile {
    std::int32_t disk;      // index in the image, from 0
    // Its place in the slot scan, from 1 in either layout: d88lsn's slot 1 is the directory's
    // second 16 bytes (the first are never looked at), d88ts's its first.
    std::int32_t slot;
    std::string_view name;  // as the entry gives it: the bytes the listing shows
    FileStart start;
    // The entry's whole length (start.size bytes); the bytes past bytesRead are zero bytes.
    std::span<const std::uint8_t> bytes;
    // 0 when nothing could be read (the first sector is missing, or the length is 0): then no
    // file is made.
    std::int32_t bytesRead;
    // The folders it lies in below the disk's, outermost first: none in our layouts, the
    // subdirectories of a file system that has them.
    std::span<const std::string> folder = {};
    // Its modification time, seconds since 1970-01-01 00:00 (the directory's time taken as UTC),
    // where the file system holds one.
    std::optional<std::int64_t> modified = std::nullopt;
};

enum class Outcome {
    written,       // the file holds the entry's bytes
    notRead,       // nothing could be read, so no file was made
    unusableName,  // the name gives no file name
    isTheImage,    // the file is the image being read, which is never replaced
    exists,        // a file of that name was there and is kept (no replacing asked for)
    listOnly,      // only listed: no file was asked for
    failed,        // the file could not be created or written whole
};

// What became of one entry's file.
struct FileOutcome {
    Outcome outcome = Outcome::notRead;
    std::string fileName;  // the path used, when the name gave one
    std::string reason;    // failed: why, in the system's words
    bool renamed = false;  // the file name is not the name as it stands: the name rule changed it
    // written: the file replaced one that this run wrote from another disk (an index from 0),
    // under this path (which may differ in case where the file system ignores case).
    std::int32_t replacedDisk = -1;
    std::string replacedName;
};

class Sink {
public:
    virtual ~Sink() = default;
    // Told of every listed entry, in listing order; returns what became of its file. The bytes
    // are valid during the call only.
    virtual FileOutcome store(const EntryFile& file) = 0;
};
