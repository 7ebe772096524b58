// The sink of the programs: each file goes into the current directory, or one given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "platform.h"
#include "sink.h"

using platform::FileIdentity;

// The identity of the file at path (followed through a symbolic link); none when there is none.
std::optional<FileIdentity> identityOf(const std::string& path);

// Where and how the files are written; the defaults are the programs' own.
struct WriterSettings {
    std::string directory;  // empty for the current directory; it exists
    bool perDisk = false;   // each disk's files into directory/diskN, disks counted from 1
    bool replace = true;    // replace a file that exists
    bool utf8Names = false;  // file names decoded from Shift_JIS, where they are valid there
    std::optional<FileIdentity> image;  // the image being read, which is never replaced
    // The directory open already, which directory then only names in what is said; else
    // directory is opened at the first file, its path followed as given.
    const platform::Directory* open = nullptr;
};

// Makes the directory and its parents where they are missing; returns an empty text, else why
// it could not be made, and then the directories it made are removed again.
std::string makeDirectories(const std::string& path);

// Writes each file whole under a temporary name beside it and only then renames it over its
// name, so that no file is ever left cut: on failure the temporary is removed and what stood
// under the name before stays as it was. The file name in FileOutcome is the path written: the
// directories, joined with '/', and the name. The image being read is never replaced, and a file
// that this run wrote from another disk is replaced as any other but said so. Every file is made
// in a directory held open, relative to it: the directory given, and with perDisk a diskN folder
// opened in it without following a link, so no file goes anywhere but into these.
class DirectoryWriter : public Sink {
public:
    explicit DirectoryWriter(WriterSettings settings = {}) : settings(std::move(settings)) {}
    FileOutcome store(const EntryFile& file) override;

private:
    // Where a disk's files go: the folder's path as said ("" for the current directory, else
    // ending in a separator), and the folder open, or why it could not be opened.
    struct Folder {
        std::string shown;
        platform::Directory directory;
        std::string error;
    };
    // The folder of a disk's files, opened (and made) at its first file.
    const Folder& folderOf(std::int32_t disk);
    // The folder below it of the entry's folder names, each made where missing and entered
    // without following a link; nullptr when a name gives no file name.
    const Folder* subfolderOf(std::int32_t disk, std::span<const std::string> names, bool& renamed);
    // The file name the name rule makes of an entry's name ("" for none); renamed is set when
    // it is not the name as it stands.
    std::string fileNameOf(std::string_view entryName, bool& renamed) const;
    // Notes the file just written from disk, which replaced the file before (if any) and is now
    // after, and tells outcome when it replaced a file written from another disk.
    void recordWritten(std::int32_t disk, const std::optional<FileIdentity>& before,
                       const std::optional<FileIdentity>& after, FileOutcome& outcome);

    struct Written {
        std::int32_t disk;
        std::string fileName;
    };
    WriterSettings settings;
    std::optional<Folder> base;  // the directory given
    std::map<std::int32_t, Folder> diskFolders;
    std::map<std::pair<std::int32_t, std::string>, Folder> subfolders;  // by disk and the folders' file names
    std::map<FileIdentity, Written> written;  // the files of this run as they stand
};
