// The sink of the programs: each file goes into the current directory, or one given.
#pragma once

#include <map>
#include <string>

#include "sink.h"

// Where and how the files are written; the defaults are the programs' own.
struct WriterSettings {
    std::string directory;  // empty for the current directory; it exists
    bool perDisk = false;   // each disk's files into directory/diskN, disks counted from 1
    bool replace = true;    // replace a file that exists
    bool utf8Names = false;  // file names decoded from Shift_JIS, where they are valid there
};

// Makes the directory and its parents where they are missing; returns an empty text, else
// why it could not be made.
std::string makeDirectories(const std::string& path);

// Writes each file whole under a temporary name beside it and only then renames it over its
// name, so that no file is ever left cut: on failure the temporary is removed and what stood
// under the name before stays as it was. The file name in Stored is the path written: the
// directories, joined with '/', and the name.
class DirectoryWriter : public Sink {
public:
    explicit DirectoryWriter(WriterSettings settings = {}) : settings(std::move(settings)) {}
    Stored store(const EntryFile& file) override;

private:
    // The directory of a disk's files ("" for the current one), made at its first file.
    std::string directoryOf(std::int32_t disk, std::string& error);

    WriterSettings settings;
    std::map<std::int32_t, std::string> diskDirectories;
};
