// d88info's report on arbitrary bytes as an image: each disk inspected, its text and its JSON
// made. The JSON must be ASCII, parse back and name its disk; the map stays within its bounds.
#include <string>

#include "fuzz_support.h"
#include "info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDirectory scratch("d88-info-fuzz");
    const std::filesystem::path imagePath = scratch.path() / "in.d88";
    fuzz::writeFile(imagePath, data, size);
    d88::D88Image image;
    fuzz::check(image.open(imagePath.c_str()), "an image file that exists opens");
    // Later disks of an image repeat what the first ones exercise, at a high cost per input.
    for (std::int32_t index = 0; index < image.diskCount() && index < 4; ++index) {
        const DiskInfo disk = inspectDisk(image, index);
        fuzz::check(disk.tracks.size() <= d88::D88Image::trackCount, "at most one entry a track");
        for (const TrackInfo& track : disk.tracks) {
            fuzz::check(track.sectors.size() <= static_cast<std::size_t>(maxSectorsShown), "sectors shown");
        }
        fuzz::check(!diskText(disk).empty(), "every disk has its text");
        const std::string json = jsonText(diskJson(disk));
        for (const char c : json) fuzz::check(static_cast<unsigned char>(c) < 0x80, "JSON in ASCII");
        const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
        fuzz::check(!parsed.is_discarded() && parsed.value("index", -1) == index, "JSON parses back");
    }
    return 0;
}
