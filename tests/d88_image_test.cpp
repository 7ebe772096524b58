// The reader against images built in code: the disk index, disk selection and sector access.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "d88_builder.h"
#include "d88_image.h"
#include "image_source.h"
#include "reader_model.h"

using namespace d88test;
using namespace d88;
namespace fs = std::filesystem;

namespace {

// The image bytes in a file of their own, removed with the object.
class ImageFile {
public:
    // The process id keeps test programs that run at the same time apart, and the counter keeps
    // the objects of one program apart, so two images can lie on disk together.
    explicit ImageFile(const Bytes& bytes) {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("d88-reader-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".d88");
        // The stream is a temporary: it flushes and closes at the end of this statement, so the
        // bytes are in the file before a test opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~ImageFile() { fs::remove(path); }
    // The pointer leads into path, so it holds only as long as this object lives.
    const char* name() const { return path.c_str(); }

private:
    fs::path path;
};

// A disk of the given number of tracks with nine sectors of N 2 (512 bytes) on each; tests vary
// the track count to get disks of different sizes.
Disk namedDisk(const std::string& name, int tracks = 2) {
    Disk disk = formattedDisk(tracks, 9, 2);
    disk.name = name;
    return disk;
}

// Opens the bytes as a pipe gives them: read only as far as the reader asks.
bool openThroughPipe(D88Image& image, const Bytes& bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // the writer learns of a reader that stopped early from write()
    int ends[2];
    if (::pipe(ends) != 0) return false;
    // A pipe holds a limited number of bytes, so writing a larger image blocks until somebody
    // reads. The writer therefore runs beside the reader instead of before it.
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            // write may take only part of what is offered; done moves on by what it took. An empty
            // image skips the loop, and closing the write end then gives the reader an immediate
            // end of file.
            const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    // openImage takes a name, and /dev/fd/N names the open pipe. The read end is closed before the
    // join: if the reader stopped early, the writer may be blocked on a full pipe, and only the
    // loss of its last reader makes its write fail and the thread end. Joining first would hang.
    const bool opened = openImage(image, ("/dev/fd/" + std::to_string(ends[0])).c_str());
    ::close(ends[0]);
    writer.join();
    return opened;
}

// EXPECT is used because ASSERT needs a function that returns void; after a failed open the count
// is still returned and compared by the caller.
std::int32_t countDisks(const Bytes& bytes) {
    ImageFile file(bytes);
    D88Image image;
    EXPECT_TRUE(openImage(image, file.name()));
    return image.diskCount();
}

}  // namespace

// A disk header is 688 bytes (0x2B0), so 687 bytes are the longest rest that must not count as a
// disk. The last case leaves 1000 bytes of a second disk: its header is whole, so it counts,
// although most of its tracks are gone.
TEST(DiskIndex, CountsWholeHeadersOnly) {
    const Bytes one = buildDisk(namedDisk("A"));
    struct Case {
        const char* what;
        Bytes bytes;
        std::int32_t disks;
    } cases[] = {
        {"empty file", {}, 0},
        {"shorter than a header", Bytes(687, 0), 0},
        {"one disk and 687 more bytes", concat({one, Bytes(687, 0)}), 1},
        {"one disk and a second one of header only", concat({one, buildDisk(Disk{})}), 2},
        {"last disk cut inside its tracks", concat({one, Bytes(one.begin(), one.begin() + 1000)}), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(countDisks(c.bytes), c.disks) << c.what;
}

// The disks have 1, 3 and 2 tracks, so no fixed step between headers would find all three names;
// the index has to add up each header's own disk size.
TEST(DiskIndex, StepsByEachDiskSize) {
    ImageFile file(buildImage({namedDisk("FIRST", 1), namedDisk("SECOND", 3), namedDisk("THIRD", 2)}));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.name()));
    ASSERT_EQ(image.diskCount(), 3);
    const char* names[] = {"FIRST", "SECOND", "THIRD"};
    // The order is neither rising nor falling, so a selection cannot lean on the one before it.
    for (int d : {2, 0, 1}) {
        ASSERT_TRUE(image.selectDisk(d));
        EXPECT_STREQ(image.diskName(), names[d]);
    }
}

// With 65 disks in the image, one more than the index holds, the open still succeeds. The name at
// index 63 shows that the first 64 disks are kept and that the last one is dropped.
TEST(DiskIndex, StopsAtSixtyFourDisks) {
    std::vector<Disk> disks;
    for (int d = 0; d < 65; ++d) disks.push_back(namedDisk("D" + std::to_string(d), 1));
    ImageFile file(buildImage(disks));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.name()));
    EXPECT_EQ(image.diskCount(), 64);
    ASSERT_TRUE(image.selectDisk(63));
    EXPECT_STREQ(image.diskName(), "D63");
    EXPECT_FALSE(image.selectDisk(64));
}

TEST(DiskIndex, DiskSizeZeroIndexesTheSameDiskSixtyFourTimes) {
    Disk disk = namedDisk("LOOP");
    // The next header is looked for at this one's position plus its disk size. With 0 the position
    // stays put, so only the limit of 64 ends the indexing, and the disk behind is not reached.
    disk.diskSize = 0;
    ImageFile file(buildImage({disk, namedDisk("NEVER")}));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.name()));
    EXPECT_EQ(image.diskCount(), 64);
    for (int d : {0, 31, 63}) {
        ASSERT_TRUE(image.selectDisk(d));
        EXPECT_STREQ(image.diskName(), "LOOP");
    }
}

TEST(DiskIndex, PositionsThatWouldWrapAreNotIndexed) {
    // Disk 1 at 688 claims 2^32 - 688 bytes: in 32-bit arithmetic the next disk would be disk 0 again.
    Disk headerOnly;
    // This disk is its 688-byte header and nothing else, which puts the next one at position 688.
    headerOnly.name = "HEAD";
    Disk huge = namedDisk("HUGE");
    // 688 + 0xFFFFFD50 is exactly 2^32. Cut to 32 bits that is 0, and the index would go round
    // between the two disks up to its limit; the expected count of 2 shows that it stops instead.
    huge.diskSize = 0xFFFFFD50u;
    EXPECT_EQ(countDisks(buildImage({headerOnly, huge})), 2);
}

