// What the page's worker calls: the reader, the extraction flow, d88info's report, d88conv's
// conversion and the splitter. A D88 image is read once into this module's memory and every later call on it is
// served from there; a KVZ container is never held whole: the splitter reads it through a
// JavaScript function, a window at a time, and its pieces come back as positions and sizes.
// Bytes go out as Uint8Array, the splitter's text as UTF-16 code units (Uint16Array), as the
// programs hold it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d88_image.h"
#include "escaped_text.h"
#include "extract.h"
#include "info.h"
#include "kvz_cutter.h"
#include "file_system.h"
#include "formats.h"
#include "layouts.h"
#include "memory_sink.h"
#include "names.h"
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

// ---- D88 images ----

// A Shift_JIS character as the browser decodes it (the worker's decodeShiftJis), so that the
// report shows names as d88info shows them in UTF-8; nothing when it does not decode.
std::optional<std::string> decodeShiftJis(std::string_view character) {
    const val text = val::global("decodeShiftJis")(bytesValue(character.data(), character.size()));
    if (text.isNull()) return std::nullopt;
    return text.as<std::string>();
}

// The image the user opened last, as the worker wrote it into the buffer.
struct OpenImage {
    std::vector<std::uint8_t> bytes;
    d88::D88Image image;
    ImagePlaces places;  // of its headers, for its disks' reports
};

std::unique_ptr<OpenImage> opened;

// A buffer of size bytes for the next image, which the worker fills and then opens with
// openImage; null when this module's memory cannot hold it.
val imageBuffer(double size) {
    opened.reset();
    try {
        auto made = std::make_unique<OpenImage>();
        made->bytes.resize(static_cast<std::size_t>(size));
        opened = std::move(made);
    } catch (const std::bad_alloc&) {
        return val::null();
    }
    return val(emscripten::typed_memory_view(opened->bytes.size(), opened->bytes.data()));
}

// The image in the buffer, for every call after it.
void openImage() {
    if (!opened) throw std::logic_error("no image buffer");
    opened->image.openBytes(opened->bytes.data(), opened->bytes.size());
    opened->places = ImagePlaces();
}

d88::D88Image& openedImage() {
    if (!opened) throw std::logic_error("no image is open");
    return opened->image;
}

// What d88info finds on each disk of the open image, without its report: that can be long, and
// is made on request. The verdict is its guess; diskReport is the whole report.
val inspectImage(val progress) {
    d88::D88Image& image = openedImage();
    val disks = val::array();
    for (std::int32_t index = 0; index < image.diskCount(); ++index) {
        progress(index, image.diskCount());
        const DiskInfo info = inspectDisk(image, index);
        val disk = val::object();
        disk.set("index", index);
        disk.set("readable", info.readable);
        disk.set("name", bytesValue(info.name));
        const LayoutFiles* guess = info.guess();
        disk.set("layout", guess != nullptr ? val(std::string(guess->system->name)) : val::null());
        disk.set("guess", bytesValue(guessText(info)));
        // Every file system of the table, for the disk's own choice, those that fit it marked.
        val systems = val::array();
        for (const filesys::FileSystem& system : filesys::fileSystems()) {
            val row = val::object();
            row.set("name", std::string(system.name));
            row.set("description", std::string(system.description));
            row.set("extractor", system.extractor != nullptr ? val(std::string(system.extractor)) : val::null());
            row.set("fits", std::any_of(info.layouts.begin(), info.layouts.end(),
                                        [&](const LayoutFiles& fit) { return fit.system == &system; }));
            systems.call<void>("push", row);
        }
        disk.set("systems", systems);
        disks.call<void>("push", disk);
    }
    return disks;
}

// d88info's report on one disk and its picture, titled with the image's name: as d88info
// reports the disk among the image's, its headers that earlier disks describe referred to there.
val diskReport(std::int32_t index, const std::string& imageName) {
    d88::D88Image& image = openedImage();
    const DiskInfo info = opened->places.inspect(image, index);
    val report = val::object();
    report.set("text", bytesValue(diskText(info, decodeShiftJis)));
    report.set("picture", bytesValue(diskPicture(info, imageName, decodeShiftJis)));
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

// "NAME~2.EXT": the number before the last dot, or at the end.
std::string numberedName(const std::string& fileName, int number) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t at = dot == std::string::npos || dot == 0 ? fileName.size() : dot;
    return fileName.substr(0, at) + "~" + std::to_string(number) + fileName.substr(at);
}

