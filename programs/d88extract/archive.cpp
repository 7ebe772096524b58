#include "archive.h"
#include "image_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "image_job.h"
#include "inputs.h"
#include "names.h"
#include "parallel.h"
#include "platform.h"
#include "progress.h"
#include "text_output.h"

namespace {

constexpr char programName[] = "d88extract";

struct Totals {
    std::int32_t images = 0, skipped = 0, disks = 0, whole = 0, partial = 0, notWritten = 0, empty = 0, errors = 0,
                 crossLinked = 0;
};

// Standard output and standard error of the run, in input order; the progress line is taken
// away for each note and drawn again after.
class RunOutput {
public:
    explicit RunOutput(bool terminal) : progressLine(stderr, terminal) {}

    void note(const std::string& lines) {
        if (lines.empty()) return;
        flushJson();
        progressLine.clear();
        platform::writeText(stderr, lines);
    }
    // An image's records at once, so that a run stopped at any moment has given every image it
    // handed over whole.
    void json(const std::string& lines) {
        if (lines.empty() || jsonLost) return;
        if (std::fwrite(lines.data(), 1, lines.size(), stdout) != lines.size()) lose();
        flushJson();
    }
    void progress(const Progress& progress) { progressLine.draw(progress); }
    // Ends the progress line; false when any JSON could not be written.
    bool finish() {
        flushJson();
        progressLine.clear();
        return !jsonLost;
    }

private:
    void flushJson() {
        if (!jsonLost && std::fflush(stdout) != 0) lose();
    }
    void lose() {
        jsonLost = true;
        // Kept before the progress line is cleared, which may change errno.
        const int error = errno;
        progressLine.clear();
        platform::writeText(stderr, noteLine(programName, "the JSON could not be written to standard output: " +
                                              printableText(std::strerror(error))));
    }

    ProgressLine progressLine;
    // Once true it stays so: later JSON is dropped, the loss is noted once, and finish returns
    // false.
    bool jsonLost = false;
};

void add(Totals& totals, const ImageResult& result) {
    ++totals.images;
    if (result.skipped) ++totals.skipped;
    totals.disks += result.disks;
    totals.whole += result.whole;
    totals.partial += result.partial;
    totals.notWritten += result.notWritten;
    totals.empty += result.empty;
    totals.errors += result.errors;
    totals.crossLinked += result.crossLinked;
}

// The file system of --layout: a name of the table, or "cpm:NAME" for that CP/M definition, which
// options then holds.
const filesys::FileSystem* layoutNamed(const std::string& name, filesys::Options& options) {
    if (name.starts_with("cpm:")) {
        options.cpmDefinition = name.substr(4);
        return filesys::findFileSystem("cpm");
    }
    return name.empty() ? nullptr : filesys::findFileSystem(name);
}

// Runs the images on jobs threads; each result is handed to done in input order, on the
// caller's thread, which also calls tick at least every 200 ms. A thread runs at most a window
// of images ahead of the first not yet handed over, so that the results held wait are bounded
// whatever the archive's size. Out of memory on any thread ends the run: no image more is begun,
// no result more handed over, and once every thread has ended std::bad_alloc is thrown here.
template <typename Done, typename Tick>
void runImages(const std::vector<ImageInput>& images, const ArchiveSettings& settings, int jobs, Done done,
               Tick tick) {
    const std::size_t count = images.size();
    const int threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), count));
    const std::size_t window = 4 * static_cast<std::size_t>(threads) + 16;
    std::vector<std::optional<ImageResult>> results(count);
    platform::Gate gate;
    // Guarded by gate: the next image to begin, the first not handed over, and whether memory ran
    // out or another fault stopped a thread (outOfMemory is set for both: every thread stops).
    std::size_t next = 0, handed = 0;
    bool outOfMemory = false, faulted = false;
    const auto stop = [&](bool fault) {
        platform::GateLock held(gate);
        outOfMemory = true;
        faulted = faulted || fault;
        gate.notifyAll();
    };
    const auto work = [&](int) {
        try {
            ImageWorker worker;
            for (;;) {
                std::size_t index = 0;
                {
                    platform::GateLock held(gate);
                    while (!outOfMemory && next < count && next >= handed + window) gate.waitFor(100);
                    if (outOfMemory || next >= count) return;
                    index = next++;
                }
                ImageResult result = worker.run(images[index], settings);
                platform::GateLock held(gate);
                results[index] = std::move(result);
                gate.notifyAll();
            }
        } catch (const std::bad_alloc&) {
            stop(false);
        } catch (...) {
            stop(true);  // no exception may end a thread: that would end the process
        }
    };
    const auto handOver = [&] {
        try {
            for (;;) {
                std::optional<ImageResult> result;
                {
                    platform::GateLock held(gate);
                    if (outOfMemory) return;
                    if (handed < count && results[handed]) {
                        result = std::move(results[handed]);
                        results[handed].reset();
                        ++handed;
                        gate.notifyAll();
                    } else if (handed < count) {
                        gate.waitFor(200);
                    }
                }
                if (result) done(images[handed - 1], *result);  // only this thread moves handed
                tick();
                if (handed == count) return;
            }
        } catch (const std::bad_alloc&) {
            stop(false);
        } catch (...) {
            stop(true);
        }
    };
    if (threads == 0) return;
    if (platform::runThreads(threads, work, handOver) > 0) {
        if (faulted) throw std::runtime_error("a fault stopped the run");
        if (outOfMemory) throw std::bad_alloc();
        return;
    }
    // Not a single thread: the images one after another, here.
    ImageWorker worker;
    for (const ImageInput& image : images) {
        done(image, worker.run(image, settings));
        tick();
    }
}

}  // namespace

