// Prints each disk's name and the first directory entry of an LSN-layout disk.
#include <d88/d88_image.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    d88::D88Image image;
    if (!image.open(argv[1])) return 1;
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        if (!image.selectDisk(disk)) return 1;
        std::uint8_t sector[512];
        if (image.readSector(0, 0, 0, 2, 2, sector, 512) != 512) return 1;
        // Slot 1 of the directory: 8 + 3 name bytes, then the start as a little-endian LSN.
        std::printf("%s: %.11s at %u\n", image.diskName(), reinterpret_cast<const char*>(sector + 16),
                    static_cast<unsigned>(d88::decodeLe16(sector + 27)));
    }
    return 0;
}