// One disk's folder of downloads. Names follow the Windows rule, so that they are safe on every
// system. An entry of the same name as an earlier one replaces its file, as the programs do; a
// name that only the rule or case makes the same as another's gets "~2" (or the next number free)
// so that no file is lost where names differing in case are one.
class Folder {
public:
    struct File {
        std::string entryName;  // with its folders' names before it, "/" after each
        std::string fileName;
        std::int32_t slot;
        std::vector<std::uint8_t> bytes;
    };

    // The index of the file the entry's bytes went to. An entry in a folder of its file system
    // goes under the folders' names, so that files of one name in two folders are both kept.
    std::size_t store(const EntryFile& entry) {
        std::string prefix, entryPath;
        for (const std::string& name : entry.folder) {
            prefix += plainFileName(name, NameRule::windows) + "/";
            entryPath += name + "/";
        }
        entryPath += entry.name;
        const std::string fileName = plainFileName(entry.name, NameRule::windows);
        for (int number = 1;; ++number) {
            const std::string candidate = prefix + (number == 1 ? fileName : numberedName(fileName, number));
            const auto [at, isNew] = byKey.try_emplace(windowsNameKey(candidate), files.size());
            if (isNew) files.push_back({entryPath, candidate, entry.slot, {}});
            File& file = files[at->second];
            if (file.entryName == entryPath) {
                file.slot = entry.slot;
                file.bytes.assign(entry.bytes.begin(), entry.bytes.end());
                return at->second;
            }
        }
    }

    std::vector<File> files;

private:
    std::map<std::string, std::size_t> byKey;  // index into files, by the name as Windows compares it
};

const char* notWrittenReason(const EntryFile& file, const FileOutcome& stored) {
    if (stored.outcome == Outcome::unusableName) return "noFileName";
    return file.start.size == 0 ? "empty" : "firstSectorMissing";
}

// The files of the run as the program's one directory would name them, to say what the program
// says (a name changed, a file of another disk replaced); beside it each disk's own folder and
// what became of each of its entries. The whole run's sink is handed no bytes: it only names.
class PageSink : public Sink {
public:
    FileOutcome store(const EntryFile& file) override {
        EntryFile named = file;
        named.bytes = {};
        const FileOutcome stored = run.store(named);
        val entry = val::object();
        entry.set("slot", file.slot);
        entry.set("name", bytesValue(file.name.data(), file.name.size()));
        if (!file.folder.empty()) {
            std::string folder;
            for (const std::string& name : file.folder) folder += name + "/";
            entry.set("folder", bytesValue(folder));
        }
        entry.set("size", file.start.size);
        entry.set("bytesRead", file.bytesRead);
        if (stored.outcome == Outcome::written) {
            entry.set("state", file.bytesRead < file.start.size ? "partial" : "whole");
            // The name the program writes it under, on the system the page is built for.
            entry.set("programName", bytesValue(stored.fileName));
            entry.set("file", static_cast<double>(folder.store(file)));
        } else {
            entry.set("state", "notWritten");
            entry.set("reason", notWrittenReason(file, stored));
        }
        entries.call<void>("push", entry);
        return stored;
    }

    // The disk just extracted: its entries and files, past keepLeft bytes listed but not kept;
    // the next disk starts empty.
    val takeDisk(std::uint32_t& keepLeft) {
        val disk = val::object();
        disk.set("entries", std::exchange(entries, val::array()));
        val files = val::array();
        std::vector<std::uint8_t> kept;
        for (const Folder::File& file : folder.files) {
            val made = val::object();
            made.set("name", bytesValue(file.fileName));
            made.set("renamed", file.fileName != file.entryName);
            made.set("slot", file.slot);
            made.set("size", static_cast<double>(file.bytes.size()));
            if (file.bytes.size() <= keepLeft) {
                keepLeft -= static_cast<std::uint32_t>(file.bytes.size());
                made.set("at", static_cast<double>(kept.size()));
                kept.insert(kept.end(), file.bytes.begin(), file.bytes.end());
            }
            files.call<void>("push", made);
        }
        disk.set("files", files);
        // One block for all the disk's kept files: the worker makes one Blob of it, and each
        // file is a slice.
        disk.set("data", bytesValue(kept.data(), kept.size()));
        folder = Folder();
        return disk;
    }

private:
    MemorySink run;
    Folder folder;
    val entries = val::array();
};

