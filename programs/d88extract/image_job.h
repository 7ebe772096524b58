// One image of an archive run: each disk in the layout that fits it, into the image's folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "d88_image.h"
#include "directory_writer.h"
#include "info.h"
#include "inputs.h"
#include "platform.h"

// The names d88extract gives its own files in the output, each with the working ending: the
// working folder at the top, and in an image's folder its JSON records and the mark of a folder
// being filled.
inline constexpr char workFolderName[] = ".work.d88extract";
inline constexpr char recordsName[] = ".records.d88extract";
inline constexpr char unfinishedName[] = ".unfinished.d88extract";

// The output directory of a run, held open and locked for the whole run, so that one run at a
// time writes into it, with its working folder open in it.
//
// The protocol, which keeps every image's folder whole however a run ends:
// - An image's folder is made in the working folder under the image's number (a short name,
//   whatever the image's), filled there, and given its own name in its place by one rename only
//   when every file of it was written whole (and, with JSON, its records beside them): so a
//   folder under an image's name holds a whole image. A write that fails leaves the image
//   without it, and its working folder is removed.
// - When the image's folder is there already, the unfinished mark is put in it, the files are
//   moved in one by one, and the mark goes last: a folder with the mark is done again.
// - Every folder below the output directory is made and entered relative to the one above it,
//   never through a link; a link found there is an error for that image.
// - A run removes only what stands in the working folder, which a stopped run left, and the
//   stale records of a folder whose files it replaced; never anything that is, or holds, one of
//   its images.
struct OutputTree {
    platform::Directory root;
    platform::Directory work;
};

// The images of a run by identity, with their paths: never removed nor replaced.
using RunImages = std::map<FileIdentity, std::string>;

// Opens the output directory (made when missing) and its working folder, takes the lock (note
// tells of a wait for another run) and removes what stopped runs left in the working folder,
// noting what it keeps. Returns an empty text, else the note on why the output cannot be used.
std::string openOutput(OutputTree& tree, const std::string& directory, const RunImages& images,
                       const std::function<void(const std::string&)>& note);
// Removes the working folder when it is empty and lets the lock go.
void closeOutput(OutputTree& tree);

struct ArchiveSettings {
    const OutputTree* output = nullptr;      // open, for the whole run
    std::string directory;                  // where the image folders go; "" for the current one
    const filesys::FileSystem* layout = nullptr;  // every disk in this file system, or each in its own
    filesys::Options fileSystems;                // what the user tells the file systems
    bool resume = false;  // an image whose folder stands whole is left as it is
    bool json = false;
    bool utf8Names = false;
    RunImages images;
};

// What became of one image: its JSON Lines and notes, each line with its CR LF, and counts.
struct ImageResult {
    std::string json;
    std::string notes;
    bool skipped = false;  // whole from an earlier run; json holds the records kept of it
    std::int32_t disks = 0;
    std::int32_t whole = 0;
    std::int32_t partial = 0;
    std::int32_t notWritten = 0;
    std::int32_t empty = 0;  // of those not written, the entries of length 0, which have no file
    std::int32_t errors = 0;  // the image, a disk's folder or a file that could not be read or written
    std::int32_t crossLinked = 0;  // entries read that share sectors with another (cross-linked)
};

// A worker of the run: the reader and the buffers of the flow, used for one image after another.
class ImageWorker {
public:
    ImageWorker();
    // Safe against exceptions (memory running out): what it leaves then is at most a working
    // folder, or a folder with the unfinished mark, which the next run removes or does again.
    ImageResult run(const ImageInput& input, const ArchiveSettings& settings);

private:
    // Reads the image file into the reader; false when it could not be, which result tells.
    bool readImage(const ImageInput& input, const ArchiveSettings& settings, ImageResult& result);

    std::unique_ptr<d88::D88Image> image;
    // The image file's bytes, kept from one image to the next: a worker holds one buffer, of the
    // largest image it read, where opening each file anew would leave blocks of every size.
    std::vector<std::uint8_t> imageBytes;
    std::vector<std::uint8_t> directoryBuffer;
    // Zero bytes between entries, as the flow wants it. From calloc, whose fresh pages cost no
    // memory until an entry's bytes are read into them: the buffer is sized for the layout's
    // whole disk, an entry fills a few of them.
    std::unique_ptr<std::uint8_t, void (*)(void*)> fileBuffer;
    std::vector<char> nameBuffer;
};
