#include "program.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "directory_writer.h"
#include "image_source.h"
#include "info.h"
#include "names.h"
#include "option_run.h"
#include "options.h"
#include "platform.h"
#include "text_output.h"

namespace {

// "ファイルをオープンできません" in Shift_JIS, whatever the host's own encoding.
constexpr char openFailureText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

// The listing on one stream, the notes on the other. The listing is flushed before every note, so
// that the two keep their order when they are joined. A listing that cannot be written is said
// once; the run goes on with the files all the same.
class StreamReport : public Report {
public:
    StreamReport(const Layout& layout, const ExtractorStreams& streams) : layout(layout), streams(streams) {}

    void listing(std::string_view line) override {
        if (!listingLost && std::fwrite(line.data(), 1, line.size(), streams.listing) != line.size()) lose(errno);
    }
    void note(const std::string& line) override {
        flush();
        platform::writeText(streams.messages, line);
    }
    // Flushes the listing; false when any of it could not be written.
    bool finish() {
        flush();
        return !listingLost;
    }

private:
    void flush() {
        if (!listingLost && std::fflush(streams.listing) != 0) lose(errno);
    }
    void lose(int error) {
        listingLost = true;
        platform::writeText(streams.messages,
            noteLine(layout.programName,
                     "the listing could not be written to standard output: " + printableText(std::strerror(error))));
    }

    const Layout& layout;
    const ExtractorStreams& streams;
    bool listingLost = false;
};

}  // namespace

namespace {

int runChecked(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
               const ExtractorStreams& streams) {
    const CommandLine line = parseCommandLine(layout.programName, D88TOOLS_VERSION, argc, argv);
    if (!line.options) {
        platform::writeText(streams.listing, line.out);
        platform::writeText(streams.messages, line.err);
        return std::fflush(streams.listing) == 0 ? line.status : 1;
    }
    const char* image = line.options->image.c_str();
    errno = 0;
    if (!openImage(storage.image, image)) {
        const int error = errno != 0 ? errno : EIO;
        platform::writeText(streams.messages, openFailureText);
        platform::writeText(streams.messages,
            noteLine(layout.programName, "cannot open " + quotedText(image) + ": " + printableText(std::strerror(error))));
        return 1;
    }
    StreamReport report(layout, streams);
    // One note, beside the listing as it always was, for an image that holds no disk or is no D88 image.
    if (const std::string note = notD88Note(layout.programName, image, inspectImageHeaders(storage.image)); !note.empty()) {
        report.note(note);
    }
    int status = 0;
    if (line.options->optionsGiven) {
        status = runWithOptions(layout, storage, *line.options, report);
    } else {
        WriterSettings settings;
        settings.image = identityOf(image);
        DirectoryWriter writer(settings);
        extractImage(layout, storage, writer, report);
    }
    return report.finish() ? status : 1;
}

}  // namespace

int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams) {
    platform::useBinaryStandardStreams();
    platform::ignoreWriteSignals();
    platform::returnFreedBlocks();
    try {
        return runChecked(layout, storage, argc, argv, streams);
    } catch (const std::bad_alloc&) {
        // What was listed and written stays; a file being written is never left cut.
        std::fflush(streams.listing);
        std::fputs(layout.programName, streams.messages);  // no allocation: there may be no memory for one
        std::fputs(": out of memory\r\n", streams.messages);
        return 1;
    }
}
