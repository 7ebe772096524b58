// d88extract's way with a disk on arbitrary bytes as its image, in memory: the file system its
// report says fits, then the flow of that layout (with buffers that serve both layouts) or the
// file system's volume. What the flow hands over, or the volume reads, must be what the report
// lists for it: the same entries, in the same order, each with the bytes the report says its read
// gives; a disk that fits no file system is not read. The name rule holds on every entry's name
// and on the image's first bytes as a name of any bytes: a plain file name, each byte the name's.
// d88extract's report finds no anomaly, and the content hash only for --json: the first byte (of
// the first disk's name) picks, by its low bit, whether the hash is found, and by the next,
// whether the anomalies are found too, as d88info finds them, so that every way is explored.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "extract.h"
#include "fuzz_support.h"
#include "info.h"
#include "layout_guess.h"
#include "name_checks.h"

namespace {

constexpr std::int32_t exploredDisks = 2;

d88::D88Image image;
std::vector<std::uint8_t> directoryBuffer(std::max(lsnLayout.directoryBufferSize, tsLayout.directoryBufferSize));
std::vector<std::uint8_t> fileBuffer(std::max(lsnLayout.fileBufferSize, tsLayout.fileBufferSize));
std::vector<char> nameBuffer(std::max(lsnLayout.nameBufferSize(), tsLayout.nameBufferSize()));

struct Handed {
    std::int32_t slot;
    std::string name;
    std::int32_t bytesRead;
    bool operator==(const Handed&) const = default;
};

// Keeps what the flow hands over; writes nothing.
class Recorder : public Sink, public Report {
public:
    std::vector<Handed> handed;
    void listing(std::string_view) override {}
    void note(const std::string&) override {}
    FileOutcome store(const EntryFile& file) override {
        for (const NameRule rule : {NameRule::posix, NameRule::windows}) {
            fuzz::checkNameRule(file.name, rule, NameEncoding::shiftJis);
        }
        handed.push_back({file.slot, std::string(file.name), file.bytesRead});
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::string_view name(bytes, std::find(bytes, bytes + std::min(size, fuzz::longestName), '\0') - bytes);
    for (const NameRule rule : {NameRule::posix, NameRule::windows}) {
        for (const NameEncoding encoding : {NameEncoding::shiftJis, NameEncoding::utf8, NameEncoding::singleByte}) {
            fuzz::checkNameRule(name, rule, encoding);
        }
    }
    fuzz::check(image.openBytes(data, size), "any bytes open");
    const ExtractorStorage storage{image, directoryBuffer.data(), fileBuffer.data(), nameBuffer.data()};
    const std::int32_t disks = std::min(image.diskCount(), exploredDisks);
    const std::uint8_t pick = size > 0 ? data[0] : 0;
    const Findings findings{.anomalies = (pick & 2) != 0, .contentHash = (pick & 1) != 0, .layouts = true};
    for (std::int32_t disk = 0; disk < disks; ++disk) {
        const DiskInfo info = inspectDisk(image, disk, {}, findings);
        const filesys::FileSystem* system = fittingLayout(info);
        const LayoutFiles* guess = info.guess();
        if (system == nullptr) continue;
        if (const Layout* layout = system->extractor != nullptr ? extractorLayout(system->extractor) : nullptr) {
            Recorder recorder;
            extractDisk(*layout, storage, disk, recorder, recorder);
            std::vector<Handed> listed;
            for (const FileEntry& entry : guess->entries) {
                listed.push_back({entry.entry.slot, entry.entry.name, static_cast<std::int32_t>(entry.bytesRead)});
            }
            fuzz::check(recorder.handed == listed, "the flow reads what the report lists");
            continue;
        }
        // A file system's volume, as d88extract reads it: each read as the report found it.
        DiskSectors sectors(image, disk, info.byCylinder);
        const filesys::Recognition recognition = system->recognise(sectors, {});
        fuzz::check(recognition.volume != nullptr, "a file system that fits once fits again");
        const std::vector<filesys::Entry> entries = recognition.volume->list();
        fuzz::check(entries.size() == guess->entries.size(), "a volume lists what the report lists");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].directory) continue;
            const filesys::FileRead read = recognition.volume->read(entries[i]);
            fuzz::check(read.bytesRead == guess->entries[i].bytesRead && read.state == guess->entries[i].state,
                        "a read gives what the report found");
            fuzz::check(read.bytes.empty() || static_cast<std::int64_t>(read.bytes.size()) == entries[i].size,
                        "a read gives the entry's length");
        }
    }
    image.close();
    return 0;
}
