// Prints each disk's name and the first directory entry of an LSN-layout disk, then the files
// that the LSN layout's flow takes out of the image into memory, then each file system of the
// table that each disk fits, with its count of entries.
#include <d88/d88_image.h>
#include <d88/extract.h>
#include <d88/file_system.h>
#include <d88/memory_sink.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

class Quiet : public Report {
public:
    void listing(std::string_view) override {}
    void note(const std::string&) override {}
};

std::uint8_t directoryBuffer[lsnLayout.directoryBufferSize];
std::uint8_t fileBuffer[lsnLayout.fileBufferSize];
char nameBuffer[lsnLayout.nameBufferSize()];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    d88::D88Image image;
    if (!file || !image.openBytes(bytes.data(), bytes.size())) return 1;
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        if (!image.selectDisk(disk)) return 1;
        std::uint8_t sector[512];
        if (image.readSector(0, 0, 0, 2, 2, sector, 512) != 512) return 1;
        // Slot 1 of the directory: 8 + 3 name bytes, then the start as a little-endian LSN.
        std::printf("%s: %.11s at %u\n", image.diskName(), reinterpret_cast<const char*>(sector + 16),
                    static_cast<unsigned>(d88::decodeLe16(sector + 27)));
    }
    MemorySink sink;
    Quiet report;
    extractImage(lsnLayout, {image, directoryBuffer, fileBuffer, nameBuffer}, sink, report);
    for (const MemorySink::File& written : sink.files()) {
        std::printf("%s: %zu bytes from disk %d\n", written.fileName.c_str(), written.bytes.size(), written.disk + 1);
    }
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        DiskSectors sectors(image, disk);
        for (const filesys::FileSystem& system : filesys::fileSystems()) {
            const filesys::Recognition recognition = system.recognise(sectors, {});
            if (!recognition.fit) continue;
            const std::size_t entries = recognition.volume->list().size();
            std::printf("disk %d: %s, %zu %s\n", disk + 1, system.name, entries, entries == 1 ? "entry" : "entries");
        }
    }
    return 0;
}