TEST(SelectDisk, RefusesBadIndexesAndLeavesNoCurrentDisk) {
    Disk disk = namedDisk("DISK");
    disk.media = 0x10;
    ImageFile file(buildImage({disk}));
    D88Image image;
    // An image object that has opened nothing has no disks, so index 0 is refused like any other.
    EXPECT_FALSE(image.selectDisk(0)) << "before open";
    ASSERT_TRUE(openImage(image, file.name()));
    std::uint8_t buffer[512];
    for (std::int32_t index : {-1, 1}) {
        // Each round first selects the valid disk, so the refusal that follows has a real
        // selection to clear. Without this the second round would start with no current disk and
        // prove nothing.
        ASSERT_TRUE(image.selectDisk(0));
        EXPECT_FALSE(image.selectDisk(index));
        // -1 stands for no disk; it lies outside the 0 to 255 that a media byte can hold.
        EXPECT_EQ(image.mediaType(), -1);
        EXPECT_STREQ(image.diskName(), "");
        EXPECT_EQ(image.readSector(0, 0, 0, 1, 2, buffer, 512), 0) << "no current disk";
    }
}

TEST(SelectDisk, DecodesNameAndMedia) {
    Disk full = namedDisk("ABCDEFGHIJKLMNOPQRS");  // 16 bytes stored, no NUL
    // The highest byte value has to come back as 255. Read as a signed char it would be -1, which
    // means that no disk is selected.
    full.media = 0xFF;
    // The length 4 is given because the string would otherwise end at its leading NUL. The stored
    // name starts with that NUL, so it reads as empty whatever follows.
    Disk empty = namedDisk(std::string("\0XYZ", 4));
    ImageFile file(buildImage({full, empty}));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.name()));
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_STREQ(image.diskName(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(image.mediaType(), 255);
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_STREQ(image.diskName(), "");
    EXPECT_EQ(image.mediaType(), 0);
}

// The file is cut to 100 bytes, less than one header, after the open. Selecting both disks and
// reading a sector can then only work from what openImage took into memory.
TEST(Open, ReadsTheImageOnceAndKeepsWhatItRead) {
    Disk a = namedDisk("A", 1);
    writeRun(a, 0, 1, 1, 9, patternBytes(9 * 512, 1));
    const Bytes bytes = buildImage({a, namedDisk("B")});
    ImageFile file(bytes);
    D88Image image;
    ASSERT_TRUE(openImage(image, file.name()));
    fs::resize_file(file.name(), 100);  // cut and changed after open: the reader does not see it
    ASSERT_EQ(image.diskCount(), 2);
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_STREQ(image.diskName(), "B");
    ASSERT_TRUE(image.selectDisk(0));
    std::uint8_t buffer[512];
    ASSERT_EQ(image.readSector(0, 0, 0, 3, 2, buffer, 512), 512);
    // R 3 is the third sector of the run, so its data starts at (3 - 1) * 512 = 1024 in the
    // pattern.
    EXPECT_EQ(buffer[0], patternBytes(9 * 512, 1)[1024]);
}

// Besides the false result, openImage has to leave errno as the failed system call set it. It is
// cleared before each attempt so that a value from the earlier one cannot pass for the new one.
TEST(Open, RefusesWhatIsNoImageFile) {
    D88Image image;
    // errno tells the programs what to say.
    errno = 0;
    EXPECT_FALSE(openImage(image, fs::temp_directory_path().c_str())) << "a directory";
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_FALSE(openImage(image, "/nonexistent/image.d88"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_FALSE(image.selectDisk(0));
}

// A second open replaces the disk index instead of adding to it: the count is 1, not 3. A failed
// open also drops the image that was open before, so the caller cannot go on reading the old one
// by mistake.
TEST(Open, ClosesAnImageThatIsOpen) {
    ImageFile two(buildImage({namedDisk("A"), namedDisk("B")}));
    ImageFile one(buildImage({namedDisk("C")}));
    D88Image image;
    ASSERT_TRUE(openImage(image, two.name()));
    ASSERT_TRUE(openImage(image, one.name()));
    EXPECT_EQ(image.diskCount(), 1);
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_STREQ(image.diskName(), "C");
    EXPECT_FALSE(openImage(image, "/nonexistent/image.d88"));
    EXPECT_FALSE(image.selectDisk(0)) << "the failed open left no image";
}

TEST(Open, KeepsTheCurrentDiskForTheNextImage) {
    // open leaves the current-disk fields as they were, so reads before the next selectDisk
    // follow the last disk's track table into the new image's bytes.
    Disk a = namedDisk("A", 1);
    writeRun(a, 0, 1, 1, 9, Bytes(9 * 512, 0xAA));
    // The copy has the same layout as A and differs only in its sector data. The track table kept
    // from A therefore fits the second image, and the byte read tells which image it came from.
    Disk b = a;
    writeRun(b, 0, 1, 1, 9, Bytes(9 * 512, 0xBB));
    const Bytes first = buildImage({a}), second = buildImage({b});
    D88Image image;
    ASSERT_TRUE(image.openBytes(first.data(), first.size()));
    ASSERT_TRUE(image.selectDisk(0));
    std::uint8_t buffer[512];
    ASSERT_EQ(image.readSector(0, 0, 0, 1, 2, buffer, 512), 512);
    EXPECT_EQ(buffer[0], 0xAA);
    ASSERT_TRUE(image.openBytes(second.data(), second.size()));
    // There is no selectDisk since the second openBytes, on purpose: the read uses the current
    // disk of the first image.
    ASSERT_EQ(image.readSector(0, 0, 0, 1, 2, buffer, 512), 512);
    EXPECT_EQ(buffer[0], 0xBB);
}

TEST(Open, ReadsAPipeWhole) {
    Disk disk = namedDisk("PIPE", 1);
    writeRun(disk, 0, 1, 1, 9, patternBytes(9 * 512, 4));
    // The disk is there twice so that reading from index 1 needs the bytes behind the first disk
    // to have been taken from the pipe too.
    const Bytes bytes = buildImage({disk, disk});
    const fs::path fifo = fs::temp_directory_path() / ("d88-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until another side opens it for reading, so the writer
    // needs its own thread while openImage runs here.
    std::thread writer([&] {
        std::ofstream(fifo, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
    D88Image image;
    const bool opened = openImage(image, fifo.c_str());
    // The join and the removal come before the first ASSERT that could fail. An ASSERT returns
    // from the test, and destroying a thread that is still joinable ends the whole program.
    writer.join();
    fs::remove(fifo);
    ASSERT_TRUE(opened);
    EXPECT_EQ(image.diskCount(), 2);
    ASSERT_TRUE(image.selectDisk(1));
    std::vector<std::uint8_t> out(9 * 512);
    image.setSectorRange(1, 9);
    EXPECT_EQ(image.readSectors(0, 0, 0, 1, 2, out.data(), 9 * 512), 9 * 512);
    EXPECT_EQ(out, patternBytes(9 * 512, 4));
}

// The walk of track 0 ends at its one sector (count 1), whose data reaches far past the disk size
// that the header states (the next disk's header, zeros, is the data's start): a pipe is still
// read to the end of that data.
TEST(Open, ReadsAPipeToTheEndOfTheLastSectorsData) {
    Disk disk;
    Sector sector;
    sector.count = 1;
    // The data is 65535 bytes, the most that the 16-bit size field can state. Its first 688 bytes
    // are the zeros that the index takes for the next disk's header; the patterned rest is what
    // only this sector's size field leads to.
    sector.data = concat({Bytes(0x2B0, 0), patternBytes(65535 - 0x2B0, 9)});
    disk.tracks[0].sectors = {sector};
    // 688 + 16 = 704 is the end of the one sector header and the start of its data, so a reader
    // that trusted the disk size would stop before the sector's bytes.
    disk.diskSize = 0x2B0 + 16;
    const Bytes bytes = buildDisk(disk);
    D88Image image;
    ASSERT_TRUE(openThroughPipe(image, bytes));
    ASSERT_TRUE(image.selectDisk(0));
    // The filler differs from the zeros at the start of the data, so bytes that were not delivered
    // show up in the comparison.
    Bytes out(65535, 0xEE);
    ASSERT_EQ(image.readSector(0, 0, 0, 1, 2, out.data(), 65535), 65535);
    EXPECT_EQ(out, sector.data);
}

// A header of zeros states a disk size of 0 and no track: nothing past it is looked at, so a
// pipe or a device is read no further, however much more it holds.
TEST(Open, ReadsAStreamNoFurtherThanItsDisksReach) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // These 1688 bytes are few enough for the pipe to hold, so they can be written in one call
    // before anybody reads, without a second thread.
    const Bytes bytes = concat({Bytes(0x2B0, 0), Bytes(1000, 0xAB)});
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    D88Image image;
    ASSERT_TRUE(openImage(image, ("/dev/fd/" + std::to_string(ends[0])).c_str()));
    EXPECT_EQ(image.diskCount(), 64);
    // The buffer is larger than the rest, so the length read shows exactly what was left: 1688 -
    // 688 = 1000. A reader that had fetched ahead would have left less.
    Bytes rest(2000);
    EXPECT_EQ(::read(ends[0], rest.data(), rest.size()), 1000) << "the pipe is left after the header";
    ::close(ends[0]);

    // This device has no end, so a reader that went on to the end of the file would not return.
    // Its zeros form a header of disk size 0, which is indexed 64 times from the same 688 bytes.
    ASSERT_TRUE(openImage(image, "/dev/zero"));
    EXPECT_EQ(image.diskCount(), 64);
    // The index is full while another header still follows at the same position, and
    // holdsMoreDisks tells the caller of it.
    EXPECT_TRUE(image.holdsMoreDisks());
    ASSERT_TRUE(image.selectDisk(63));
    std::uint8_t ids[16];
    // All 164 track offsets are zero, which marks a track as absent, so every listing is empty.
    for (std::int32_t track = 0; track < D88Image::trackCount; ++track) EXPECT_EQ(image.listSectorIds(track, ids, 16), 0);
}

TEST(OpenBytes, ServesTheCallersBytesAsAFileWould) {
    Disk disk = namedDisk("MEM", 2);
    writeRun(disk, 1, 1, 1, 9, patternBytes(9 * 512, 7));
    const Bytes bytes = buildImage({disk});
    D88Image image;
    ASSERT_TRUE(image.openBytes(bytes.data(), bytes.size()));
    ASSERT_EQ(image.diskCount(), 1);
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_STREQ(image.diskName(), "MEM");
    std::vector<std::uint8_t> out(9 * 512);
    image.setSectorRange(1, 9);
    // Track 1 is cylinder 0, head 1: the track number is twice the cylinder plus the head. The ID
    // is passed beside the track because the reader compares it with the sector headers.
    EXPECT_EQ(image.readSectors(1, 0, 1, 1, 2, out.data(), 9 * 512), 9 * 512);
    EXPECT_EQ(out, patternBytes(9 * 512, 7));
    // A null pointer with size 0 is an image without disks, not an error, and it replaces the one
    // that was open.
    EXPECT_TRUE(image.openBytes(nullptr, 0));
    EXPECT_EQ(image.diskCount(), 0);
}

// The image as the reader sees it: only its first 2^31 bytes, on every platform. The bytes lie in
// an anonymous mapping whose untouched pages cost nothing.
class PositionLimitTest : public ::testing::Test {
protected:
    // The extra 256 KiB lie past the limit but are mapped, so a reader that crossed it would find
    // real bytes there and fail an expectation rather than crash.
    static constexpr std::size_t size = (std::size_t{1} << 31) + 4 * 65536;
    void SetUp() override {
        // MAP_NORESERVE asks for no swap space in advance. If the mapping is refused all the same,
        // the skip keeps the test body from running.
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) GTEST_SKIP() << "no room for a mapping of 2 GiB";
        memory = static_cast<std::uint8_t*>(mapped);
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too; memory is still null then and there is nothing
        // to unmap.
        if (memory != nullptr) ::munmap(memory, size);
    }
    // Nothing is checked here: the caller keeps the position plus the length within the mapping.
    void put(std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), memory + at); }
    static Bytes le32(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 24)};
    }
    // Builds the 16 bytes in front of a sector's data: C, H, R and N in bytes 0 to 3, the sector
    // count in 4 and 5, the data size in 14 and 15, both little-endian. C and H stay 0, and N is
    // 2.
    static Bytes sectorHeader(std::uint8_t r, std::uint16_t count, std::uint16_t dataSize) {
        Bytes header(16, 0);
        header[2] = r;
        header[3] = 2;
        header[4] = static_cast<std::uint8_t>(count);
        header[5] = static_cast<std::uint8_t>(count >> 8);
        header[14] = static_cast<std::uint8_t>(dataSize);
        header[15] = static_cast<std::uint8_t>(dataSize >> 8);
        return header;
    }
    std::uint8_t* memory = nullptr;
};

TEST_F(PositionLimitTest, NothingAtOrPastTwoGibibytesIsRead) {
    constexpr std::uint32_t limit = 1u << 31;
    // Disk 0 reaches to 50 bytes below the limit, so disk 1's header would end past it. Track 0:
    // R1 whole below the limit, R2's data across it, R3's header past it.
    put(28, le32(limit - 50));
    // From here the chain follows by sizes alone: R1's header at limit - 800, its data at limit -
    // 784, R2's header at limit - 784 + 512 = limit - 272, its data from limit - 256 to limit +
    // 256, and R3's header right behind.
    const std::uint32_t track0 = limit - 800;
    put(32, le32(track0));
    put(track0, sectorHeader(1, 3, 512));
    put(track0 + 16, Bytes(512, 0x11));
    put(limit - 272, sectorHeader(2, 3, 512));
    put(limit - 256, Bytes(512, 0x22));
    put(limit + 256, sectorHeader(3, 3, 0));

    D88Image image;
    ASSERT_TRUE(image.openBytes(memory, size));
    EXPECT_EQ(image.diskCount(), 1) << "a header across the limit is not indexed";
    ASSERT_TRUE(image.selectDisk(0));
    std::vector<std::uint8_t> out(512, 0xEE);
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 2, out.data(), 512), 512);
    EXPECT_EQ(out, Bytes(512, 0x11));
    std::fill(out.begin(), out.end(), 0xEE);
    // The result is the size that the header states, capped by the buffer length. It says 512 even
    // though only the 256 bytes below the limit are copied, so a caller cannot tell a cut sector
    // from it.
    EXPECT_EQ(image.readSector(0, 0, 0, 2, 2, out.data(), 512), 512) << "a short data read is not tested";
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 256), Bytes(256, 0x22));
    EXPECT_EQ(Bytes(out.begin() + 256, out.end()), Bytes(256, 0xEE)) << "bytes past the limit are never copied";
    EXPECT_EQ(image.readSector(0, 0, 0, 3, 2, out.data(), 512), 0) << "a header past the limit ends the walk";
    std::uint8_t ids[16];
    // Two entries of four bytes, for R1 and R2: R2 is listed because its header is whole, whatever
    // becomes of its data.
    EXPECT_EQ(image.listSectorIds(0, ids, sizeof ids), 8);
}

