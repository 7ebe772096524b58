#include "image_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "entry_json.h"
#include "extract.h"
#include "hashes.h"
#include "json_text.h"
#include "layout_guess.h"
#include "names.h"
#include "paths.h"
#include "sha1.h"
#include "text_output.h"

namespace fs = std::filesystem;

namespace {

constexpr char programName[] = "d88extract";

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    const char last = directory.back();
    return directory + (last == '/' || last == '\\' ? "" : "/") + name;
}

// Notes and JSON records of one image, as the image's result collects them.
struct ImageOutput {
    const ImageInput& input;
    const ArchiveSettings& settings;
    ImageResult& result;

    void note(const std::string& text) const {
        result.notes += noteLine(programName, quotedText(input.path) + ": " + text);
    }
    // The record is released: a JSON value that holds others needs memory to be freed otherwise.
    void record(EntryJson&& record) const {
        if (settings.json) result.json += releasedText(std::move(record)) + "\r\n";
        else releaseJson(record);
    }
    // The record's first member, with room for more.
    EntryJson imageRecord(std::size_t more) const {
        return objectOf<EntryJson>({{"image", EntryJson(platform::pathUtf8(input.path))}}, more);
    }
};

// The flow's notes, told of the image: "PROGRAM: TEXT" becomes "d88extract: "IMAGE": TEXT".
// The listing is not shown.
class ImageReport : public Report {
public:
    explicit ImageReport(const ImageOutput& output) : output(output) {}
    void listing(std::string_view) override {}
    void note(const std::string& line) override {
        const std::size_t colon = line.find(": ");
        const std::size_t end = line.size() >= 2 ? line.size() - 2 : line.size();
        const std::size_t at = colon == std::string::npos ? 0 : colon + 2;
        output.note(line.substr(at, end > at ? end - at : 0));
    }

private:
    const ImageOutput& output;
};

// The directory writer into the image's part folder; what it says of a file names the file
// where it will stand, in the image's own folder. Counts each entry and makes its JSON record.
class ImageSink : public Sink {
public:
    ImageSink(const ImageOutput& output, const std::string& partFolder, const std::string& folder)
        : output(output),
          writer(WriterSettings{partFolder, true, true, output.settings.utf8Names, std::nullopt}),
          partPrefix(partFolder + "/"),
          prefix(folder + "/") {}

