// The JSON record of one entry, as the extractors' --json gives it, for every program that
// reports entries so.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sink.h"

// Keys in the order written, as d88info's are.
using EntryJson = nlohmann::ordered_json;

// A file name of a path as text: decoded from Shift_JIS where it is valid there, else its bytes as
// they are (JSON shows bytes that are not UTF-8 as U+FFFD).
std::string nameText(std::string_view name);

// An entry's name as every report shows it in UTF-8 (d88info's JSON too): escapedText with a
// UTF-8 decoder, so each Shift_JIS character decoded and every other byte, '\' and '"' as \xNN.
std::string shownName(std::string_view name);

// slot, name, nameHex, track, sector, size, path (or null), result ("empty" for a length of 0),
// and bytesRead for a partial file or reason (and the system's error) for one not written. With utf8Names the file names
// in paths are as written, else decoded as the entry's name is.
EntryJson entryJson(const EntryFile& file, const FileOutcome& stored, bool utf8Names);
