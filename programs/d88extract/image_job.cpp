#include "image_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "entry_json.h"
#include "extractor_layouts.h"
#include "extract.h"
#include "hashes.h"
#include "image_source.h"
#include "json_text.h"
#include "layout_guess.h"
#include "names.h"
#include "sha1.h"
#include "text_output.h"

namespace {

constexpr char programName[] = "d88extract";

// The entry's path in its file system, "/" between the folders.
std::string entryPath(const filesys::Entry& entry) {
    std::string path;
    for (const std::string& folder : entry.folder) path += folder + "/";
    return path + entry.name;
}

// What the file system holds of the entry besides its name and size, in its record.
void addEntryFacts(EntryJson& record, const filesys::Entry& entry) {
    for (const auto& [key, value] : entry.location) record[key] = value;
    if (entry.modified) {
        const filesys::DateTime& time = *entry.modified;
        record["modified"] = formatText("%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                                        time.minute, time.second);
    }
    if (!entry.facts.empty()) {
        EntryJson facts = EntryJson::object();
        for (const auto& [key, value] : entry.facts) facts[key] = value;
        record["facts"] = std::move(facts);
    }
    if (!entry.damage.empty()) record["damage"] = entry.damage;
}

// An empty directory gives the name alone, as a leading '/' would make it an absolute path. Both
// "out" and "out/" with "a" give "out/a".
std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    const char last = directory.back();
    return directory + (last == '/' || last == '\\' ? "" : "/") + name;
}


// A record's line, and the record released: a JSON value that holds others needs memory to be
// freed otherwise.
std::string released(EntryJson&& record) { return releasedText(std::move(record)) + "\r\n"; }

// Why a folder below the output could not be made or entered, in the notes' words.
std::string folderError(int error) {
    return error == ELOOP ? "a symbolic link stands there, not followed" : platform::errorText(error);
}

// Notes and JSON records of one image, as the image's result collects them.
struct ImageOutput {
    const ImageInput& input;
    const ArchiveSettings& settings;
    ImageResult& result;

    void note(const std::string& text) const {
        result.notes += noteLine(programName, quotedText(input.path) + ": " + text);
    }
    void record(EntryJson&& record) const {
        if (settings.json) result.json += released(std::move(record));
        else releaseJson(record);
    }
    // The record's first member, with room for more.
    EntryJson imageRecord(std::size_t more) const {
        return objectOf<EntryJson>({{"image", EntryJson(platform::pathUtf8(input.path))}}, more);
    }
    EntryJson imagePath() const { return EntryJson(platform::pathUtf8(input.path)); }
    // The image's own failure: a note, an error, and its record with the result and why.
    void fail(const std::string& text, const char* outcome, const std::string& why) const {
        note(text + ": " + printableText(why));
        EntryJson record = imageRecord(2);
        record["result"] = outcome;
        record["error"] = why;
        this->record(std::move(record));
        ++result.errors;
    }
    // A folder of the image's that could not be made or entered: its folder or one above it.
    void failFolder(const std::string& folder, const std::string& why) const {
        note("cannot make the folder " + quotedText(folder) + ": " + printableText(why));
        EntryJson record = imageRecord(3);
        record["result"] = "notWritten";
        record["folder"] = platform::pathUtf8(folder);
        record["error"] = why;
        this->record(std::move(record));
        ++result.errors;
    }
};

// The flow's notes, told of the image: "PROGRAM: TEXT" becomes "d88extract: "IMAGE": TEXT".
// The listing is not shown.
class ImageReport : public Report {
public:
    explicit ImageReport(const ImageOutput& output) : output(output) {}
    void listing(std::string_view) override {}
    // Cuts the program name off the front and the two bytes of the line end off the back. For
    // "PROGRAM: TEXT" with CR LF the colon is at 7, at is 9 and end is 13, so the four bytes of
    // TEXT are passed on. A line without ": " is kept from its start.
    void note(const std::string& line) override {
        const std::size_t colon = line.find(": ");
        const std::size_t end = line.size() >= 2 ? line.size() - 2 : line.size();
        const std::size_t at = colon == std::string::npos ? 0 : colon + 2;
        output.note(line.substr(at, end > at ? end - at : 0));
    }

private:
    const ImageOutput& output;
};

// The directory writer into the image's working folder, open; what it says of a file names the
// file where it will stand, in the image's own folder. Counts each entry and makes its record.
class ImageSink : public Sink {
public:
    ImageSink(const ImageOutput& output, const platform::Directory& part, const std::string& partShown,
              const std::string& folder)
        : output(output),
          writer(WriterSettings{partShown, true, true, output.settings.utf8Names, std::nullopt, &part}),
          partPrefix(partShown + "/"),
          prefix(folder + "/") {}

