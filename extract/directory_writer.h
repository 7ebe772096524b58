// The sink of the programs: each file goes into the current directory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sink.h"

// Which file a name leads to, whatever the name: hard links and, where the file system ignores
// case, names that differ in case lead to the same one.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t file;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file at path (followed through a symbolic link); none when there is none.
std::optional<FileIdentity> identityOf(const char* path);

// Writes each file whole under a temporary name beside it and only then renames it over its
// name, so that no file is ever left cut: on failure the temporary is removed and what stood
// under the name before stays as it was. The image being read is never replaced, and a file that
// this run wrote from another disk is replaced as any other but said so.
class DirectoryWriter : public Sink {
public:
    explicit DirectoryWriter(std::optional<FileIdentity> image) : image(image) {}
    Stored store(const EntryFile& file) override;

private:
    struct Written {
        std::int32_t disk;
        std::string fileName;
    };
    std::optional<FileIdentity> image;
    std::map<FileIdentity, Written> written;  // the files of this run as they stand
};