    void startDisk(const char* layoutName, const Layout& layoutRead, const DiskInfo& disk) {
        layout = layoutName;
        read = &layoutRead;
        report = &disk;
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
            EntryJson entry = entryJson(file, stored, output.settings.utf8Names);
            EntryJson record = output.imageRecord(entry.size() + 4);
            record["disk"] = file.disk + 1;
            record["layout"] = layout;
            for (const auto& [key, value] : entry.items()) record[key] = value;
            releaseJson(entry);
            if (!stored.fileName.empty()) {
                // The folders as text; the file name is the entry's, decoded already.
                const std::string path = record["path"];
                const std::size_t folders = stored.fileName.find_last_of('/') + 1;
                record["path"] = platform::pathUtf8(stored.fileName.substr(0, folders)) + path.substr(folders);
            }
            // The sectors of the file that the dump marked, as the disk's report finds them.
            if (const DumpMarks marks = fileDumpMarks(*report, *read, file.start, file.bytesRead); marks.sectors > 0) {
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
        if (path.compare(0, partPrefix.size(), partPrefix) == 0) path = prefix + path.substr(partPrefix.size());
    }

    const ImageOutput& output;
    DirectoryWriter writer;
    std::string partPrefix, prefix;
    const char* layout = "";
    const Layout* read = nullptr;
    const DiskInfo* report = nullptr;
};

// Reads the file whole into bytes (as far as the reader reads an image), keeping their storage;
// false with errno when it cannot.
bool readImageFile(const char* path, std::vector<std::uint8_t>& bytes) {
    constexpr auto limit = static_cast<std::size_t>(d88::D88Image::positionLimit);
    constexpr std::size_t chunk = std::size_t{1} << 16;
    bytes.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    struct stat status {};
    bool read = fstat(fileno(file), &status) == 0 && (status.st_mode & S_IFMT) != S_IFDIR;
    int error = read ? 0 : EISDIR;
    try {
        // One byte more than the file's size, so that the read that finds the end needs no more.
        if (read && status.st_size > 0) {
            bytes.reserve(std::min(static_cast<std::size_t>(status.st_size) + 1, limit));
        }
        while (read && bytes.size() < limit) {
            const std::size_t before = bytes.size();
            const std::size_t wanted = std::min(std::max(chunk, bytes.capacity() - before), limit - before);
            bytes.resize(before + wanted);
            const std::size_t got = std::fread(bytes.data() + before, 1, wanted, file);
            bytes.resize(before + got);
            if (got < wanted) {
                read = !std::ferror(file);
                error = read ? 0 : errno;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        read = false;
        error = ENOMEM;
    }
    std::fclose(file);
    errno = error;
    return read;
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

bool standsThere(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool isAnImage(const fs::path& path, const ArchiveSettings& settings) {
    const auto identity = identityOf(platform::narrowPath(path).c_str());
    return identity && settings.images.count(*identity) > 0;
}

// Gives the part folder the image folder's name. When that folder is there already (a run
// without --resume over an earlier one), each file is moved into it, replacing a file of that
// name as the extractors do, and the part folder goes last. Returns why it failed, or "".
std::string placeFolder(const fs::path& part, const fs::path& folder, const ArchiveSettings& settings) {
    std::error_code error;
    if (!standsThere(folder)) {
        fs::rename(part, folder, error);
        return error ? error.message() : "";
    }
    if (!isFolder(folder)) return "it is there and is not a folder";
    // Listed first: a folder that changes while it is read may be read with or without the change.
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator walk(part, error), end; !error && walk != end; walk.increment(error)) {
        files.push_back(walk->path());
    }
    if (error) return error.message();
    for (const fs::path& path : files) {
        const fs::path target = folder / path.lexically_relative(part);
        if (isFolder(path)) {
            fs::create_directory(target, error);
            if (!isFolder(target)) return quotedText(platform::narrowPath(target)) + " is there and is not a folder";
            continue;
        }
        if (isAnImage(target, settings)) return quotedText(platform::narrowPath(target)) + " is an image being read";
        fs::rename(path, target, error);
        if (error) return quotedText(platform::narrowPath(target)) + ": " + error.message();
    }
    fs::remove_all(part, error);
    return error ? error.message() : "";
}

}  // namespace

ImageWorker::ImageWorker()
    : image(std::make_unique<d88::D88Image>()),
      directoryBuffer(static_cast<std::size_t>(std::max(lsnLayout.directoryBufferSize, tsLayout.directoryBufferSize))),
      fileBuffer(static_cast<std::uint8_t*>(
                     std::calloc(static_cast<std::size_t>(std::max(lsnLayout.fileBufferSize, tsLayout.fileBufferSize)), 1)),
                 std::free),
      nameBuffer(static_cast<std::size_t>(std::max(lsnLayout.nameBufferSize(), tsLayout.nameBufferSize()))) {
    if (!fileBuffer) throw std::bad_alloc();
}

ImageResult ImageWorker::run(const ImageInput& input, const ArchiveSettings& settings) {
    ImageResult result;
    const ImageOutput output{input, settings, result};
    const std::string folder = joinPath(settings.directory, input.folder);
    const std::string part = folder + partEnding;
    std::error_code error;
    if (settings.resume && isFolder(platform::widePath(folder)) && !standsThere(platform::widePath(part))) {
        result.skipped = true;
        return result;
    }
    std::string why;
    fs::remove_all(platform::widePath(part), error);
    errno = 0;
    if (error) {
        why = "cannot remove " + quotedText(part) + ": " + error.message();
    } else if (!readImageFile(input.path.c_str(), imageBytes)) {
        // No memory for the image is the run's end, not a fact about the image.
        if (errno == ENOMEM) throw std::bad_alloc();
        why = std::strerror(errno != 0 ? errno : EIO);
    } else if (!image->openBytes(imageBytes.data(), imageBytes.size())) {
        throw std::bad_alloc();  // its only failure: no memory for the index
    } else if (image->diskCount() == 0) {
        why = "it holds no disk";
    }
    if (!why.empty()) {
        output.note("cannot be read: " + printableText(why));
        EntryJson record = output.imageRecord(2);
        record["result"] = "notRead";
        record["error"] = why;
        output.record(std::move(record));
        ++result.errors;
        image->close();
        return result;
    }
    if (image->holdsMoreDisks()) {
        output.note(formatText("the image holds more than %d disks; only the first %d are read", d88::D88Image::maxDisks,
                               d88::D88Image::maxDisks));
    }
    ImageSink sink(output, part, folder);
    ImageReport report(output);
    const ExtractorStorage storage{*image, directoryBuffer.data(), fileBuffer.get(), nameBuffer.data()};
    for (std::int32_t disk = 0; disk < image->diskCount(); ++disk) {
        ++result.disks;
        const std::string made = makeDirectories(formatText("%s/disk%d", part.c_str(), disk + 1));
        if (!made.empty()) {
            output.note(formatText("disk %d: cannot make its folder: %s", disk + 1, printableText(made).c_str()));
            ++result.errors;
            continue;
        }
        const DiskInfo info = inspectDisk(*image, disk);
        const KnownLayout* known = settings.layout != nullptr ? settings.layout : fittingLayout(info);
        if (known == nullptr) {
            output.note(formatText("disk %d fits neither layout: no file is written (d88info tells more)", disk + 1));
            EntryJson record = output.imageRecord(3);
            record["disk"] = disk + 1;
            record["layout"] = nullptr;
            record["result"] = "noLayout";
            output.record(std::move(record));
        } else {
            sink.startDisk(known->name, *known->layout, info);
            extractDisk(*known->layout, storage, disk, sink, report);
        }
        // After its files, the disk itself: its content hash tells copies of it apart from other disks.
        EntryJson record = output.imageRecord(6);
        record["disk"] = disk + 1;
        record["name"] = nameText(info.name);
        record["nameHex"] = hexBytes(info.name);
        record["headerSize"] = info.headerSize;
        record["writeProtected"] = info.writeProtected();
        record["contentSha1"] = info.contentSha1;
        output.record(std::move(record));
    }
    image->close();
    const std::string placed = placeFolder(platform::widePath(part), platform::widePath(folder), settings);
    if (!placed.empty()) {
        output.note("cannot complete its folder " + quotedText(folder) + ": " + printableText(placed));
        ++result.errors;
    }
    return result;
}
