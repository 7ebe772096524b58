#include "program.h"

#include "directory_writer.h"
#include "text_output.h"

namespace {

// "ファイルをオープンできません" in Shift_JIS, whatever the host's own encoding.
constexpr char openFailureText[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

class StreamReport : public Report {
public:
    explicit StreamReport(const ExtractorStreams& streams) : streams(streams) {}
    void listing(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), streams.listing); }
    void note(const std::string& line) override { put(streams.messages, line); }

private:
    const ExtractorStreams& streams;
};

}  // namespace

int runExtractor(const Layout& layout, const ExtractorStorage& storage, int argc, char** argv,
                 const ExtractorStreams& streams) {
    useBinaryStandardStreams();
    if (argc != 2) {
        put(streams.messages, formatText("Usage: %s [d88file]\r\n", argc > 0 && argv[0] ? argv[0] : ""));
        return 1;
    }
    if (!storage.image.open(argv[1])) {
        put(streams.messages, openFailureText);
        return 1;
    }
    DirectoryWriter writer;
    StreamReport report(streams);
    extractImage(layout, storage, writer, report);
    return 0;
}
