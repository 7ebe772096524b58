// What the page's worker calls: the reader, the extraction flow, d88info's report and the
// splitter, over the bytes of the file the user opened. Every call takes its input whole and
// hands back plain JavaScript objects; bytes go out as Uint8Array, the splitter's text as
// UTF-16 code units (Uint16Array), as the programs hold it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d88_image.h"
#include "extract.h"
#include "info.h"
#include "kvz_cutter.h"
#include "layouts.h"
#include "picture.h"
#include "text_output.h"

using emscripten::val;

namespace {

val bytesValue(const void* data, std::size_t size) {
    return val::global("Uint8Array").new_(
        emscripten::typed_memory_view(size, static_cast<const std::uint8_t*>(data)));
}

val bytesValue(const std::string& bytes) { return bytesValue(bytes.data(), bytes.size()); }

val textValue(std::u16string_view text) {
    return val::global("Uint16Array").new_(
        emscripten::typed_memory_view(text.size(), reinterpret_cast<const std::uint16_t*>(text.data())));
}

// The page sends text as the bytes of its UTF-16 code units, little-endian.
std::u16string textFrom(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

const std::uint8_t* dataOf(const std::string& bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

const Layout& layoutNamed(const std::string& name) { return name == "ts" ? tsLayout : lsnLayout; }

// ---- D88 images ----

// What d88info finds on each disk, without its report: that can be long, and is made on request.
val inspectImage(const std::string& bytes, val progress) {
    d88::D88Image image;
    image.openBytes(dataOf(bytes), bytes.size());
    val disks = val::array();
    for (std::int32_t index = 0; index < image.diskCount(); ++index) {
        progress(index, image.diskCount());
        const DiskInfo info = inspectDisk(image, index);
        val disk = val::object();
        disk.set("index", index);
        disk.set("readable", info.readable);
        disk.set("name", bytesValue(info.name));
        const LayoutFiles* guess = info.guess();
        disk.set("layout", guess != nullptr ? val(std::string(guess->known->name)) : val::null());
        disk.set("files", guess != nullptr ? guess->files : 0);
        disks.call<void>("push", disk);
    }
    return disks;
}

// d88info's report on one disk and its picture, titled with the image's name.
val diskReport(const std::string& bytes, std::int32_t index, const std::string& imageName) {
    d88::D88Image image;
    image.openBytes(dataOf(bytes), bytes.size());
    const DiskInfo info = inspectDisk(image, index);
    val report = val::object();
    report.set("text", bytesValue(diskText(info)));
    report.set("picture", bytesValue(diskPicture(info, imageName)));
    return report;
}

// One run of the extraction flow over the whole image, as the program makes it, with the files
// kept in memory under the disk they come from. Files past keepLimit bytes in all are listed but
// not kept, so that an image whose directories point at the same sectors again and again cannot
// take the page's memory.
class ImageExtraction {
public:
    ImageExtraction(const Layout& layout, std::uint32_t keepLimit)
        : layout_(layout),
          keepLimit_(keepLimit),
          directory_(static_cast<std::size_t>(layout.directoryBufferSize)),
          file_(static_cast<std::size_t>(layout.fileBufferSize)),
          name_(static_cast<std::size_t>(layout.nameBufferSize())) {}

    val run(const std::string& bytes, val progress) {
        image_.openBytes(dataOf(bytes), bytes.size());
        val disks = val::array();
        const std::int32_t count = image_.diskCount();
        for (std::int32_t disk = 0; disk < count; ++disk) {
            progress(disk, count);
            disks.call<void>("push", extractDisk(disk));
        }
        return disks;
    }

private:
    val extractDisk(std::int32_t disk) {
        listing_.clear();
        notes_.clear();
        files_ = val::array();
        image_.selectDisk(disk);
        image_.setSectorRange(layout_.directoryRange.first, layout_.directoryRange.last);
        std::fill(directory_.begin(), directory_.end(), 0);
        image_.readSectors(layout_.directoryTrack, layout_.directoryTrack / 2, layout_.directoryTrack % 2,
                           layout_.directorySector, layout_.directorySizeCode, directory_.data(),
                           layout_.directoryBytes);
        image_.setSectorRange(layout_.fileRange.first, layout_.fileRange.last);
        for (std::int32_t slot = layout_.firstSlot; slot < layout_.slotCount(); ++slot) {
            const std::uint8_t* entry = directory_.data() + 16 * slot;
            if (entry[0] == 0xFF) break;
            if (layout_.skipsF9Slots && entry[0] == 0xF9) continue;
            buildName(layout_, entry, name_.data());
            const FileStart start = layout_.decodeStart(entry);
            listing_ += listingLine(layout_, name_.data(), start);
            extractFile(start, disk, slot);
        }
        val result = val::object();
        result.set("index", disk);
        result.set("listing", bytesValue(listing_));
        result.set("notes", bytesValue(notes_));
        result.set("files", files_);
        return result;
    }

    void extractFile(const FileStart& start, std::int32_t disk, std::int32_t slot) {
        const char* program = layout_.programName;
        const char* name = name_.data();
        std::memset(file_.data(), 0, static_cast<std::size_t>(start.size));
        const std::int32_t got = image_.readSectors(start.track, start.track / 2, start.track % 2,
                                                    start.sector, 2, file_.data(), start.size);
        if (got == 0) return;
        const std::string fileName = outputFileName(name);
        if (fileName.empty()) {
            notes_ += formatText("%s: \"%s\" not written: not a usable file name (disk %d, slot %d)\r\n",
                                 program, name, disk, slot);
            return;
        }
        if (got < start.size) {
            notes_ += formatText("%s: \"%s\": only %d of %d bytes could be read; the rest is zero bytes\r\n",
                                 program, fileName.c_str(), got, start.size);
        }
        const auto size = static_cast<std::uint32_t>(start.size);
        const bool kept = size <= keepLimit_ - kept_;
        if (kept) kept_ += size;
        val file = val::object();
        file.set("slot", slot);
        file.set("name", bytesValue(fileName));
        file.set("size", start.size);
        file.set("data", kept ? bytesValue(file_.data(), size) : val::null());
        files_.call<void>("push", file);
    }

    const Layout& layout_;
    const std::uint32_t keepLimit_;
    std::uint32_t kept_ = 0;
    d88::D88Image image_;
    std::vector<std::uint8_t> directory_;
    std::vector<std::uint8_t> file_;
    std::vector<char> name_;
    std::string listing_;
    std::string notes_;
    val files_ = val::array();
};

val extractImage(const std::string& bytes, const std::string& layoutName, std::uint32_t keepLimit,
                 val progress) {
    ImageExtraction extraction(layoutNamed(layoutName), keepLimit);
    return extraction.run(bytes, progress);
}

// ---- KVZ containers ----

constexpr std::u16string_view failureLine = u"何かエラーがおきました・・";
constexpr std::u16string_view notAContainer = u"KVZファイルではないと思います。";
constexpr std::u16string_view nothingToCut = u"このKVZファイルは切り出し不要です。";

// The run of KVZ_Cutter on a container that lies beside its pieces: the report lines, and the
// pieces that it writes. The Target line names the file alone, as the page knows no path.
class ContainerCut {
public:
    val run(const std::string& bytes, const std::u16string& fileName, const std::u16string& givenName,
            bool keepSmall, bool forcePattern2, val progress) {
        try {
            cut(bytes, fileName, givenName, keepSmall, forcePattern2, progress);
        } catch (const kvz::RunFailure&) {
            lines_.call<void>("push", textValue(failureLine));
        }
        val result = val::object();
        result.set("lines", lines_);
        result.set("pieces", pieces_);
        return result;
    }

private:
    void line(std::u16string_view text) { lines_.call<void>("push", textValue(text)); }

    void refuse(kvz::Refusal refusal) {
        for (const std::u16string_view text : kvz::refusalLines(refusal)) line(text);
    }

    void cut(const std::string& bytes, const std::u16string& fileName, const std::u16string& givenName,
             bool keepSmall, bool forcePattern2, val progress) {
        if (givenName.size() > kvz::maxBaseNameLength) return refuse(kvz::Refusal::givenNameTooLong);
        const std::u16string baseName = givenName.empty() ? kvz::defaultBaseName(fileName) : givenName;
        if (baseName.size() > kvz::maxBaseNameLength) return refuse(kvz::Refusal::defaultNameTooLong);
        line(u"Target:" + fileName);
        // An empty input cannot be read into a container image: the program's failure.
        if (bytes.empty()) kvz::fail();

        const std::span<const std::uint8_t> image(dataOf(bytes), bytes.size());
        const kvz::PieceTable table = kvz::findPieces(image, forcePattern2);
        if (table.empty()) return line(notAContainer);
        if (table.size() == 1 && table.front() == 1) return line(nothingToCut);
        const std::string count = std::to_string(table.size());
        line(u"FindFileCount:" + std::u16string(count.begin(), count.end()));
        for (std::size_t number = 1; number <= table.size(); ++number) {
            if (number % 256 == 1) progress(static_cast<double>(number - 1), static_cast<double>(table.size()));
            const std::int32_t start = table[number - 1];
            const bool last = number == table.size();
            // The last piece runs through the final byte, one more than its size says.
            const std::int32_t pieceSize =
                last ? static_cast<std::int32_t>(bytes.size()) - start : table[number] - start;
            const std::u16string name = kvz::pieceFileName(baseName, number);
            const bool written = pieceSize > kvz::smallPieceLimit || keepSmall;
            line(kvz::reportLine(written, name, start, pieceSize));
            if (!written) continue;
            val piece = val::object();
            piece.set("name", textValue(name));
            piece.set("data", bytesValue(image.data() + start - 1, static_cast<std::size_t>(pieceSize) + (last ? 1 : 0)));
            pieces_.call<void>("push", piece);
        }
    }

    val lines_ = val::array();
    val pieces_ = val::array();
};

val splitContainer(const std::string& bytes, const std::string& fileName, const std::string& givenName,
                   bool keepSmall, bool forcePattern2, val progress) {
    ContainerCut cut;
    return cut.run(bytes, textFrom(fileName), textFrom(givenName), keepSmall, forcePattern2, progress);
}

}  // namespace

EMSCRIPTEN_BINDINGS(d88tools) {
    emscripten::function("inspectImage", &inspectImage);
    emscripten::function("diskReport", &diskReport);
    emscripten::function("extractImage", &extractImage);
    emscripten::function("splitContainer", &splitContainer);
}