// The layout of our extractors' that the file system named is read in, or nullptr.
const Layout* layoutNamed(const std::string& name) {
    const filesys::FileSystem* system = filesys::findFileSystem(name);
    return system != nullptr && system->extractor != nullptr ? extractorLayout(system->extractor) : nullptr;
}

// Reads every file of the volume into the sink, as the flow hands a layout's files over.
void extractVolume(filesys::Volume& volume, std::int32_t disk, Sink& sink) {
    const std::vector<filesys::Entry> entries = volume.list();
    // A name a file of the folder holds already: the later one is kept under a number, as
    // d88extract writes it.
    const std::vector<std::string> names = filesys::fileNames(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const filesys::Entry& entry = entries[i];
        const auto number = static_cast<std::int32_t>(i + 1);
        if (entry.directory) continue;
        filesys::FileRead read = volume.read(entry);
        const auto size = static_cast<std::int32_t>(std::min<std::int64_t>(entry.size, INT32_MAX));
        read.bytes.resize(static_cast<std::size_t>(size));
        const EntryFile file{disk, number, names[i], {0, 0, size}, read.bytes,
                             static_cast<std::int32_t>(std::min<std::int64_t>(read.bytesRead, size)), entry.folder};
        sink.store(file);
    }
}

// What the open image is as a whole, by its headers: whether it is a D88 image at all (d88),
// its disks, and the programs' note when it is not one, as the program of the layout named
// writes it for an image of that file name (empty for a D88 image).
val imageHeaders(const std::string& layoutName, const std::string& fileName) {
    const Layout* layout = layoutNamed(layoutName);
    const ImageInfo info = inspectImageHeaders(openedImage());
    val headers = val::object();
    headers.set("d88", info.d88);
    headers.set("disks", info.disks);
    headers.set("note", bytesValue(notD88Note(layout != nullptr ? layout->programName : lsnLayout.programName,
                                              fileName, info)));
    return headers;
}

// The extraction flow over the open image, disk after disk, each disk in the layout
// named for it ("lsn", "ts", or anything else for a disk not read), as the program runs with one
// argument when every disk has its layout. Past keepLimit bytes in all, files are listed but
// their bytes not handed over, so that an image whose directories point at the same sectors
// again and again cannot take the page's memory.
val extractDisks(val layoutNames, std::uint32_t keepLimit, val progress) {
    d88::D88Image& image = openedImage();
    PageSink sink;
    TextReport report;
    bool limitSaid = false;
    std::uint32_t keepLeft = keepLimit;
    val disks = val::array();
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        progress(disk, image.diskCount());
        const std::string name = layoutNames[disk].isString() ? layoutNames[disk].as<std::string>() : "";
        const filesys::FileSystem* system = filesys::findFileSystem(name);
        bool read = system != nullptr;
        if (system != nullptr && system->extractor == nullptr) {
            // The disk's indexing of tracks, as its report finds it; its structure is enough.
            HeaderPlaces described;
            DiskSectors sectors(image, disk, inspectDisk(image, disk, described, structureOnly).byCylinder);
            const filesys::Recognition recognition = system->recognise(sectors, {});
            if (recognition.volume != nullptr) extractVolume(*recognition.volume, disk, sink);
        } else if (const Layout* layout = layoutNamed(name)) {
            // Said before the first disk's lines, as the program does.
            if (!std::exchange(limitSaid, true)) reportDiskLimit(*layout, image, report);
            std::vector<std::uint8_t> directory(static_cast<std::size_t>(layout->directoryBufferSize));
            std::vector<std::uint8_t> file(static_cast<std::size_t>(layout->fileBufferSize));
            std::vector<char> nameBuffer(static_cast<std::size_t>(layout->nameBufferSize()));
            const ExtractorStorage storage{image, directory.data(), file.data(), nameBuffer.data()};
            extractDisk(*layout, storage, disk, sink, report);
        }
        val result = sink.takeDisk(keepLeft);
        result.set("index", disk);
        result.set("layout", read ? val(name) : val::null());
        result.set("listing", bytesValue(std::exchange(report.listingText, {})));
        result.set("notes", bytesValue(std::exchange(report.notesText, {})));
        disks.call<void>("push", result);
    }
    return disks;
}