// After close the count and the media type read as if nothing were open, but the name buffer is
// left as it was. Code that wants to know whether a disk is current has to ask for the media type,
// not the name.
TEST(Close, ResetsCountAndMediaButKeepsTheName) {
    Disk disk = namedDisk("KEPT");
    disk.media = 0x20;
    ImageFile file(buildImage({disk}));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.name()));
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_TRUE(image.close());
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_STREQ(image.diskName(), "KEPT");
    EXPECT_FALSE(openImage(image, "/nonexistent/image.d88"));
    // A null name is accepted and gives true, unlike a name that cannot be opened.
    EXPECT_TRUE(openImage(image, nullptr));
}

TEST(Decode, LittleEndianWhateverTheHost) {
    // The last byte has its top bit set, so a decoder that let the sign spread or lost the highest
    // bit would give another value.
    const std::uint8_t bytes[] = {0x78, 0x56, 0x34, 0xF2};
    EXPECT_EQ(decodeLe16(bytes), 0x5678u);
    EXPECT_EQ(decodeLe32(bytes), 0xF2345678u);
}

// A disk whose track 0 holds the given sectors, open and selected.
class TrackTest : public ::testing::Test {
protected:
    // A failed ASSERT in here returns from load only, and the test that called it goes on. Loading
    // again replaces the image and removes the previous file, which the reader no longer needs
    // once it is open.
    void load(const Disk& disk) {
        file = std::make_unique<ImageFile>(buildImage({disk}));
        ASSERT_TRUE(openImage(image, file->name()));
        ASSERT_TRUE(image.selectDisk(0));
    }
    // C and H keep the defaults of Sector, and the sector count is left to the builder unless a
    // test sets it afterwards.
    static Sector sector(std::uint8_t r, std::uint8_t n, Bytes data) {
        Sector s;
        s.r = r;
        s.n = n;
        s.data = std::move(data);
        return s;
    }
    std::unique_ptr<ImageFile> file;
    D88Image image;
    std::uint8_t buffer[4096] = {};
};

