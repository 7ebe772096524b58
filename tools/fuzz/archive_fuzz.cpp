// d88extract's way with a disk on arbitrary bytes as its image, in memory: the layout its report
// says fits, then the flow in that layout, with buffers that serve both layouts. What the flow
// hands over must be what the report lists for that layout: the same entries, in the same order,
// each with the bytes the report says its read gives; a disk that fits no layout is not read, and is
// one from which neither extractor's flow takes a file. The name rule holds on every entry's name
// and on the image's first bytes as a name of any bytes: a plain file name, each byte the name's.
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
};

// What a run of the flow handed over, kept from one run to the next for its room.
std::vector<Handed> handed;

// Keeps what the flow hands over in handed, emptied first; writes nothing.
class Recorder : public Sink, public Report {
public:
    Recorder() { handed.clear(); }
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
    for (std::int32_t disk = 0; disk < disks; ++disk) {
        const DiskInfo info = inspectDisk(image, disk);
        const KnownLayout* known = fittingLayout(info);
        const LayoutFiles* guess = info.guess();
        if (known == nullptr) {
            for (const KnownLayout& each : knownLayouts) {
                Recorder recorder;
                extractDisk(*each.layout, storage, disk, recorder, recorder);
                fuzz::check(std::none_of(handed.begin(), handed.end(),
                                         [](const Handed& file) { return file.bytesRead > 0; }),
                            "a disk that an extractor takes a file from fits a layout");
            }
            continue;
        }
        Recorder recorder;
        extractDisk(*known->layout, storage, disk, recorder, recorder);
        fuzz::check(std::equal(handed.begin(), handed.end(), guess->entries.begin(), guess->entries.end(),
                               [](const Handed& file, const FileEntry& entry) {
                                   return file.slot == entry.slot && file.name == entry.name &&
                                          file.bytesRead == entry.bytesRead;
                               }),
                    "the flow reads what the report lists");
    }
    image.close();
    return 0;
}