// ---- Conversion ----

constexpr char convertProgram[] = "d88conv";

// The files a conversion writes, each with its name: one, or one a disk for a single-disk format.
struct Converted {
    std::string lines;  // what d88conv prints on standard error, CR LF and all
    bool refused = true;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
};

// d88conv's run on the open image (its one input, named fileName) to outputName in the format
// named, with every disk and no edit: the same lines before anything is written, refused when
// anything would be lost unless lossy.
Converted convertOpened(const std::string& fileName, const convert::Format& to, const std::string& outputName, bool lossy) {
    Converted run;
    const auto note = [&](std::string_view text) { run.lines += noteLine(convertProgram, text); };
    const convert::Format* from = convert::formatOfPath(fileName);
    if (!from) from = convert::formatNamed("d88");
    convert::Image image;
    std::string reason;
    if (!from->read(opened->bytes, {}, image, reason)) {
        note("cannot read " + quotedText(fileName) + ": " + printableText(reason));
        return run;
    }
    if (to.multiDisk && image.disks.size() > convert::maxDisks) {
        note(formatText("%s holds at most %d disks a file; %zu given: pick them with --disk", to.name, convert::maxDisks,
                        image.disks.size()));
        return run;
    }
    if (image.disks.empty()) {
        note("the inputs hold no disk");
        return run;
    }
    bool losing = !image.damage.empty();
    for (const std::string& line : image.damage) note(quotedText(fileName) + ": " + printableText(line));
    const bool severalDisks = image.disks.size() > 1;
    for (std::size_t k = 0; k < image.disks.size(); ++k) {
        const std::string prefix = severalDisks ? formatText("disk %zu: ", k + 1) : "";
        std::vector<std::string> lines;
        const std::string place = formatText("%s: disk %zu: ", quotedText(fileName).c_str(), k + 1);
        if (convert::findLosses(image.disks[k], to, place, prefix, lines)) losing = true;
        for (const std::string& line : lines) note(line);
    }
    if (losing && !lossy) return run;
    run.refused = false;
    if (to.multiDisk || !severalDisks) {
        run.files.emplace_back(outputName, std::vector<std::uint8_t>());
        to.write(image.disks, run.files.back().second);
        return run;
    }
    const auto count = static_cast<std::int32_t>(image.disks.size());
    note(formatText("%s holds one disk a file: the %zu disks go to %s to %s", to.name, image.disks.size(),
                    quotedText(convert::diskFileName(outputName, 1)).c_str(),
                    quotedText(convert::diskFileName(outputName, count)).c_str()));
    for (std::int32_t k = 0; k < count; ++k) {
        run.files.emplace_back(convert::diskFileName(outputName, k + 1), std::vector<std::uint8_t>());
        to.write(std::span(image.disks).subspan(static_cast<std::size_t>(k), 1), run.files.back().second);
    }
    return run;
}

// The open image converted as d88conv converts it: its lines, whether it was refused, and the
// files written, {name, data}.
val convertImage(const std::string& fileName, const std::string& formatName, const std::string& outputName, bool lossy) {
    openedImage();
    const convert::Format* to = convert::formatNamed(formatName);
    if (!to) throw std::invalid_argument("no format " + formatName);
    Converted run;
    try {
        run = convertOpened(fileName, *to, outputName, lossy);
    } catch (const std::bad_alloc&) {
        run = {};
        run.lines = noteLine(convertProgram, "out of memory: nothing more written");
    }
    val result = val::object();
    result.set("lines", bytesValue(run.lines));
    result.set("refused", run.refused);
    val files = val::array();
    for (const auto& [name, bytes] : run.files) {
        val file = val::object();
        file.set("name", bytesValue(name));
        file.set("data", bytesValue(bytes.data(), bytes.size()));
        files.call<void>("push", file);
    }
    result.set("files", files);
    return result;
}