TEST_F(TrackTest, TrackChecks) {
    Disk disk = formattedDisk(3, 9, 2);
    writeRun(disk, 2, 1, 1, 9, patternBytes(512, 2));
    disk.tracks.erase(1);
    const Bytes built = buildDisk(disk);
    // The sizes are taken from a disk built once: the disk size is at byte 28 of the header and
    // the track table starts at 32 with four bytes a track, so track 2 is at 40. The cases can
    // then set limits exactly at and one below that offset.
    const std::uint32_t size = decodeLe32(built.data() + 28);
    const std::uint32_t track2 = decodeLe32(built.data() + 32 + 8);
    struct Case {
        const char* what;
        std::int32_t track;
        std::optional<std::uint32_t> diskSize;
        std::int32_t expected;
    } cases[] = {
        {"track below 0", -1, {}, 0},
        {"track 164", 164, {}, 0},
        {"absent track", 1, {}, 0},
        {"track offset above the disk size", 2, track2 - 1, 0},
        {"track offset equal to the disk size", 2, track2, 512},
        {"present track", 2, size, 512},
    };
    for (const Case& c : cases) {
        Disk variant = disk;
        // An empty value leaves the builder to state the real size. The two cases with a value
        // show the boundary: an offset above the disk size is refused, one equal to it is still
        // followed.
        variant.diskSize = c.diskSize;
        load(variant);
        EXPECT_EQ(image.readSector(c.track, c.track / 2, c.track % 2, 1, 2, buffer, 512), c.expected) << c.what;
    }
}

TEST_F(TrackTest, SectorWalk) {
    Disk disk;
    Sector zeroCount = sector(9, 2, Bytes(512, 9));
    zeroCount.count = 0;
    // Each sector is there for a case below: R 1 has N 3 where 2 is asked for, R 2 has less data
    // than its N suggests, R 3 comes twice with different data, and R 4 has more data than the
    // caller's buffer takes.
    disk.tracks[0].sectors = {sector(1, 3, Bytes(512, 1)), sector(2, 2, Bytes(100, 2)),
                              sector(3, 2, Bytes(512, 3)), sector(3, 2, Bytes(512, 4)),
                              sector(4, 2, Bytes(1024, 5))};
    load(disk);
    struct Case {
        const char* what;
        std::int32_t r, n, maxLength, expected;
        std::uint8_t fill;
    } cases[] = {
        {"right C H R, other N", 1, 2, 512, 0, 0},
        {"data size below the maximum", 2, 2, 512, 100, 2},
        {"duplicate IDs: the first wins", 3, 2, 512, 512, 3},
        {"data size above the maximum", 4, 2, 700, 700, 5},
        {"maximum length 0", 4, 2, 0, 0, 0},
        {"not in the track", 5, 2, 512, 0, 0},
    };
    for (const Case& c : cases) {
        // The buffer is refilled for every case, so the byte behind the count shows whether this
        // read wrote too far. The count is the smaller of data size and maximum length: 100 of 512
        // for R 2, 700 of 1024 for R 4.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        EXPECT_EQ(image.readSector(0, 0, 0, c.r, c.n, buffer, c.maxLength), c.expected) << c.what;
        if (c.expected > 0) {
            EXPECT_EQ(buffer[c.expected - 1], c.fill) << c.what;
            EXPECT_EQ(buffer[c.expected], 0xEE) << c.what << ": copied past the count";
        }
    }
}

