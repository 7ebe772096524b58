// One image of an archive run: each disk in the layout that fits it, into the image's folder.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "d88_image.h"
#include "directory_writer.h"
#include "info.h"
#include "inputs.h"

// An image's folder is made under this name beside its own and gets its name only when every
// file of it is written, so that a folder under its own name is a whole image: a run that was
// stopped at any moment leaves at most this one, which the next run removes and makes anew.
inline constexpr char partEnding[] = ".d88extract-part";

struct ArchiveSettings {
    std::string directory;                  // where the image folders go; "" for the current one
    const KnownLayout* layout = nullptr;    // every disk in this layout, or each in its own
    bool resume = false;  // an image whose folder stands whole is left as it is
    bool json = false;
    bool utf8Names = false;
    std::set<FileIdentity> images;  // every image of the run, none of which is ever replaced
};

// What became of one image: its JSON Lines and notes, each line with its CR LF, and counts.
struct ImageResult {
    std::string json;
    std::string notes;
    bool skipped = false;  // whole from an earlier run
    std::int32_t disks = 0;
    std::int32_t whole = 0;
    std::int32_t partial = 0;
    std::int32_t notWritten = 0;
    std::int32_t empty = 0;  // of those not written, the entries of length 0, which have no file
    std::int32_t errors = 0;  // the image, a disk's folder or a file that could not be read or written
};

// A worker of the run: the reader and the buffers of the flow, used for one image after another.
class ImageWorker {
public:
    ImageWorker();
    ImageResult run(const ImageInput& input, const ArchiveSettings& settings);

private:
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
