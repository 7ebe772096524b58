// The images of a run: each PATH an image or a folder walked for images, and the folder each
// image's disks go into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "names.h"
#include "platform.h"

// The ending of every name that d88extract makes for its own use in the output (its working
// folder and the records of an image): no image folder is given a name with it, and a folder
// walked for images leaves what has it alone. Compared ignoring ASCII case.
inline constexpr char workingEnding[] = ".d88extract";
bool hasWorkingEnding(const std::string& name);

struct ImageInput {
    std::string path;    // as found: the PATH given, then '/' and the path below it
    std::string folder;  // below the output directory, its parts joined with '/'
    std::uint64_t size = 0;
    platform::FileIdentity identity{};  // of the file, a link followed
    platform::FileIdentity nameIdentity{};  // of what stands under path: a link itself
    std::size_t number = 0;  // its place in the run, from 0
};

struct Inputs {
    std::vector<ImageInput> images;  // in the order of the PATHs, each folder's in byte order
    std::vector<std::string> problems;  // a PATH, folder or file that could not be read: the note's text
    std::vector<std::string> notes;     // the text of a note that tells of no error: a file taken once
};

// Whether a file name has one of the image extensions (.d88 .d77 .88d .d68 .d98, any case).
bool hasImageExtension(const std::string& fileName);

// Finds the images: a PATH that is a file is one, whatever its name; a folder is walked
// (symbolic links to folders are not followed, names with the working ending are passed by) for
// files with an image extension, or every file with allFiles. Only regular files are images: a
// FIFO, a device or a link that leads nowhere is a problem, and none of them is opened. A file
// found again, under any name, is taken once, where it was found first.
Inputs findImages(const std::vector<std::string>& paths, bool allFiles);

// Gives each image its folder: the path below the PATH it was found under (a PATH's own file
// name), with the extension dropped, each part made a plain file name by rule. Where the system's
// names are UTF-8, a part that is UTF-8 is read so; any other is read as Shift_JIS, and with
// utf8Names decoded to UTF-8 where it decodes. Images that would share a folder, or whose folder
// would hold another's, keep their extension; any left sharing one (the same path below two
// PATHs) get "~2", "~3", ... in input order. Folder names are compared ignoring ASCII case, so
// that the tree is the same on every file system. No folder ends in reservedEnding.
void nameFolders(std::vector<ImageInput>& images, NameRule rule, bool utf8Names, const std::string& reservedEnding);