    // The disk read next, in the layout of one of our extractors (layoutRead), or in a file system
    // through its volume (layoutRead nullptr).
    void startDisk(const char* layoutName, const Layout* layoutRead, const DiskInfo& disk, DiskSectors& sectors) {
        layout = layoutName;
        read = layoutRead;
        report = &disk;
        diskSectors = &sectors;
        entry = nullptr;
    }

    void note(const std::string& line) const { output.note(line); }

    // Writes the entry of a file system's volume, as store writes one that the flow hands over.
    void storeEntry(const filesys::Entry& listed, const filesys::FileRead& bytes, std::int32_t disk, std::int32_t number) {
        const std::optional<std::int64_t> modified =
            listed.modified ? std::optional(filesys::secondsSince1970(*listed.modified)) : std::nullopt;
        const auto size = static_cast<std::int32_t>(std::min<std::int64_t>(listed.size, INT32_MAX));
        std::vector<std::uint8_t> whole(bytes.bytes);
        whole.resize(static_cast<std::size_t>(size));
        const EntryFile file{disk, number, listed.name, {0, 0, size}, whole,
                             static_cast<std::int32_t>(std::min<std::int64_t>(bytes.bytesRead, size)), listed.folder, modified};
        entry = &listed;
        const FileOutcome stored = store(file);
        entry = nullptr;
        if (file.bytesRead == 0 && size > 0) {
            output.note(formatText("%s not written: its first sector cannot be read (disk %d)",
                                   quotedText(entryPath(listed)).c_str(), disk + 1));
        } else if (stored.outcome == Outcome::unusableName) {
            output.note(formatText("%s not written: not a usable file name (disk %d)", quotedText(entryPath(listed)).c_str(),
                                   disk + 1));
        } else if (stored.outcome == Outcome::failed) {
            output.note(formatText("cannot write %s: %s", quotedText(stored.fileName).c_str(),
                                   printableText(stored.reason).c_str()));
        } else if (stored.outcome == Outcome::written && file.bytesRead < size) {
            output.note(formatText("%s: only %d of %d bytes could be read; the rest is zero bytes",
                                   quotedText(stored.fileName).c_str(), file.bytesRead, size));
        }
    }

