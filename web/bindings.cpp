// What the page's worker calls: the reader, the extraction flow, d88info's report and the
// splitter, over the bytes of the file the user opened. Every call takes its input whole and
// hands back plain JavaScript objects; bytes go out as Uint8Array, the splitter's text as
// UTF-16 code units (Uint16Array), as the programs hold it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d88_image.h"
#include "extract.h"
#include "info.h"
#include "kvz_cutter.h"
#include "layouts.h"
#include "memory_sink.h"
#include "picture.h"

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
        disk.set("guess", bytesValue(guessText(info)));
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

// Collects the flow's text: the listing and the notes, as the program prints them.
class TextReport : public Report {
public:
    void listing(std::string_view line) override { listingText += line; }
    void note(const std::string& line) override { notesText += line; }
    std::string listingText;
    std::string notesText;
};

// The files of the run as its directory would hold them, to say what the program says (a name
// changed, a file of another disk replaced), and beside it each disk's own files, so that the page
// can hand them out a folder a disk. The whole run's sink is handed no bytes: it only names.
class DiskFilesSink : public Sink {
public:
    FileOutcome store(const EntryFile& file) override {
        EntryFile named = file;
        named.bytes = {};
        const FileOutcome stored = run.store(named);
        if (stored.outcome == Outcome::written) disk.store(file);
        return stored;
    }
    // The files of the disk just extracted; the next disk starts empty.
    MemorySink takeDisk() { return std::exchange(disk, MemorySink()); }

private:
    MemorySink run;
    MemorySink disk;
};

// The extraction flow over the whole image, as the program runs it with one argument, disk after
// disk. Past keepLimit bytes in all, files are listed but their bytes not handed over, so that an
// image whose directories point at the same sectors again and again cannot take the page's
// memory.
val extractFiles(const std::string& bytes, const std::string& layoutName, std::uint32_t keepLimit, val progress) {
    const Layout& layout = layoutNamed(layoutName);
    d88::D88Image image;
    image.openBytes(dataOf(bytes), bytes.size());
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(layout.directoryBufferSize));
    std::vector<std::uint8_t> file(static_cast<std::size_t>(layout.fileBufferSize));
    std::vector<char> name(static_cast<std::size_t>(layout.nameBufferSize()));
    const ExtractorStorage storage{image, directory.data(), file.data(), name.data()};
    DiskFilesSink sink;
    TextReport report;
    reportDiskLimit(layout, image, report);  // said before the first disk's lines, as the program does
    std::uint32_t kept = 0;
    val disks = val::array();
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        progress(disk, image.diskCount());
        extractDisk(layout, storage, disk, sink, report);
        val files = val::array();
        const MemorySink diskFiles = sink.takeDisk();
        for (const MemorySink::File& written : diskFiles.files()) {
            const auto size = static_cast<std::uint32_t>(written.bytes.size());
            const bool keep = size <= keepLimit - kept;
            if (keep) kept += size;
            val entry = val::object();
            entry.set("name", bytesValue(written.fileName));
            entry.set("size", size);
            entry.set("data", keep ? bytesValue(written.bytes.data(), size) : val::null());
            files.call<void>("push", entry);
        }
        val result = val::object();
        result.set("index", disk);
        result.set("listing", bytesValue(std::exchange(report.listingText, {})));
        result.set("notes", bytesValue(std::exchange(report.notesText, {})));
        result.set("files", files);
        disks.call<void>("push", result);
    }
    return disks;
}

// ---- KVZ containers ----

// The run's lines for the page, with its progress told every so many lines.
class PageLines final : public kvz::LineSink {
public:
    explicit PageLines(val progress) : progress_(std::move(progress)) {}
    void writeLine(std::u16string_view text) override {
        lines.call<void>("push", textValue(text));
        if (++count_ % 256 == 0) progress_(count_, 0);
    }
    val lines = val::array();

private:
    val progress_;
    std::uint32_t count_ = 0;
};

// KVZ_Cutter's run on the container as it lies beside its pieces: the report lines, and the
// pieces that it writes. The Target line names the file alone, as the page knows no path.
val splitContainer(const std::string& bytes, const std::string& fileName, const std::string& givenName,
                   bool keepSmall, bool forcePattern2, val progress) {
    const kvz::ContainerBytes container(std::span(dataOf(bytes), bytes.size()));
    PageLines lines(std::move(progress));
    kvz::PiecesInMemory sink(container);
    kvz::cutNamedContainer(lines, container, sink, textFrom(fileName), textFrom(givenName), keepSmall, forcePattern2);
    val pieces = val::array();
    for (const kvz::PiecesInMemory::Piece& written : sink.pieces()) {
        val piece = val::object();
        piece.set("name", textValue(written.name));
        piece.set("data", bytesValue(written.bytes.data(), written.bytes.size()));
        pieces.call<void>("push", piece);
    }
    val result = val::object();
    result.set("lines", lines.lines);
    result.set("pieces", pieces);
    return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(d88tools) {
    emscripten::function("inspectImage", &inspectImage);
    emscripten::function("diskReport", &diskReport);
    emscripten::function("extractImage", &extractFiles);
    emscripten::function("splitContainer", &splitContainer);
}