// ---- KVZ containers ----

// The container as the worker reads it: read(offset, target) puts the bytes of the file from
// the 0-based offset into target, a Uint8Array over this module's memory, each call a window of
// the splitter's scan.
class FileWindows final : public kvz::Container {
public:
    FileWindows(double length, val read) : length_(static_cast<std::int64_t>(length)), read_(std::move(read)) {}
    std::int64_t length() const override { return length_; }
    void readAt(std::int64_t position, std::span<std::uint8_t> bytes) const override {
        if (position < 1 || position - 1 > length_ ||
            bytes.size() > static_cast<std::size_t>(length_ - (position - 1))) {
            kvz::fail();
        }
        read_(static_cast<double>(position - 1), val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
    }

private:
    std::int64_t length_;
    val read_;
};

// Texts as the page takes them: all of them in one run of UTF-16 code units and where each ends,
// so that thousands of lines cross to the page as two arrays, not as an object each.
struct TextItems {
    std::u16string text;
    std::vector<std::uint32_t> ends;

    void add(std::u16string_view item) {
        text += item;
        ends.push_back(static_cast<std::uint32_t>(text.size()));
    }
    val value() const {
        val items = val::object();
        items.set("text", textValue(text));
        items.set("ends", val::global("Uint32Array").new_(emscripten::typed_memory_view(ends.size(), ends.data())));
        return items;
    }
};

class PackedLines final : public kvz::LineSink {
public:
    void writeLine(std::u16string_view text) override { lines.add(text); }
    TextItems lines;
};

// The pieces as the page hands them out: where each lies in the file, never its bytes. places
// holds each piece's 0-based start and then its size.
class PiecePlaces final : public kvz::PieceSink {
public:
    void writePiece(std::u16string_view name, std::int64_t position, std::int64_t count) override {
        names.add(name);
        places.push_back(static_cast<double>(position - 1));
        places.push_back(static_cast<double>(count));
    }
    val value() const {
        val pieces = val::object();
        pieces.set("names", names.value());
        pieces.set("places", val::global("Float64Array").new_(emscripten::typed_memory_view(places.size(), places.data())));
        return pieces;
    }

private:
    TextItems names;
    std::vector<double> places;
};

// KVZ_Cutter's run on the container: the report lines, and the place of each piece that it
// writes. The Target line names the file alone, as the page knows no path.
val splitContainer(double length, val read, const std::string& fileName, const std::string& givenName,
                   bool keepSmall, bool forcePattern2) {
    const FileWindows container(length, std::move(read));
    PackedLines lines;
    PiecePlaces sink;
    kvz::cutNamedContainer(lines, container, sink, textFrom(fileName), textFrom(givenName), keepSmall, forcePattern2);
    val result = val::object();
    result.set("lines", lines.lines.value());
    result.set("pieces", sink.value());
    return result;
}

// How many pieces the scan finds, for a run that ended before it: -1 when the scan fails (more
// pieces than the program takes, or a read that failed).
double countPieces(double length, val read, bool forcePattern2) {
    const FileWindows container(length, std::move(read));
    try {
        if (container.length() > std::numeric_limits<std::int32_t>::max()) return -1;
        return static_cast<double>(kvz::findPieces(container, forcePattern2).size());
    } catch (...) {
        return -1;
    }
}

}  // namespace

EMSCRIPTEN_BINDINGS(d88tools) {
    emscripten::function("imageBuffer", &imageBuffer);
    emscripten::function("openImage", &openImage);
    emscripten::function("inspectImage", &inspectImage);
    emscripten::function("diskReport", &diskReport);
    emscripten::function("extractImage", &extractDisks);
    emscripten::function("imageHeaders", &imageHeaders);
    emscripten::function("convertImage", &convertImage);
    emscripten::function("splitContainer", &splitContainer);
    emscripten::function("countPieces", &countPieces);
}
