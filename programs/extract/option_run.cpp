#include "option_run.h"

#include "directory_writer.h"
#include "json_text.h"
#include "entry_json.h"
#include "names.h"
#include "patterns.h"
#include "platform.h"
#include "text_output.h"

namespace {

using Json = EntryJson;

// Which entries the run takes, by the options' patterns.
bool selects(const ExtractorOptions& options, std::string_view name) {
    if (options.patterns.empty()) return true;
    std::optional<std::string> decoded;
    if (options.utf8Names) decoded = platform::shiftJisToUtf8(name);
    const std::string_view matched = decoded ? std::string_view(*decoded) : name;
    const NameEncoding encoding = decoded ? NameEncoding::utf8 : NameEncoding::shiftJis;
    for (const std::string& pattern : options.patterns) {
        if (matchesPattern(pattern, matched, encoding)) return true;
    }
    return false;
}

// The listing, decoded or in JSON's place, on to the program's report. A name holds no space, so
// it is the line up to the first one; filled to as many columns as its Shift_JIS bytes, it keeps
// the line's columns.
class OptionReport : public Report {
public:
    OptionReport(const ExtractorOptions& options, Report& report) : options(options), report(report) {}
    void listing(std::string_view line) override {
        if (options.json) return;
        const std::string_view name = line.substr(0, line.find(' '));
        const auto decoded = options.utf8Names ? platform::shiftJisToUtf8(name) : std::nullopt;
        if (decoded) report.listing(*decoded + std::string(line.substr(name.size())));
        else report.listing(line);
    }
    void note(const std::string& line) override { report.note(line); }

private:
    const ExtractorOptions& options;
    Report& report;
};

// Hands each entry to the writer (none with --list) and keeps count, and the JSON record.
class Tally : public Sink {
public:
    Tally(const ExtractorOptions& options, Sink* writer) : options(options), writer(writer) {}

    FileOutcome store(const EntryFile& file) override {
        FileOutcome stored;
        if (writer != nullptr) stored = writer->store(file);
        else stored.outcome = Outcome::listOnly;
        ++listed;
        if (stored.outcome == Outcome::written) ++filesWritten;
        // With --list: whether it could be read whole. An entry of length 0 has no file to write.
        const bool empty = file.start.size == 0;
        const bool readWhole = file.bytesRead > 0 && file.bytesRead >= file.start.size;
        if (!empty && (!readWhole || (stored.outcome != Outcome::written && stored.outcome != Outcome::listOnly))) {
            anyNotWhole = true;
        }
        if (options.json) record(file, stored);
        return stored;
    }

    // disk counts from 1.
    void startDisk(std::int32_t disk) {
        if (!options.json) return;
        Json entry = objectOf<Json>({{"disk", disk}}, 1);
        entry["entries"] = Json::array();
        disks.push_back(std::move(entry));
    }

    std::int32_t listed = 0;
    std::int32_t filesWritten = 0;
    bool anyNotWhole = false;
    Json disks = Json::array();

private:
    void record(const EntryFile& file, const FileOutcome& stored) {
        disks.back()["entries"].push_back(entryJson(file, stored, options.utf8Names));
    }

    const ExtractorOptions& options;
    Sink* writer;
};

// The disks asked for, from 1: every disk of the image when none is named.
std::vector<std::int32_t> disksToRead(const ExtractorOptions& options, std::int32_t diskCount) {
    std::vector<std::int32_t> disks = options.disks;
    if (disks.empty()) {
        for (std::int32_t disk = 1; disk <= diskCount; ++disk) disks.push_back(disk);
    }
    return disks;
}

}  // namespace

int runWithOptions(const Layout& layout, const ExtractorStorage& storage, const ExtractorOptions& options,
                   Report& report) {
    const char* program = layout.programName;
    std::optional<DirectoryWriter> writer;
    if (!options.listOnly) {
        const std::string error = options.directory.empty() ? "" : makeDirectories(options.directory);
        if (!error.empty()) {
            report.note(noteLine(program, "cannot create the directory " + quotedText(options.directory) + ": " +
                                              printableText(error)));
            return 1;
        }
        writer.emplace(WriterSettings{options.directory, options.perDisk, !options.noClobber, options.utf8Names,
                                      identityOf(options.image)});
    }
    Tally tally(options, writer ? &*writer : nullptr);
    OptionReport optionReport(options, report);
    // None without patterns, so that a disk of the other layout is told as without options.
    EntryFilter filter;
    if (!options.patterns.empty()) filter = [&](std::string_view name) { return selects(options, name); };

    reportDiskLimit(layout, storage.image, report);
    const std::int32_t diskCount = storage.image.diskCount();
    for (const std::int32_t disk : disksToRead(options, diskCount)) {
        if (disk > diskCount) {
            report.note(noteLine(program, formatText("no disk %d in the image (it holds %d)", disk, diskCount)));
            continue;
        }
        tally.startDisk(disk);
        extractDisk(layout, storage, disk - 1, tally, optionReport, filter);
    }

    const std::int32_t notWritten = tally.listed - tally.filesWritten;
    if (options.json) {
        Json document = objectOf<Json>({{"image", options.image}}, 4);
        document["disks"] = std::move(tally.disks);
        document["listed"] = tally.listed;
        document["written"] = tally.filesWritten;
        document["notWritten"] = notWritten;
        report.listing(releasedText(std::move(document)) + "\r\n");
    }
    // A list writes nothing, so it has nothing to count as not written.
    report.note(noteLine(program, options.listOnly
                                      ? formatText("entries listed: %d", tally.listed)
                                      : formatText("entries listed: %d, files written: %d, not written: %d",
                                                   tally.listed, tally.filesWritten, notWritten)));
    return options.strict && tally.anyNotWhole ? 2 : 0;
}