    FileOutcome store(const EntryFile& file) override {
        FileOutcome stored = writer.store(file);
        retarget(stored.fileName);
        retarget(stored.replacedName);
        ImageResult& result = output.result;
        const bool written = stored.outcome == Outcome::written;
        if (!written) ++result.notWritten;
        else if (file.bytesRead < file.start.size) ++result.partial;
        else ++result.whole;
        if (!written && file.start.size == 0) ++result.empty;
        if (stored.outcome == Outcome::failed) ++result.errors;
        if (output.settings.json) {
            EntryJson fields = entryJson(file, stored, output.settings.utf8Names);
            EntryJson record = output.imageRecord(fields.size() + 10);
            record["disk"] = file.disk + 1;
            record["layout"] = layout;
            for (const auto& [key, value] : fields.items()) {
                // A file system's entry: no slot, track or sector of our layouts, but where it lies.
                if (entry != nullptr && (key == "slot" || key == "track" || key == "sector")) continue;
                if (entry != nullptr && key == "nameHex" && !entry->folder.empty()) {
                    record[key] = value;
                    EntryJson folder = EntryJson::array();
                    for (const std::string& name : entry->folder) folder.push_back(shownName(name));
                    record["folder"] = std::move(folder);
                    continue;
                }
                record[key] = value;
            }
            releaseJson(fields);
            if (entry != nullptr) addEntryFacts(record, *entry);
            if (!stored.fileName.empty()) {
                // The folders as text; the file name is the entry's, decoded already.
                const std::string path = record["path"];
                const std::size_t folders = stored.fileName.find_last_of('/') + 1;
                record["path"] = platform::pathUtf8(stored.fileName.substr(0, folders)) + path.substr(folders);
            }
            // The sectors of the file that the dump marked, as the disk's report finds them.
            const std::vector<filesys::SectorPlace> sectors =
                read != nullptr ? filesys::layoutFileSectors(*diskSectors, *read, file.start, file.bytesRead) : entry->sectors;
            if (const DumpMarks marks = fileDumpMarks(*report, sectors); marks.sectors > 0) {
                record["dumpErrors"] = marks.sectors;
                record["dumpMarks"] = dumpMarksJson(marks);
            }
            record["crc32"] = written ? EntryJson(crc32Hex(file.bytes)) : EntryJson();
            record["sha1"] = written ? EntryJson(platform::sha1Hex(file.bytes)) : EntryJson();
            output.record(std::move(record));
        }
        return stored;
    }

private:
    void retarget(std::string& path) const {
        // Turns "a.d88extract-part/disk1/F" into "a/disk1/F". A path that does not start with the
        // part folder, such as an empty one, stays as it is.
        if (path.compare(0, partPrefix.size(), partPrefix) == 0) path = prefix + path.substr(partPrefix.size());
    }

