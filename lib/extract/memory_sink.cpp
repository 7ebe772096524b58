/*
 * Keeps files in a vector, with a map from name key to index deciding whether a store appends or
 * overwrites.
 */
#include "memory_sink.h"

namespace {

// Windows takes names that differ only in case for one file, as its file systems do.
std::string nameKey(const std::string& fileName, NameRule rule) {
    return rule == NameRule::windows ? windowsNameKey(fileName) : fileName;
}

}  // namespace

FileOutcome MemorySink::store(const EntryFile& file) {
    // An entry with nothing read leaves an earlier file of its name untouched.
    if (file.bytesRead == 0) return {};
    FileOutcome stored;
    stored.fileName = plainFileName(file.name, rule);
    stored.outcome = Outcome::unusableName;
    if (stored.fileName.empty()) return stored;
    stored.renamed = stored.fileName != file.name;
    // For a new key, kept.size() is the index that emplace_back fills next.
    const auto [at, isNew] = byName.try_emplace(nameKey(stored.fileName, rule), kept.size());
    if (isNew) {
        kept.emplace_back();
    } else if (kept[at->second].disk != file.disk) {
        // Saved before the assignment below overwrites them; a repeat within one disk is replaced
        // without this.
        stored.replacedDisk = kept[at->second].disk;
        stored.replacedName = kept[at->second].fileName;
    }
    kept[at->second] = {file.disk, file.slot, stored.fileName, {file.bytes.begin(), file.bytes.end()}};
    stored.outcome = Outcome::written;
    return stored;
}