TEST_F(TrackTest, SectorCountEndsTheWalk) {
    Disk disk;
    Sector zero = sector(1, 2, Bytes(16, 1));
    zero.count = 0;
    Sector low = sector(2, 2, Bytes(16, 2));
    low.count = 1;  // lower than its position: the walk goes past it
    // The walk ends where a header's count equals its position in the walk. Here the counts are 3,
    // 1 and 3: position 2 has count 1, which is lower but not equal, so the walk goes on and ends
    // at position 3, after that sector has been compared.
    disk.tracks[0].sectors = {sector(5, 2, Bytes(16, 5)), low, sector(3, 2, Bytes(16, 3))};
    disk.tracks[0].sectors[0].count = 3;
    disk.tracks[0].sectors[2].count = 3;
    Disk withZero;
    withZero.tracks[0].sectors = {zero};
    load(disk);
    EXPECT_EQ(image.readSector(0, 0, 0, 3, 2, buffer, 512), 16);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(image.readSector(0, 0, 0, 7, 2, buffer, 512), 0) << "count 3 reached at position 3";
    load(withZero);
    // The only sector has just the ID asked for, yet nothing is read.
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 2, buffer, 512), 0) << "count 0 never matches";
}

TEST_F(TrackTest, TruncatedHeaderEndsTheWalk) {
    Disk disk;
    disk.tracks[0].sectors = {sector(1, 2, Bytes(512, 1)), sector(2, 2, Bytes(512, 2))};
    // A count of 9 is not reached by two sectors, so what ends this walk is the cut and not the
    // count.
    disk.tracks[0].sectors[0].count = 9;
    disk.tracks[0].sectors[1].count = 9;
    Bytes bytes = buildDisk(disk);
    bytes.resize(bytes.size() - 512 - 8);  // the second header is cut in half
    file = std::make_unique<ImageFile>(bytes);
    ASSERT_TRUE(openImage(image, file->name()));
    ASSERT_TRUE(image.selectDisk(0));
    // The 8 bytes left of the second header still hold its C, H, R and N, but a header that is not
    // whole does not count.
    EXPECT_EQ(image.readSector(0, 0, 0, 2, 2, buffer, 512), 0);
    std::uint8_t ids[64] = {};
    EXPECT_EQ(image.listSectorIds(0, ids, sizeof ids), 4);
    EXPECT_EQ(ids[2], 1);
}

TEST_F(TrackTest, TrackPositionThatWouldWrapReadsNothing) {
    // Disk 1 lies at 688; a track offset of 2^32 - 688 would wrap onto the file's first byte,
    // where disk 0's name field is shaped like a sector header with ID 0 0 1 2.
    Disk decoy;
    // Read as a sector header these bytes are C 0, H 0, R 1, N 2 and a count of 1. The length 6
    // keeps the NULs inside the string.
    decoy.name = std::string("\0\0\x01\x02\x01\0", 6);
    Disk disk = formattedDisk(1, 1, 2);
    // The largest possible disk size lets the track offset pass the comparison with it, so only
    // the check of the resulting position can refuse the track.
    disk.diskSize = 0xFFFFFFFFu;
    disk.trackOffsets[0] = 0xFFFFFD50u;
    file = std::make_unique<ImageFile>(buildImage({decoy, disk}));
    ASSERT_TRUE(openImage(image, file->name()));
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 2, buffer, 512), 0);
    EXPECT_EQ(image.listSectorIds(0, buffer, 16), 0);
}

TEST_F(TrackTest, RunsStepThroughSectorsHeadsAndCylinders) {
    Disk disk = formattedDisk(6, 9, 2);
    const Bytes data = patternBytes(9 * 512 * 6, 7);
    writeRun(disk, 0, 1, 1, 9, data);
    load(disk);
    // The range tells readSectors where a track ends: after R 9 it goes on at R 1 of the next
    // head, and after head 1 at head 0 of the next cylinder.
    image.setSectorRange(1, 9);
    // The position of a sector in the one run that fills the disk; track 2, R 8 gives (18 + 7) *
    // 512 = 12800.
    auto offsetOf = [](int track, int r) { return static_cast<std::size_t>((track * 9 + r - 1) * 512); };
    struct Case {
        const char* what;
        std::int32_t track, c, h, r, length;
    } cases[] = {
        {"over a track end from head 0", 2, 1, 0, 8, 2000},
        {"over head 1 to the next cylinder", 3, 1, 1, 9, 1024},
        {"length not a multiple of the chunk", 0, 0, 0, 1, 700},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(c.length));
        // N 2 means chunks of 512 bytes. The first case reads R 8 and R 9 of track 2, R 1 of track
        // 3, and then 2000 - 1536 = 464 bytes of its R 2.
        EXPECT_EQ(image.readSectors(c.track, c.c, c.h, c.r, 2, out.data(), c.length), c.length) << c.what;
        const std::size_t from = offsetOf(c.track, c.r);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<long>(from))) << c.what;
    }
    EXPECT_EQ(image.readSectors(0, 0, 0, 1, 2, buffer, 0), 0);
    // The chunk is 128 << N bytes. For N 24 that is 2^31, one more than a signed 32-bit length can
    // hold, so from there on N is refused, as are negative values.
    for (std::int32_t badN : {-1, 24, 40}) EXPECT_EQ(image.readSectors(0, 0, 0, 1, badN, buffer, 512), 0);
}

TEST_F(TrackTest, RunEndsAtAMissingSector) {
    Disk disk = formattedDisk(1, 9, 2);
    disk.tracks[0].sectors.erase(disk.tracks[0].sectors.begin() + 3);  // R=4
    load(disk);
    image.setSectorRange(1, 9);
    // R 1 to 3 give 3 * 512 = 1536 bytes. The run stops at the gap and does not skip to R 5, so
    // the bytes it returns are consecutive sectors.
    EXPECT_EQ(image.readSectors(0, 0, 0, 1, 2, buffer, 4096), 1536);
    // With the range ending at R 3 the gap is not met. The run reads R 2 and R 3, turns to track 1
    // and ends there.
    image.setSectorRange(1, 3);
    EXPECT_EQ(image.readSectors(0, 0, 0, 2, 2, buffer, 4096), 1024) << "track 1 is absent";
}

