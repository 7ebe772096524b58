// One extractor's whole run on arbitrary bytes as its image, in a fresh directory. Afterwards no
// file may exist outside that directory, the directory holds plain files only, and each of them
// bears the name of a listed entry and has the length that an entry of that name lists.
// Built once for each layout (EXTRACT_LAYOUT is lsnLayout or tsLayout).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "extract.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const Layout& layout = EXTRACT_LAYOUT;

// The program's static storage, as its main has it.
d88::D88Image image;
std::uint8_t directoryBuffer[layout.directoryBufferSize];
std::uint8_t fileBuffer[layout.fileBufferSize];
char nameBuffer[layout.nameBufferSize()];

// Reads a lower-case hexadecimal field that ends at the given text.
unsigned long hexField(std::string_view& text, std::string_view ending) {
    unsigned long value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && digits < 8; ++digits) {
        const char c = text[digits];
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<unsigned long>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<unsigned long>(c - 'a' + 10);
        } else {
            break;
        }
    }
    fuzz::check(digits >= 2 && text.substr(digits, ending.size()) == ending, "a listing field");
    text.remove_prefix(digits + ending.size());
    return value;
}

// The files of the output directory, each with whether a listing line accounts for it.
struct OutputFile {
    std::uintmax_t size;
    bool listed = false;
};

// Reads listing lines back: the name (it never holds a space), the blanks that pad it, then
// "  TRACK:hh SECTOR:hh SIZE:hhhh" and CR LF. Anything else is a finding. A line accounts for
// the file of its output name when it lists that file's length.
void matchListing(std::string_view text, std::map<std::string, OutputFile>& files) {
    while (!text.empty()) {
        const std::size_t nameEnd = text.find(' ');
        fuzz::check(nameEnd != std::string_view::npos, "a listing line ends its name with blanks");
        const std::string name(text.substr(0, nameEnd));
        const std::size_t fields = text.find_first_not_of(' ', nameEnd);
        fuzz::check(fields != std::string_view::npos && fields - nameEnd >= 2, "two blanks after the name");
        text.remove_prefix(fields);
        fuzz::check(text.substr(0, 6) == "TRACK:", "TRACK: after the name");
        text.remove_prefix(6);
        hexField(text, " SECTOR:");
        hexField(text, " SIZE:");
        const unsigned long size = hexField(text, "\r\n");
        if (files.empty()) continue;
        const auto file = files.find(outputFileName(name.c_str()));
        if (file != files.end() && file->second.size == size) file->second.listed = true;
    }
}

void checkOutput(const fs::path& root, const fs::path& outputDirectory, std::string_view listing) {
    for (const auto& entry : fs::directory_iterator(root)) {
        fuzz::check(entry.path() == outputDirectory || entry.path().filename() == "in.d88",
                    "no file outside the output directory");
    }
    std::map<std::string, OutputFile> files;
    for (const auto& entry : fs::directory_iterator(outputDirectory)) {
        fuzz::check(entry.is_regular_file() && !entry.is_symlink(), "plain files only");
        files[entry.path().filename().string()] = {entry.file_size()};
    }
    matchListing(listing, files);
    for (const auto& [name, file] : files) {
        // Some entry of that name wrote the file: its line shows the file's name and length.
        fuzz::check(file.listed, "every file has the name and the length of a listing line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDirectory scratch("d88-extract-fuzz");
    const fs::path& root = scratch.path();
    const fs::path imagePath = root / "in.d88";
    const fs::path outputDirectory = root / "out";
    fuzz::writeFile(imagePath, data, size);
    fs::create_directory(outputDirectory);
    const fs::path startDirectory = fs::current_path();
    fs::current_path(outputDirectory);

    char* listingBytes = nullptr;
    std::size_t listingSize = 0;
    std::FILE* listing = open_memstream(&listingBytes, &listingSize);
    std::FILE* messages = std::fopen("/dev/null", "w");
    fuzz::check(listing != nullptr && messages != nullptr, "streams");
    std::string program(layout.programName), imageArgument(imagePath.string());
    char* argv[] = {program.data(), imageArgument.data(), nullptr};
    const int status = runExtractor(layout, {image, directoryBuffer, fileBuffer, nameBuffer}, 2, argv,
                                    {listing, messages});
    image.close();  // the program leaves that to its exit
    std::fclose(messages);
    std::fclose(listing);
    fs::current_path(startDirectory);

    fuzz::check(status == 0, "status 0 for any image that opens");
    checkOutput(root, outputDirectory, std::string_view(listingBytes, listingSize));
    std::free(listingBytes);
    fs::remove_all(outputDirectory);
    return 0;
}
