/*
 * Builds the JSON object for one entry from what the directory says of it and what the sink did
 * with it. The entry's own fields come first, then the path, then a result that depends on the
 * length before the outcome. The name is escaped and also given as raw hex, while the path is
 * plain text.
 */
#include "entry_json.h"

#include "json_text.h"
#include "names.h"
#include "platform.h"
#include "text_output.h"

namespace {

const char* reasonName(Outcome outcome) {
    switch (outcome) {
        case Outcome::written: return "written";
        case Outcome::notRead: return "notRead";
        case Outcome::unusableName: return "unusableName";
        case Outcome::isTheImage: return "isTheImage";
        case Outcome::exists: return "exists";
        case Outcome::listOnly: return "listOnly";
        case Outcome::failed: return "failed";
    }
    // Reached only by a value no case names; without a default, a compiler can warn of an
    // enumerator left out.
    return "";
}

// The directories as given, the file name decoded as the entry's name is.
std::string pathText(const std::string& path, bool utf8Names) {
    const std::size_t slash = path.find_last_of('/');
    // For "disk1/A.TXT" this is 6, so "disk1/" passes unchanged; without a slash the whole path is
    // the name.
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view fileName = std::string_view(path).substr(nameAt);
    // With utf8Names the name is decoded already, and decoding it again could garble it.
    return path.substr(0, nameAt) + (utf8Names ? std::string(fileName) : nameText(fileName));
}

}  // namespace

std::string nameText(std::string_view name) { return platform::shiftJisToUtf8(name).value_or(std::string(name)); }

std::string shownName(std::string_view name) {
    static const CharacterDecoder utf8Decoder = platform::shiftJisToUtf8;
    return escapedText(name, utf8Decoder);
}

EntryJson entryJson(const EntryFile& file, const FileOutcome& stored, bool utf8Names) {
    EntryJson entry = objectOf<EntryJson>({{"slot", file.slot},
                                           {"name", shownName(file.name)},
                                           {"nameHex", hexBytes(file.name)},
                                           {"track", file.start.track},
                                           {"sector", file.start.sector},
                                           {"size", file.start.size}});
    entry["path"] = stored.fileName.empty() ? EntryJson() : EntryJson(pathText(stored.fileName, utf8Names));
    // Tested before the outcome, because an entry of length 0 has no file to write and would
    // otherwise be reported as notWritten.
    if (file.start.size == 0) {
        entry["result"] = "empty";
    } else if (stored.outcome == Outcome::written) {
        // With size 1000 and 768 bytes read, the file is "partial" and bytesRead is 768.
        entry["result"] = file.bytesRead < file.start.size ? "partial" : "written";
        if (file.bytesRead < file.start.size) entry["bytesRead"] = file.bytesRead;
    } else {
        entry["result"] = "notWritten";
        entry["reason"] = reasonName(stored.outcome);
        if (stored.outcome == Outcome::failed) entry["error"] = stored.reason;
    }
    return entry;
}
