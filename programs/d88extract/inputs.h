// The images of a run: each PATH an image or a folder walked for images, and the folder each
// image's disks go into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "names.h"

struct ImageInput {
    std::string path;    // as found: the PATH given, then '/' and the path below it
    std::string folder;  // below the output directory, its parts joined with '/'
    std::uint64_t size = 0;
};

struct Inputs {
    std::vector<ImageInput> images;  // in the order of the PATHs, each folder's in byte order
    std::vector<std::string> problems;  // a PATH or folder that could not be read: the note's text
};

// Whether a file name has one of the image extensions (.d88 .d77 .88d .d68 .d98, any case).
bool hasImageExtension(const std::string& fileName);

// Finds the images: a PATH that is a file is one, whatever its name; a folder is walked
// (symbolic links to folders are not followed) for files with an image extension, or every
// file with allFiles.
Inputs findImages(const std::vector<std::string>& paths, bool allFiles);

// Gives each image its folder: the path below the PATH it was found under (a PATH's own file
// name), with the extension dropped, each part made a plain file name by rule. Where the system's
// names are UTF-8, a part that is UTF-8 is read so; any other is read as Shift_JIS, and with
// utf8Names decoded to UTF-8 where it decodes. Images that would share a folder, or whose folder
// would hold another's, keep their extension; any left sharing one (the same path below two
// PATHs) get "~2", "~3", ... in input order. Folder names are compared ignoring ASCII case, so
// that the tree is the same on every file system. No folder ends in reservedEnding.
void nameFolders(std::vector<ImageInput>& images, NameRule rule, bool utf8Names, const std::string& reservedEnding);