int runArchive(const ArchiveOptions& options) {
    Inputs inputs = findImages(options.paths, options.allFiles);
    nameFolders(inputs.images, platform::fileNameRule, options.utf8Names, workingEnding);
    ArchiveSettings settings;
    settings.directory = options.directory;
    settings.layout = layoutNamed(options.layout, settings.fileSystems);
    if (!options.diskdefs.empty()) {
        std::vector<std::uint8_t> text;
        if (const std::string why = readImageFile(options.diskdefs.c_str(), text); !why.empty()) {
            platform::writeText(stderr, noteLine(programName, "cannot read the disk definitions " +
                                                                  quotedText(options.diskdefs) + ": " + printableText(why)));
            return 1;
        }
        settings.fileSystems.diskdefs.assign(text.begin(), text.end());
    }
    settings.resume = options.resume;
    settings.json = options.json;
    settings.utf8Names = options.utf8Names;
    Progress progress;
    progress.totalImages = static_cast<std::int64_t>(inputs.images.size());
    for (const ImageInput& image : inputs.images) {
        settings.images.emplace(image.identity, image.path);
        settings.images.emplace(image.nameIdentity, image.path);
        progress.totalBytes += image.size;
    }

    RunOutput output(standardErrorIsTerminal());
    Totals totals;
    for (const std::string& problem : inputs.problems) output.note(noteLine(programName, problem));
    for (const std::string& note : inputs.notes) output.note(noteLine(programName, note));
    totals.errors += static_cast<std::int32_t>(inputs.problems.size());
    OutputTree tree;
    const std::string unusable = openOutput(tree, options.directory, settings.images,
                                            [&](const std::string& note) { output.note(noteLine(programName, note)); });
    if (!unusable.empty()) {
        closeOutput(tree);  // the working folder, where it was made, goes again
        output.note(noteLine(programName, unusable));
        output.finish();
        return 1;
    }
    settings.output = &tree;

    const int jobs = options.jobs > 0 ? options.jobs : platform::processorCount();
    runImages(
        inputs.images, settings, jobs,
        [&](const ImageInput& image, const ImageResult& result) {
            output.json(result.json);
            output.note(result.notes);
            add(totals, result);
            ++progress.images;
            progress.bytes += image.size;
            progress.files += result.whole + result.partial;
        },
        [&] { output.progress(progress); });

    closeOutput(tree);
    const bool jsonWhole = output.finish();
    std::string summary = formatText("images: %d, already complete: %d, disks: %d, files whole: %d, "
                                     "partial: %d, not written: %d, errors: %d",
                                     totals.images, totals.skipped, totals.disks, totals.whole, totals.partial,
                                     totals.notWritten, totals.errors);
    // Said only where there are any: entries over the same sectors write their bytes again and again.
    if (totals.crossLinked > 0) summary += formatText(", cross-linked: %d", totals.crossLinked);
    output.note(noteLine(programName, summary));
    if (totals.errors > 0 || !jsonWhole) return 1;
    // As the extractors judge it: an entry of length 0 has no file to write.
    return options.strict && totals.partial + totals.notWritten - totals.empty > 0 ? 2 : 0;
}