// An entry is four bytes, C H R N, and nine sectors make 36. A buffer of 10 takes two entries and
// leaves its last two bytes alone; one of 3 takes none.
TEST_F(TrackTest, ListSectorIdsStoresWholeEntriesOnly) {
    load(formattedDisk(1, 9, 2));
    struct Case {
        std::int32_t length, expected;
    } cases[] = {{16, 16}, {64, 36}, {10, 8}, {3, 0}};
    for (const Case& c : cases) {
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        EXPECT_EQ(image.listSectorIds(0, buffer, c.length), c.expected) << c.length;
        for (int i = 0; i < c.expected / 4; ++i) {
            EXPECT_EQ(buffer[4 * i + 2], i + 1);
            EXPECT_EQ(buffer[4 * i + 3], 2);
        }
        // The first byte behind the stored entries keeps the filler, also where the buffer had
        // room for part of another entry.
        EXPECT_EQ(buffer[c.expected], 0xEE);
    }
    EXPECT_EQ(image.listSectorIds(5, buffer, 64), 0);
}

TEST(Truncation, EveryCutGivesACleanPartialResult) {
    Disk disk = formattedDisk(4, 9, 2);
    const Bytes data = patternBytes(4 * 9 * 512, 3);
    writeRun(disk, 0, 1, 1, 9, data);
    const Bytes full = buildImage({disk, disk});
    std::vector<std::uint8_t> out(data.size());
    // 97 shares no factor with the 16 bytes of a sector header or the 512 of its data, so the cuts
    // wander through every kind of field instead of hitting the same place in each sector. The
    // first cut leaves an empty file.
    for (std::size_t cut = 0; cut <= full.size(); cut += 97) {
        ImageFile file(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        D88Image image;
        ASSERT_TRUE(openImage(image, file.name()));
        image.setSectorRange(1, 9);
        for (std::int32_t d = 0; d < image.diskCount(); ++d) {
            if (!image.selectDisk(d)) continue;
            // Bytes that the file no longer holds stay as they are in the buffer, so zeros mark
            // them here and the comparison below accepts either the right byte or 0.
            std::fill(out.begin(), out.end(), 0);
            const std::int32_t got = image.readSectors(0, 0, 0, 1, 2, out.data(), static_cast<std::int32_t>(out.size()));
            ASSERT_LE(got, static_cast<std::int32_t>(out.size()));
            // A sector whose data is cut still counts with its full 512 bytes, so the total stays
            // a multiple of 512 at every cut.
            ASSERT_EQ(got % 512, 0);
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Bytes past the end of the file are never invented.
                ASSERT_TRUE(out[i] == data[i] || out[i] == 0) << "cut " << cut << " byte " << i;
            }
            std::uint8_t ids[64];
            ASSERT_LE(image.listSectorIds(3, ids, sizeof ids), 36);
        }
    }
}

// Sectors far larger than usual, so that headers and data lie across every kind of boundary of
// the reader's window; every byte read must still be the image's own.
TEST_F(TrackTest, LargeSectorsReadBackExactly) {
    Disk disk;
    // Sizes from 1 to 65535 bytes in one chain make the headers fall at uneven positions and
    // single sectors span a long stretch of the image.
    const std::size_t sizes[] = {65535, 40000, 1, 30000, 65535, 700, 65535};
    std::vector<Bytes> contents;
    for (int t = 0; t < 3; ++t) {
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            // The seed t * 16 + i differs for each of the 21 sectors, so data taken from the wrong
            // sector does not pass for the right one.
            Sector s = sector(static_cast<std::uint8_t>(i + 1), 2, patternBytes(sizes[i], static_cast<std::uint8_t>(t * 16 + i)));
            s.c = static_cast<std::uint8_t>(t / 2);
            s.h = static_cast<std::uint8_t>(t % 2);
            contents.push_back(s.data);
            disk.tracks[t].sectors.push_back(s);
        }
    }
    load(disk);
    std::vector<std::uint8_t> out(65535);
    // Reading from the last sector to the first makes each read go back in the image, which a
    // reader that only moves forward would not survive.
    for (int k = static_cast<int>(contents.size()) - 1; k >= 0; --k) {
        const int t = k / static_cast<int>(std::size(sizes));
        const int r = k % static_cast<int>(std::size(sizes)) + 1;
        const Bytes& want = contents[static_cast<std::size_t>(k)];
        ASSERT_EQ(image.readSector(t, t / 2, t % 2, r, 2, out.data(), 65535), static_cast<std::int32_t>(want.size())) << k;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << "track " << t << " R " << r;
    }
    image.setSectorRange(5, 7);
    // These are positions in contents, seven to a track: index 11 is 11 / 7 = 1, the track, and 11
    // % 7 + 1 = 5, the R.
    const std::size_t runSectors[] = {4, 5, 6, 11};  // track 0 R 5, 6, 7, then track 1 R 5
    out.assign(4 * 512, 0);
    // With N 2 the run takes only the first 512 bytes of each sector, however much data the sector
    // has, and then goes on to the next R.
    ASSERT_EQ(image.readSectors(0, 0, 0, 5, 2, out.data(), 4 * 512), 4 * 512);
    for (int i = 0; i < 4; ++i) {
        const Bytes& want = contents[runSectors[i]];
        EXPECT_TRUE(std::equal(out.begin() + 512 * i, out.begin() + 512 * (i + 1), want.begin())) << "chunk " << i;
    }
}

