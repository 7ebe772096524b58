// A sink that keeps the files in memory, as the directory of one run would hold them under the
// given name rule (where Windows ignores case in names, so does it): for tests, fuzz targets and
// builds without a file system of their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "names.h"
#include "sink.h"

class MemorySink : public Sink {
public:
    struct File {
        std::int32_t disk;  // of the entry that wrote it last
        std::int32_t slot;
        std::string fileName;
        std::vector<std::uint8_t> bytes;
    };

    explicit MemorySink(NameRule rule = NameRule::posix) : rule(rule) {}
    FileOutcome store(const EntryFile& file) override;
    // In the order first written; a file written again keeps its place and takes the new bytes.
    const std::vector<File>& files() const { return kept; }

private:
    NameRule rule;
    std::vector<File> kept;
    std::map<std::string, std::size_t> byName;  // index into kept, by the name as the rule compares it
};
