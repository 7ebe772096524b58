/*
 * Runs one extractor program from its command line to its exit status. The parsed line either ends
 * the run with its own texts and status, or names an image that must open before anything is
 * extracted. Without options the files go to a DirectoryWriter; with them runWithOptions takes
 * over, and both ways report through the same StreamReport.
 */
#include "program.h"

#include "directory_writer.h"
#include "option_run.h"
#include "options.h"
#include "text_output.h"

namespace {

// "ファイルをオープンできません" in Shift_JIS, whatever the host's own encoding.
constexpr char openFailureText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

class StreamReport : public Report {
public:
    explicit StreamReport(const ExtractorStreams& streams) : streams(streams) {}
    // Written by length, since a string_view need not end in a NUL.
    void listing(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), streams.listing); }
    void note(const std::string& line) override { put(streams.messages, line); }

private:
    // Held by reference, so the streams must outlive the report.
    const ExtractorStreams& streams;
};

}  // namespace

int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams) {
    useBinaryStandardStreams();
    const CommandLine line = parseCommandLine(layout.programName, D88TOOLS_VERSION, argc, argv);
    if (!line.options) {
        put(streams.listing, line.out);
        put(streams.messages, line.err);
        return line.status;
    }
    if (!storage.image.open(line.options->image.c_str())) {
        put(streams.messages, openFailureText);
        return 1;
    }
    StreamReport report(streams);
    if (line.options->optionsGiven) return runWithOptions(layout, storage, *line.options, streams.listing, report);
    DirectoryWriter writer;
    extractImage(layout, storage, writer, report);
    return 0;
}