TEST_F(TrackTest, DataCutByTheEndOfTheFileKeepsTheDestination) {
    Disk disk;
    disk.tracks[0].sectors = {sector(1, 2, patternBytes(65535, 1)), sector(2, 2, patternBytes(65535, 2))};
    const Bytes full = buildDisk(disk);
    const std::size_t cut = full.size() - 30000;  // inside the second sector's data
    file = std::make_unique<ImageFile>(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
    ASSERT_TRUE(openImage(image, file->name()));
    ASSERT_TRUE(image.selectDisk(0));
    std::vector<std::uint8_t> out(65535, 0xEE);
    EXPECT_EQ(image.readSector(0, 0, 0, 2, 2, out.data(), 65535), 65535) << "a short data read is not tested";
    // 65535 - 30000 = 35535 bytes of the sector are still in the file. They must arrive, and the
    // buffer behind them must keep its filler although the result states the full size.
    const std::size_t delivered = 65535 - 30000;
    const Bytes want = patternBytes(65535, 2);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(delivered), want.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(delivered), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

// The reader against a walk made again for every call (reader_model.h), on chains that tracks
// share, enter part-way or start inside another sector's data, with counts that stop some walks
// and not others, counts 0 and 0xFFFF, duplicate IDs and cut ends.
namespace {

// Compares every listing of every track of the first disks, and reads of every ID listed (on its
// own track and on the next one) and of one ID that no header holds.
void expectReaderIsModel(const Bytes& bytes, const std::string& what, bool throughPipe = false) {
    SCOPED_TRACE(what);
    D88Image image;
    ASSERT_TRUE(throughPipe ? openThroughPipe(image, bytes) : image.openBytes(bytes.data(), bytes.size()));
    ReaderModel model(bytes.data(), bytes.size());
    ASSERT_EQ(image.diskCount(), model.diskCount());
    image.setSectorRange(1, 4);
    model.setSectorRange(1, 4);
    for (std::int32_t d = 0; d < std::min(image.diskCount(), 3); ++d) {
        ASSERT_TRUE(image.selectDisk(d));
        model.selectDisk(d);
        for (std::int32_t track = -1; track <= D88Image::trackCount; ++track) {
            std::vector<SectorInfo> listed(600);
            listed.resize(static_cast<std::size_t>(image.listSectors(track, listed.data(), 600)));
            const std::vector<SectorInfo> expected = model.listSectors(track, 600);
            ASSERT_EQ(listed.size(), expected.size()) << "track " << track;
            for (std::size_t i = 0; i < listed.size(); ++i) {
                ASSERT_EQ(std::memcmp(&listed[i], &expected[i], 4), 0) << "track " << track << " sector " << i;
                ASSERT_EQ(listed[i].dataSize, expected[i].dataSize) << "track " << track << " sector " << i;
                ASSERT_EQ(listed[i].count, expected[i].count) << "track " << track << " sector " << i;
                ASSERT_EQ(listed[i].density, expected[i].density) << "track " << track << " sector " << i;
                ASSERT_EQ(listed[i].deleted, expected[i].deleted) << "track " << track << " sector " << i;
                ASSERT_EQ(listed[i].status, expected[i].status) << "track " << track << " sector " << i;
            }
            for (std::int32_t length : {0, 7, 12, 4 * 600}) {
                std::vector<std::uint8_t> ids(static_cast<std::size_t>(length));
                ids.resize(static_cast<std::size_t>(image.listSectorIds(track, ids.data(), length)));
                ASSERT_EQ(ids, model.listSectorIds(track, length)) << "track " << track << " length " << length;
            }
            listed.push_back({0x77, 0x77, 0x77, 0x77, 0, 0, 0, 0, 0});
            for (const SectorInfo& s : listed) {
                for (std::int32_t on : {track, track + 1}) {
                    for (std::int32_t maxLength : {0, 5, 512}) {
                        Bytes got(512, 0xEE), want(512, 0xEE);
                        ASSERT_EQ(image.readSector(on, s.c, s.h, s.r, s.n, got.data(), maxLength),
                                  model.readSector(on, s.c, s.h, s.r, s.n, want.data(), maxLength))
                            << "track " << on << " R " << int{s.r};
                        ASSERT_EQ(got, want) << "track " << on << " R " << int{s.r};
                    }
                    Bytes got(3000, 0xEE), want(3000, 0xEE);
                    ASSERT_EQ(image.readSectors(on, s.c, s.h, s.r, 0, got.data(), 3000),
                              model.readSectors(on, s.c, s.h, s.r, 0, want.data(), 3000))
                        << "run from track " << on << " R " << int{s.r};
                    ASSERT_EQ(got, want);
                }
            }
        }
    }
}

// Every track's walk starts inside the data of its cover, a header of one chain, at a few headers
// of its own that lead on to the next cover; the covers and the chain's end hold IDs that those
// headers hold too. So the spans of an ID nest, hundreds deep, and the span a lookup finds last
// before its walk's first is often one whose tree has ended inside the trees of others.
Disk coveredTracks() {
    Disk disk;
    std::vector<Sector>& chain = disk.tracks[0].sectors;
    std::uint32_t position = 0x2B0;
    for (int t = 0; t < D88Image::trackCount; ++t) {
        Sector cover;
        cover.r = t % 3 == 2 ? 3 : 1;
        cover.n = 0;
        cover.count = 0xFFFF;
        for (int j = 0, own = 1 + t % 4; j < own; ++j) {
            const auto r = static_cast<std::uint8_t>((t + j) % 3 == 1 ? 2 : 1);
            const Bytes header{0, 0, r, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0,
                               static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(j), 0x0E, 0x0D};
            cover.data.insert(cover.data.end(), header.begin(), header.end());
        }
        // Now and then a track starts at its cover.
        disk.trackOffsets[t] = position + (t % 5 == 4 ? 0 : 16);
        position += 16 + static_cast<std::uint32_t>(cover.data.size());
        chain.push_back(cover);
    }
    for (const std::uint8_t r : {1, 2, 1, 4}) {
        Sector last;
        last.r = r;
        last.n = 0;
        last.count = 0xFFFF;
        last.data = patternBytes(8, r);
        chain.push_back(last);
    }
    return disk;
}

// Tracks 0 and 31 start at a header whose data holds a chain of 600 headers of two IDs by turns,
// on which tracks 1 to 30 start, and leads on where that chain does, to a last header of the
// first ID. So between the last header's span and track 0's first come the 300 spans of each ID
// on the other branch, all of whose trees have ended before track 0's walk begins; and the IDs
// of track 30 are read on track 31, whose walk has only the first.
Disk branchAfterTheOther() {
    Disk disk;
    Sector cover;
    cover.r = 2;  // between the two, so that its span is next to the second's in the lookups' order
    cover.n = 0;
    cover.count = 0xFFFF;
    for (int j = 0; j < 600; ++j) {
        const Bytes header{0, 0, static_cast<std::uint8_t>(j % 2 == 0 ? 1 : 3), 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0,
                           static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(j >> 8)};
        cover.data.insert(cover.data.end(), header.begin(), header.end());
        if (j % 20 == 7) disk.trackOffsets[1 + j / 20] = 0x2B0 + 16 + 18 * static_cast<std::uint32_t>(j);
    }
    Sector last;
    last.r = 1;
    last.n = 0;
    last.count = 0xFFFF;
    last.data = patternBytes(8, 1);
    disk.tracks[0].sectors = {cover, last};
    disk.trackOffsets[31] = 0x2B0;
    return disk;
}

}  // namespace

TEST(IndexedReader, CraftedChainsReadAsAWalkForEveryCall) {
    std::vector<ChainHeader> plain, stopping, zeros, fullCounts, repeating, runs;
    for (int j = 0; j < 40; ++j) {
        const auto r = static_cast<std::uint8_t>(j + 1);
        const auto size = static_cast<std::uint16_t>(j % 3 == 0 ? 0 : 8 * j);
        plain.push_back({r, 40, size});
        // Header j stops the walk from header j - count + 1 only.
        stopping.push_back({r, static_cast<std::uint16_t>(j % 7 + 1), size});
        zeros.push_back({r, static_cast<std::uint16_t>(j % 9 == 4 ? 0 : 0xFFFF), size});
        fullCounts.push_back({r, 0xFFFF, size});
        repeating.push_back({static_cast<std::uint8_t>(j % 5 + 1), static_cast<std::uint16_t>(j % 11 == 10 ? 3 : 0xFFFF), size});
        // Eight headers of one ID in a row, which the reader keeps as one span.
        runs.push_back({static_cast<std::uint8_t>(j / 8 + 1), static_cast<std::uint16_t>(j % 7 + 1), size});
    }
    std::vector<int> oneStart(D88Image::trackCount, 0), eachFurther(D88Image::trackCount), everyOther(D88Image::trackCount);
    for (int t = 0; t < D88Image::trackCount; ++t) {
        eachFurther[static_cast<std::size_t>(t)] = t % 40;
        everyOther[static_cast<std::size_t>(t)] = t % 2 == 0 ? -1 : (t * 7) % 40;
    }
    // Track 1 starts inside header 2's data, at a header made up there that leads on into the chain at header 4.
    Disk inData = chainDisk(plain, eachFurther);
    Bytes& data = inData.tracks[0].sectors[2].data;
    const std::uint16_t toHeader4 = static_cast<std::uint16_t>(16 + plain[3].dataSize);
    data = concat({Bytes{0, 0, 0x55, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(toHeader4),
                         static_cast<std::uint8_t>(toHeader4 >> 8)},
                   Bytes(data.size() - 16, 0x55)});
    inData.trackOffsets[1] = 0x2B0 + 16 + plain[0].dataSize + 16 + plain[1].dataSize + 16;
    const Bytes cut = buildDisk(chainDisk(fullCounts, eachFurther));
    Disk loop = chainDisk(stopping, eachFurther);
    loop.diskSize = 0;

    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"every track on one chain", buildDisk(chainDisk(plain, oneStart))},
        {"each track one header further on", buildDisk(chainDisk(plain, eachFurther))},
        {"counts that stop some walks and not others", buildDisk(chainDisk(stopping, eachFurther))},
        {"counts of 0 inside a shared chain", buildDisk(chainDisk(zeros, everyOther))},
        {"counts 0xFFFF", buildDisk(chainDisk(fullCounts, everyOther))},
        {"duplicate IDs on a shared chain", buildDisk(chainDisk(repeating, eachFurther))},
        {"runs of one ID, entered and ended inside", buildDisk(chainDisk(runs, eachFurther))},
        {"runs of one ID, some tracks absent", buildDisk(chainDisk(runs, everyOther))},
        {"a track that starts inside a sector's data", buildDisk(inData)},
        {"spans of one ID nested hundreds deep", buildDisk(coveredTracks())},
        {"a walk that joins another after hundreds of its IDs", buildDisk(branchAfterTheOther())},
        {"a chain cut by the end of the image", Bytes(cut.begin(), cut.end() - 300)},
        {"64 copies of a disk", buildDisk(loop)},
    };
    for (const auto& c : cases) expectReaderIsModel(c.bytes, c.what);
}

