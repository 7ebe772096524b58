// The splitter's scan and cut on arbitrary bytes as a container, with /C so that every piece is
// written, once with each pattern choice. The piece files, read back in piece order and joined,
// must be exactly the bytes from the first start to the end of the input, and no two pieces may
// share a file name.
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kvz_cutter.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void checkTable(const kvz::PieceTable& table, std::size_t size) {
    for (std::size_t k = 0; k < table.size(); ++k) {
        fuzz::check(table[k] >= 1 && static_cast<std::size_t>(table[k]) + 4 <= size, "a start leaves its signature room");
        fuzz::check(k == 0 || table[k] - table[k - 1] >= 4, "starts ascend at least 4 apart");
    }
}

void cutAndCheck(const fs::path& directory, const std::uint8_t* data, std::size_t size, bool forcePattern2) {
    fs::create_directory(directory);
    const fs::path input = directory / "in.kvz";
    fuzz::writeFile(input, data, size);
    const kvz::RunSettings settings{*kvz::platform::fromAnsi(input.string()),
                                    *kvz::platform::fromAnsi(directory.string() + "/"), u"P", true, forcePattern2};

    kvz::PieceTable table;
    bool scanFailed = false;
    try {
        table = kvz::findPieces(kvz::ContainerBytes({data, size}), forcePattern2);
    } catch (const kvz::RunFailure&) {
        scanFailed = true;  // more than 32,767 starts
    }
    checkTable(table, size);

    // A console never acquired writes nowhere: the lines are not what is checked here.
    const kvz::ConsoleWriter console;
    bool cut = false, failed = false;
    try {
        cut = kvz::cutContainer(console, settings);
    } catch (const kvz::RunFailure&) {
        failed = true;
    }
    fuzz::check(failed == (size == 0 || scanFailed), "only an empty input or too many starts fail");
    const bool cuts = !failed && !table.empty() && !(table.size() == 1 && table.front() == 1);
    fuzz::check(cut == cuts, "a container is cut when it has starts beyond position 1");

    std::set<std::string> names;
    std::vector<std::uint8_t> joined;
    if (cuts) {
        for (std::size_t k = 1; k <= table.size(); ++k) {
            const std::string name = *kvz::platform::toAnsi(kvz::pieceFileName(settings.baseName, k));
            fuzz::check(names.insert(name).second, "no two pieces share a file name");
            const std::vector<std::uint8_t> piece = readBytes(directory / name);
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        const std::size_t first = static_cast<std::size_t>(table.front()) - 1;
        fuzz::check(joined == std::vector<std::uint8_t>(data + first, data + size),
                    "the pieces joined are the bytes from the first start to the end");
    }
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        ++entries;
        fuzz::check(entry.path() == input || names.count(entry.path().filename().string()) == 1,
                    "no file but the input and the pieces");
    }
    fuzz::check(entries == names.size() + 1, "one file for each piece");
    fs::remove_all(directory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDirectory scratch("kvz-splitter-fuzz");
    for (const bool forcePattern2 : {false, true}) cutAndCheck(scratch.path() / "run", data, size, forcePattern2);
    return 0;
}
