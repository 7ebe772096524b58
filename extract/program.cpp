#include "program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "directory_writer.h"
#include "names.h"
#include "text_output.h"

namespace {

// "ファイルをオープンできません" in Shift_JIS, whatever the host's own encoding.
constexpr char openFailureText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

std::string note(const Layout& layout, const std::string& text) {
    return std::string(layout.programName) + ": " + text + "\r\n";
}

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
        put(streams.messages, line);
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
        put(streams.messages,
            ::note(layout, "the listing could not be written to standard output: " + noteText(std::strerror(error))));
    }

    const Layout& layout;
    const ExtractorStreams& streams;
    bool listingLost = false;
};

std::string usage(const char* program) { return formatText("Usage: %s [d88file]\r\n", program); }

// A name the image is taken for only as ./--help and ./--version.
int answerOption(const Layout& layout, const std::string& option, const char* program, const ExtractorStreams& streams) {
    if (option == "--version") {
        put(streams.listing, formatText("%s %s\r\n", layout.programName, D88TOOLS_VERSION));
    } else {
        put(streams.listing, usage(program) + layout.summary +
                                 "\r\n"
                                 "  --help     show this text\r\n"
                                 "  --version  show the version\r\n"
                                 "An image named --help or --version is given as ./--help or ./--version.\r\n");
    }
    return std::fflush(streams.listing) == 0 ? 0 : 1;
}

}  // namespace

int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams) {
    useBinaryStandardStreams();
#ifndef _WIN32
    // A closed or full standard output, or a file-size limit, is a write error to report and go
    // on from, not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const char* program = argc > 0 && argv[0] ? argv[0] : "";
    if (argc != 2) {
        put(streams.messages, usage(program));
        return 1;
    }
    const std::string argument = argv[1];
    if (argument == "--help" || argument == "--version") return answerOption(layout, argument, program, streams);
    errno = 0;
    if (!storage.image.open(argv[1])) {
        // The reader refuses a directory, which the C library opens, without a system error.
        const int error = errno != 0 ? errno : EISDIR;
        put(streams.messages, openFailureText);
        put(streams.messages,
            note(layout, "cannot open \"" + noteText(argument) + "\": " + noteText(std::strerror(error))));
        return 1;
    }
    DirectoryWriter writer(identityOf(argv[1]));
    StreamReport report(layout, streams);
    extractImage(layout, storage, writer, report);
    return report.finish() ? 0 : 1;
}
