// Every file system of the table against the disks of every other: a disk of one fits that one
// best, and no other fits it as well.
#include "file_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "basic_builders.h"
#include "d88_builder.h"
#include "n88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

struct Scores {
    std::string best;  // the module of the highest score, the first of the table on a tie; "" for none
    std::string all;   // "name score" of each that fits, in table order
};

Scores scoresOf(const Disk& disk) {
    Bytes image = buildImage({disk});
    d88::D88Image reader;
    EXPECT_TRUE(reader.openBytes(image.data(), image.size()));
    DiskSectors sectors(reader, 0);
    Scores scores;
    std::int32_t top = 0;
    for (const filesys::FileSystem& system : filesys::fileSystems()) {
        filesys::Recognition found = system.recognise(sectors, {});
        if (!found.fit) continue;
        scores.all += (scores.all.empty() ? "" : ", ") + std::string(system.name) + " " + std::to_string(found.fit.score);
        if (found.fit.score > top) top = found.fit.score, scores.best = system.name;
    }
    return scores;
}

Disk huDisk(HuDisk::Variant variant) {
    HuDisk hu(variant);
    hu.writeFile({3}, patternBytes(300, 1));
    hu.addEntry(huEntry(0x02, "PROGRAM", "Bas", 300, 3));
    return hu.disk();
}

Disk fbDisk(bool twoDD) {
    FbDisk fb(twoDD);
    Bytes bytes = patternBytes(300, 1);
    bytes.push_back(0x1A);
    fb.writeFile({4}, bytes);
    fb.addEntry(fbEntry("PROGRAM", 0, false, false, 4));
    return fb.disk();
}

Disk n88(std::string_view variant) {
    N88Disk disk = n88Disk(variant);
    addN88File(disk, "PROG", "BAS", 0x80, patternBytes(700, 2), {5});
    return disk.disk;
}

// A PC-8801 CP/M disk (40 x 2 x 16 x 256, two boot cylinders, 2 KB blocks): one file in blocks 2-3.
Disk cpmDisk() {
    Bytes raw(40 * 2 * 16 * 256, 0xE5);
    const std::size_t directory = 4 * 16 * 256;
    Bytes entry(32, 0);
    std::string name = "GAME    COM";
    std::copy(name.begin(), name.end(), entry.begin() + 1);
    entry[15] = 24;  // records
    entry[16] = 2, entry[17] = 3;
    std::copy(entry.begin(), entry.end(), raw.begin() + directory);
    Bytes data = patternBytes(3072, 3);
    std::copy(data.begin(), data.end(), raw.begin() + directory + 2 * 2048);
    return diskFromRaw(raw, 40, 2, 16, 1, 0x00);
}

// A 1.44 MB FAT12 disk that mformat made, holding a file that mcopy put on it.
Disk fatDisk() {
    std::string folder = (fs::temp_directory_path() / "table-test-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return {};
    std::ofstream(folder + "/a.txt") << "hello from mtools\r\n";
    std::string image = folder + "/disk.img";
    std::string line = "MTOOLSRC=/dev/null mformat -C -f 1440 -i " + image + " :: && MTOOLSRC=/dev/null mcopy -i " + image +
                       " " + folder + "/a.txt ::A.TXT";
    int status = std::system(line.c_str());
    std::ifstream in(image, std::ios::binary);
    Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(folder);
    EXPECT_EQ(status, 0) << "mformat/mcopy (mtools, which scripts/setup.sh installs)";
    return diskFromRaw(raw, 80, 2, 18, 2, 0x20);
}

Disk noise(std::uint32_t seed, int cylinders, int spt, int sizeCode) {
    Lcg lcg{seed};
    Bytes raw(static_cast<std::size_t>(cylinders * 2 * spt) << (7 + sizeCode));
    for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(lcg.next());
    return diskFromRaw(raw, cylinders, 2, spt, sizeCode, 0);
}

TEST(FileSystemTable, EachDiskFitsItsOwnFileSystemBestAndNoOther) {
    struct Row {
        const char* what;
        Disk disk;
        const char* fits;  // every fit expected, "name score" in table order
        const char* best;
    };
    const Row rows[] = {
        {"Hu-BASIC 2D", huDisk(HuDisk::twoD), "hubasic 75", "hubasic"},
        {"Hu-BASIC 2HD", huDisk(HuDisk::twoHD), "hubasic 75", "hubasic"},
        {"F-BASIC 2D", fbDisk(false), "fbasic 100", "fbasic"},
        {"F-BASIC 2DD", fbDisk(true), "fbasic 100", "fbasic"},
        {"N88-BASIC 2D", n88("2D"), "n88 100", "n88"},
        {"N88-BASIC 2DD", n88("2DD"), "n88 100", "n88"},
        {"N88-BASIC 2HD", n88("2HD"), "n88 100", "n88"},
        {"CP/M PC-8801", cpmDisk(), "cpm 49", "cpm"},
        {"FAT12 1.44 MB", fatDisk(), "fat 100", "fat"},
        {"noise 40x2x16x256", noise(1, 40, 16, 1), "", ""},
        {"noise 80x2x16x256", noise(2, 80, 16, 1), "", ""},
        {"noise 77x2x8x1024", noise(3, 77, 8, 3), "", ""},
        {"zeros 40x2x16x256", diskFromRaw({}, 40, 2, 16, 1, 0), "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scores scores = scoresOf(row.disk);
        EXPECT_EQ(scores.all, row.fits);
        EXPECT_EQ(scores.best, row.best);
    }
}

}  // namespace