    const ImageOutput& output;
    DirectoryWriter writer;
    std::string partPrefix, prefix;
    const char* layout = "";
    const Layout* read = nullptr;
    const DiskInfo* report = nullptr;
    DiskSectors* diskSectors = nullptr;
    const filesys::Entry* entry = nullptr;  // the file system's entry being stored, if any
};

// Reads every entry of the volume and writes it, folders as folders; what is written and said
// is what store does for an entry of our layouts.
void extractVolume(filesys::Volume& volume, std::int32_t disk, ImageSink& sink) {
    const std::vector<filesys::Entry> entries = volume.list();
    const std::vector<std::string> names = filesys::fileNames(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const filesys::Entry& entry = entries[i];
        // A folder is made with the first file in it; an empty one is not made.
        if (entry.directory) continue;
        const auto number = static_cast<std::int32_t>(i + 1);
        if (names[i] == entry.name) {
            sink.storeEntry(entry, volume.read(entry), disk, number);
            continue;
        }
        filesys::Entry named = entry;
        named.name = names[i];
        sink.note(formatText("%s is there twice (disk %d): the later written as %s", quotedText(entryPath(entry)).c_str(),
                             disk + 1, quotedText(entryPath(named)).c_str()));
        sink.storeEntry(named, volume.read(entry), disk, number);
    }
}

// The entries of the disk's report in that file system that share sectors with another.
std::int32_t crossLinkedIn(const DiskInfo& disk, const filesys::FileSystem& system) {
    for (const LayoutFiles& fit : disk.layouts) {
        if (fit.system == &system) return fit.crossLinked;
    }
    return 0;
}

// ---- Trees below the output ----

// The image of the run that name in the directory is or holds (links not followed), or "".
std::string imageAmong(const platform::Directory& in, const platform::Path& name, const RunImages& images) {
    const auto status = in.statusOf(name, false);
    if (!status) return {};
    if (const auto image = images.find(status->identity); image != images.end()) return image->second;
    if (status->kind != platform::FileKind::directory) return {};
    platform::Directory folder;
    std::vector<platform::Directory::Entry> entries;
    if (!folder.open(in, name, platform::Directory::Make::no) || !folder.list(entries)) return {};
    for (const platform::Directory::Entry& entry : entries) {
        if (std::string image = imageAmong(folder, entry.name, images); !image.empty()) return image;
    }
    return {};
}

// Why a call failed, as a note shows it.
std::string failure() { return printableText(platform::errorText(errno)); }

// Removes name in the directory and all below it, links themselves and never what they lead to.
// Returns an empty text, else why not, as a note shows it.
std::string removeAll(const platform::Directory& in, const platform::Path& name) {
    const auto status = in.statusOf(name, false);
    if (!status) return errno == ENOENT ? "" : failure();
    if (status->kind != platform::FileKind::directory) return in.removeFile(name) ? "" : failure();
    {
        // Closed before the folder is removed, as Windows wants it.
        platform::Directory folder;
        std::vector<platform::Directory::Entry> entries;
        if (!folder.open(in, name, platform::Directory::Make::no) || !folder.list(entries)) return failure();
        for (const platform::Directory::Entry& entry : entries) {
            if (std::string why = removeAll(folder, entry.name); !why.empty()) return why;
        }
    }
    return in.removeDirectory(name) ? "" : failure();
}

// Removes the tree under name, or nothing of it when it is or holds an image of the run; why
// not, as a note shows it.
std::string removeTree(const platform::Directory& in, const platform::Path& name, const RunImages& images) {
    if (const std::string image = imageAmong(in, name, images); !image.empty()) {
        return "it holds " + quotedText(image) + ", an image of the run";
    }
    return removeAll(in, name);
}

// Moves every file below from into the same place below to, replacing a file of that name as
// the extractors do, but never an image of the run. Returns an empty text, else why not, as a
// note shows it.
std::string moveInto(const platform::Directory& from, const platform::Directory& to, const std::string& toShown,
                     const RunImages& images) {
    std::vector<platform::Directory::Entry> entries;
    if (!from.list(entries)) return failure();
    for (const platform::Directory::Entry& entry : entries) {
        const std::string shown = joinPath(toShown, platform::bytesOfPath(entry.name));
        if (entry.kind == platform::FileKind::directory) {
            platform::Directory inner, target;
            if (!inner.open(from, entry.name, platform::Directory::Make::no)) {
                return failure();
            }
            if (!target.open(to, entry.name, platform::Directory::Make::ifMissing)) {
                return quotedText(shown) + ": " + printableText(folderError(errno));
            }
            if (std::string why = moveInto(inner, target, shown, images); !why.empty()) return why;
            continue;
        }
        if (const auto standing = to.statusOf(entry.name, false); standing && images.count(standing->identity) > 0) {
            return quotedText(shown) + " is an image being read";
        }
        if (!from.rename(entry.name, to, entry.name, true)) {
            return quotedText(shown) + ": " + failure();
        }
    }
    return {};
}

// Writes bytes as the whole file name in the directory; false with errno when it cannot.
bool writeFile(const platform::Directory& in, const char* name, const std::string& bytes) {
    platform::NewFile file;
    return file.create(in, platform::pathOfBytes(name)) &&
           platform::writeAll(file.handle(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) &&
           file.commit(true);
}

// The regular file name in the directory, whole; nothing when there is none or it cannot be read.
std::optional<std::string> readFile(const platform::Directory& in, const char* name) {
    const platform::Handle file = in.openForReading(platform::pathOfBytes(name));
    if (file == platform::noHandle) return std::nullopt;
    std::optional<std::string> bytes;
    const auto status = platform::statusOfOpen(file);
    if (status && status->kind == platform::FileKind::regular) {
        bytes.emplace();
        std::uint8_t chunk[1 << 14];
        for (std::int64_t got; (got = platform::readOn(file, chunk, sizeof chunk)) != 0;) {
            if (got < 0) {
                bytes.reset();
                break;
            }
            bytes->append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
        }
    }
    platform::closeFile(file);
    return bytes;
}

// ---- The records kept in an image's folder ----
//
// The file holds the image's JSON Lines as the run that made the folder wrote them, after a line
// that says for which image path and folder path they were written. A later run that finds the
// folder whole, for the same image path and folder, gives them again as they are.

std::string recordsHeader(const EntryJson& image, const std::string& folder) {
    return released(objectOf<EntryJson>({{"image", image}, {"folder", EntryJson(folder)}}));
}

// The records kept, when they were written for this image path and this folder; nothing else.
// A folder made for another path (the images given otherwise: their folders may have changed
// places) is done again rather than told anew, so that no image is given another's records.
std::optional<std::string> keptRecords(const std::string& kept, const EntryJson& image, const std::string& folder) {
    const std::string header = recordsHeader(image, folder);
    if (kept.compare(0, header.size(), header) != 0) return std::nullopt;
    return kept.substr(header.size());
}

}  // namespace

// ---- The output of a run ----

std::string openOutput(OutputTree& tree, const std::string& directory, const RunImages& images,
                       const std::function<void(const std::string&)>& note) {
    const std::string shown = directory.empty() ? "." : directory;
    if (!directory.empty()) {
        const std::string error = makeDirectories(directory);
        if (!error.empty()) return "cannot create the directory " + quotedText(directory) + ": " + printableText(error);
    }
    if (!tree.root.open(platform::pathOfBytes(shown))) {
        return "cannot open the directory " + quotedText(shown) + ": " + failure();
    }
    const bool locked = tree.root.lock([&] {
        note(quotedText(shown) + " is in use by another run of d88extract: waiting for it to end");
    });
    if (!locked) return "cannot lock the directory " + quotedText(shown) + ": " + failure();
    const std::string work = joinPath(directory, workFolderName);
    if (!tree.work.open(tree.root, platform::pathOfBytes(workFolderName), platform::Directory::Make::ifMissing)) {
        return "cannot make the folder " + quotedText(work) + ": " + printableText(folderError(errno));
    }
    // What stopped runs left: no other run is writing into the output now.
    std::vector<platform::Directory::Entry> left;
    if (!tree.work.list(left)) {
        return "cannot read the folder " + quotedText(work) + ": " + failure();
    }
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::Directory::Entry& entry : left) {
        const std::string why = removeTree(tree.work, entry.name, images);
        const std::string path = joinPath(work, platform::bytesOfPath(entry.name));
        if (!why.empty()) note("left as it is: " + quotedText(path) + ": " + why);
    }
    return {};
}

