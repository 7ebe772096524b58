/*
 * Keeps extracted files in memory under their plain names; a later entry with the same name takes
 * over the earlier one's place in kept.
 */
#include "memory_sink.h"

Stored MemorySink::store(const EntryFile& file) {
    if (file.bytesRead == 0) return {};
    Stored stored{Outcome::unusableName, plainFileName(file.name, rule), {}};
    if (stored.fileName.empty()) return stored;
    const auto [at, isNew] = byName.try_emplace(stored.fileName, kept.size());
    if (isNew) kept.emplace_back();
    kept[at->second] = {file.disk, file.slot, stored.fileName, {file.bytes.begin(), file.bytes.end()}};
    stored.outcome = Outcome::written;
    return stored;
}