// Every tenth image through a pipe, which the reader reads only as far as it looks.
TEST(IndexedReader, RandomImagesReadAsAWalkForEveryCall) {
    // The seed is fixed, so each run builds the same 300 images and the number in a failure
    // message is enough to find the image again.
    Lcg random{2024};
    for (int i = 0; i < 300; ++i) {
        std::vector<Disk> disks;
        for (std::uint32_t d = 0, count = 1 + random.below(2); d < count; ++d) {
            Disk disk;
            for (std::uint32_t j = 0, sectors = 1 + random.below(60); j < sectors; ++j) {
                Sector s;
                s.c = static_cast<std::uint8_t>(random.below(2));
                s.h = static_cast<std::uint8_t>(random.below(2));
                // Few values for each part of the ID make duplicates common within a chain of up
                // to 60 sectors. R reaches 5, one past the range that the comparison sets.
                s.r = static_cast<std::uint8_t>(1 + random.below(5));
                s.n = static_cast<std::uint8_t>(random.below(2));
                const std::uint16_t counts[] = {0, 1, 2, 3, 5, 8, 0xFFFF};
                s.count = counts[random.below(7)];
                s.data = Bytes(random.below(4) == 0 ? 0 : random.below(40), 0);
                // Two bytes in three are below 6, like the fields of a real header, so a track
                // that starts inside data often finds an ID, a count and a size that lead on to
                // further headers.
                for (std::uint8_t& b : s.data) b = static_cast<std::uint8_t>(random.below(3) == 0 ? random.below(256) : random.below(6));
                disk.tracks[0].sectors.push_back(s);
            }
            // The position of each header in the chain, each one 16 bytes and its data after the
            // last. The final entry is where the next header would be, which is the end of the
            // disk.
            std::vector<std::uint32_t> headerOffsets{0x2B0};
            for (const Sector& s : disk.tracks[0].sectors) headerOffsets.push_back(headerOffsets.back() + 16 + static_cast<std::uint32_t>(s.data.size()));
            const std::uint32_t size = headerOffsets.back();
            // Track 0 is left to the builder, since it holds the chain that the others point into.
            for (int t = 1; t < D88Image::trackCount; ++t) {
                // Mostly on a header of the chain, else anywhere in it; now and then absent, or at or past the disk's end.
                const std::uint32_t kind = random.below(10);
                if (kind == 0) continue;
                // Kind 1 gives the disk's end or one byte past it, the two sides of the offset
                // check. Kinds 2 and 3 give any byte of the chain, and 4 to 9 a header or the end
                // of the chain.
                disk.trackOffsets[t] = kind == 1   ? size + random.below(2)
                                       : kind < 4 ? 0x2B0 + random.below(size - 0x2B0)
                                                  : headerOffsets[random.below(static_cast<std::uint32_t>(headerOffsets.size()))];
            }
            disks.push_back(disk);
        }
        Bytes bytes = buildImage(disks);
        // One image in four is cut at a random length, which may be 0 and may fall inside a disk
        // header, a sector header or data.
        if (random.below(4) == 0) bytes.resize(random.below(static_cast<std::uint32_t>(bytes.size())));
        expectReaderIsModel(bytes, "random image " + std::to_string(i), i % 10 == 0);
    }
}