void closeOutput(OutputTree& tree) {
    tree.work.close();
    if (tree.root.isOpen()) tree.root.removeDirectory(platform::pathOfBytes(workFolderName));
    tree.root.close();
}

// ---- One image ----

ImageWorker::ImageWorker()
    : image(std::make_unique<d88::D88Image>()),
      directoryBuffer(static_cast<std::size_t>(std::max(lsnLayout.directoryBufferSize, tsLayout.directoryBufferSize))),
      fileBuffer(static_cast<std::uint8_t*>(
                     std::calloc(static_cast<std::size_t>(std::max(lsnLayout.fileBufferSize, tsLayout.fileBufferSize)), 1)),
                 std::free),
      nameBuffer(static_cast<std::size_t>(std::max(lsnLayout.nameBufferSize(), tsLayout.nameBufferSize()))) {
    if (!fileBuffer) throw std::bad_alloc();
}

bool ImageWorker::readImage(const ImageInput& input, const ArchiveSettings& settings, ImageResult& result) {
    const ImageOutput output{input, settings, result};
    const std::string why = readImageFile(input.path.c_str(), imageBytes);
    if (!why.empty()) {
        output.fail("cannot be read", "notRead", why);
        return false;
    }
    if (!image->openBytes(imageBytes.data(), imageBytes.size())) throw std::bad_alloc();
    const ImageInfo info = inspectImageHeaders(*image);
    EntryJson problems = imageJson(info, platform::pathUtf8(input.path));
    if (!problems["problems"].empty()) output.record(std::move(problems));
    else releaseJson(problems);
    if (const std::string note = notD88Note(programName, input.path, info); !note.empty()) result.notes += note;
    if (image->diskCount() == 0) {
        // Nothing to write: the image has failed, and it gets no folder.
        ++result.errors;
        image->close();
        return false;
    }
    if (image->holdsMoreDisks()) {
        output.note(formatText("the image holds more than %d disks; only the first %d are read", d88::D88Image::maxDisks,
                               d88::D88Image::maxDisks));
    }
    return true;
}

ImageResult ImageWorker::run(const ImageInput& input, const ArchiveSettings& settings) {
    ImageResult result;
    const ImageOutput output{input, settings, result};
    const OutputTree& tree = *settings.output;
    const std::string folder = joinPath(settings.directory, input.folder);
    const std::string folderText = platform::pathUtf8(folder);

    // The folders the image's folder goes in, each made and entered without following a link.
    platform::Directory parent;
    std::string reached = settings.directory;
    const platform::Directory* above = &tree.root;
    std::string name = input.folder;
    for (std::size_t slash; (slash = name.find('/')) != std::string::npos; name.erase(0, slash + 1)) {
        const std::string part = name.substr(0, slash);
        reached = joinPath(reached, part);
        platform::Directory next;
        if (!next.open(*above, platform::pathOfBytes(part), platform::Directory::Make::ifMissing)) {
            output.failFolder(reached, folderError(errno));
            return result;
        }
        parent = std::move(next);
        above = &parent;
    }
    const platform::Path finalName = platform::pathOfBytes(name);
    const auto standing = above->statusOf(finalName, false);
    if (standing && standing->kind != platform::FileKind::directory) {
        output.failFolder(folder, standing->kind == platform::FileKind::link ? folderError(ELOOP) : folderError(ENOTDIR));
        return result;
    }
    if (standing && settings.resume) {
        // Whole when it holds no mark and, for JSON, the records it was made with.
        platform::Directory done;
        if (done.open(*above, finalName, platform::Directory::Make::no) &&
            !done.statusOf(platform::pathOfBytes(unfinishedName), false)) {
            std::optional<std::string> records;
            if (settings.json) {
                if (const auto kept = readFile(done, recordsName)) records = keptRecords(*kept, output.imagePath(), folderText);
            }
            if (!settings.json || records) {
                result.skipped = true;
                if (records) result.json = std::move(*records);
                return result;
            }
        }
    }

    if (!readImage(input, settings, result)) return result;

    // The working folder: the image's number, or after it a count where a kept one has that.
    std::string partName;
    platform::Directory part;
    for (int copy = 0; !part.isOpen(); ++copy) {
        partName = std::to_string(input.number) + (copy == 0 ? "" : "-" + std::to_string(copy));
        if (!part.open(tree.work, platform::pathOfBytes(partName), platform::Directory::Make::fresh) &&
            (errno != EEXIST || copy == 100)) {
            output.failFolder(joinPath(joinPath(settings.directory, workFolderName), partName), platform::errorText(errno));
            image->close();
            return result;
        }
    }
    const std::string partShown = joinPath(joinPath(settings.directory, workFolderName), partName);
    {
        ImageSink sink(output, part, partShown, folder);
        ImageReport report(output);
        const ExtractorStorage storage{*image, directoryBuffer.data(), fileBuffer.get(), nameBuffer.data()};
        for (std::int32_t disk = 0; disk < image->diskCount(); ++disk) {
            ++result.disks;
            platform::Directory diskFolder;
            const std::string diskName = formatText("disk%d", disk + 1);
            if (!diskFolder.open(part, platform::pathOfBytes(diskName), platform::Directory::Make::ifMissing)) {
                output.note(formatText("disk %d: cannot make its folder: %s", disk + 1,
                                       printableText(folderError(errno)).c_str()));
                ++result.errors;
                continue;
            }
            diskFolder.close();
            // What it reads by: no anomaly is told, and the content hash is written only in the
            // disk's JSON record.
            const DiskInfo info = inspectDisk(*image, disk, settings.fileSystems,
                                              {.anomalies = false, .contentHash = settings.json, .layouts = true});
            const filesys::FileSystem* system = settings.layout != nullptr ? settings.layout : fittingLayout(info);
            DiskSectors sectors(*image, disk, info.byCylinder);
            if (system == nullptr) {
                output.note(formatText("disk %d fits no file system: no file is written (d88info tells more)", disk + 1));
                EntryJson record = output.imageRecord(3);
                record["disk"] = disk + 1;
                record["layout"] = nullptr;
                record["result"] = "noLayout";
                output.record(std::move(record));
            } else if (const Layout* layout = system->extractor != nullptr ? extractorLayout(system->extractor) : nullptr) {
                sink.startDisk(system->name, layout, info, sectors);
                extractDisk(*layout, storage, disk, sink, report);
                result.crossLinked += crossLinkedIn(info, *system);
            } else {
                sink.startDisk(system->name, nullptr, info, sectors);
                const filesys::Recognition recognition = system->recognise(sectors, settings.fileSystems);
                if (recognition.volume == nullptr) {
                    output.note(formatText("disk %d does not fit the layout %s: no file is written", disk + 1, system->name));
                } else {
                    extractVolume(*recognition.volume, disk, sink);
                    result.crossLinked += crossLinkedIn(info, *system);
                }
            }
            // After its files, the disk itself: its content hash tells copies of it apart from other disks.
            EntryJson record = output.imageRecord(6);
            record["disk"] = disk + 1;
            record["name"] = shownName(info.name);
            record["nameHex"] = hexBytes(info.name);
            record["headerSize"] = info.headerSize;
            record["writeProtected"] = info.writeProtected();
            record["contentSha1"] = info.contentSha1;
            output.record(std::move(record));
        }
    }
    image->close();
    // The records beside the files, before the folder is whole.
    if (result.errors == 0 && settings.json &&
        !writeFile(part, recordsName, recordsHeader(output.imagePath(), folderText) + result.json)) {
        output.note("cannot keep its records in its folder: " + failure());
        ++result.errors;
    }
    part.close();
    if (result.errors > 0) {
        const std::string why = "not every file of it could be written";
        output.note("its folder " + quotedText(folder) + " is not made: " + why);
        removeTree(tree.work, platform::pathOfBytes(partName), settings.images);
        // No file of it stands: its records and counts say so, not what its working folder held.
        result.notWritten += result.whole + result.partial;
        result.whole = result.partial = 0;
        result.json.clear();
        EntryJson record = output.imageRecord(3);
        record["result"] = "notWritten";
        record["folder"] = folderText;
        record["error"] = why;
        output.record(std::move(record));
        return result;
    }

    if (tree.work.rename(platform::pathOfBytes(partName), *above, finalName, false)) return result;
    // Why the folder could not be completed, as the note shows it.
    std::string why = failure();
    if (errno == EEXIST || errno == ENOTEMPTY) {
        // There already: its files replaced one by one, under the mark.
        platform::Directory target, from;
        if (!target.open(*above, finalName, platform::Directory::Make::no)) {
            why = printableText(folderError(errno));
        } else if (!writeFile(target, unfinishedName, "")) {
            why = failure();
        } else if (!from.open(tree.work, platform::pathOfBytes(partName), platform::Directory::Make::no)) {
            why = failure();
        } else {
            why = moveInto(from, target, folder, settings.images);
            from.close();
            if (why.empty() && !settings.json) {
                // Records of files that are replaced now would tell of files no longer there.
                target.removeFile(platform::pathOfBytes(recordsName));
            }
            if (why.empty()) why = removeTree(tree.work, platform::pathOfBytes(partName), settings.images);
            if (why.empty() && !target.removeFile(platform::pathOfBytes(unfinishedName))) {
                why = failure();
            }
        }
    }
    if (!why.empty()) {
        output.note("cannot complete its folder " + quotedText(folder) + ": " + why);
        ++result.errors;
        removeTree(tree.work, platform::pathOfBytes(partName), settings.images);
    }
    return result;
}
