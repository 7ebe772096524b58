#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "image_source.h"
#include "platform.h"

namespace {

// Changes the bytes A to Z alone, whatever the locale, so names compare the same on every machine.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The part before the last dot; the whole name when the dot is its first byte or there is none.
std::string withoutExtension(const std::string& name) {
    // "a.b.d88" gives "a.b", while ".d88" stays whole.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Empty parts are dropped: "a//b/" gives "a" and "b".
std::vector<std::string> pathParts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// A part of an image's path as a folder name, by the rule as for the entries' names. Where the
// system's names are UTF-8, a part that is UTF-8 is text already; any other is taken for
// Shift_JIS (as a Japanese archive unpacked leaves it) and, with utf8Names, decoded where it
// decodes.
std::string plainPart(const std::string& part, NameRule rule, bool utf8Names) {
    if (platform::namesAreUtf8 && isUtf8(part)) return plainFileName(part, rule, NameEncoding::utf8);
    if (utf8Names) {
        if (const std::optional<std::string> decoded = platform::shiftJisToUtf8(part)) {
            return plainFileName(*decoded, rule, NameEncoding::utf8);
        }
    }
    return plainFileName(part, rule, platform::fileNameEncoding);
}

// The folder of an image found at relative (its parts joined with '/').
std::string folderOf(const std::string& relative, bool keepExtension, NameRule rule, bool utf8Names) {
    std::vector<std::string> parts = pathParts(relative);
    if (parts.empty()) return "_";
    if (!keepExtension) {
        const std::string shorter = withoutExtension(parts.back());
        if (!plainPart(shorter, rule, utf8Names).empty()) parts.back() = shorter;
    }
    std::string folder;
    for (const std::string& part : parts) {
        const std::string plain = plainPart(part, rule, utf8Names);
        folder += (folder.empty() ? "" : "/") + (plain.empty() ? std::string("_") : plain);
    }
    return folder;
}

// Every folder that holds another one of folders, compared ignoring case.
std::set<std::string> parentsOf(const std::vector<std::string>& folders) {
    std::set<std::string> parents;
    for (const std::string& folder : folders) {
        const std::string key = lowerAscii(folder);
        // "a/b/c" adds "a" and "a/b" but not itself.
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            parents.insert(key.substr(0, slash));
        }
    }
    return parents;
}

// A file of a walk, as found.
struct Found {
    std::string relative;  // below the PATH
    platform::FileStatus status;
    platform::FileIdentity nameIdentity;
};

// The PATH given, then '/' and the path below it, as the notes and the records show it.
std::string shownPath(const std::string& given, const std::string& relative) {
    if (relative.empty()) return given;
    const bool slashEnds = !given.empty() && (given.back() == '/' || given.back() == '\\');
    return given + (slashEnds ? "" : "/") + relative;
}

// Adds the files below folder, whose path below the PATH is relative ("" for the PATH itself),
// to found, and the names that are not files to problems. A folder that cannot be read is noted,
// and the walk goes on with the others. Each folder is opened in the one above it without
// following a link, so the walk stays in the tree whatever links it holds.
void walkFolder(const platform::Directory& folder, const std::string& relative, const std::string& given,
                bool allFiles, std::vector<Found>& found, Inputs& inputs) {
    std::vector<platform::Directory::Entry> entries;
    if (!folder.list(entries)) {
        inputs.problems.push_back("cannot read the folder " + quotedText(shownPath(given, relative)) + ": " +
                                  printableText(platform::errorText(errno)));
        return;
    }
    for (const platform::Directory::Entry& entry : entries) {
        const std::string name = platform::bytesOfPath(entry.name);
        if (hasWorkingEnding(name)) continue;
        const std::string below = relative.empty() ? name : relative + "/" + name;
        if (entry.kind == platform::FileKind::directory) {
            platform::Directory inner;
            if (inner.open(folder, entry.name, platform::Directory::Make::no)) {
                walkFolder(inner, below, given, allFiles, found, inputs);
            } else {
                inputs.problems.push_back("cannot read the folder " + quotedText(shownPath(given, below)) + ": " +
                                          printableText(platform::errorText(errno)));
            }
            continue;
        }
        if (!allFiles && !hasImageExtension(name)) continue;
        const auto standing = folder.statusOf(entry.name, false);
        if (!standing) continue;  // gone meanwhile
        auto status = standing;
        if (standing->kind == platform::FileKind::link) status = folder.statusOf(entry.name, true);
        // A link to a folder is not followed, and is no image either.
        if (status && status->kind == platform::FileKind::directory) continue;
        if (!status || status->kind != platform::FileKind::regular) {
            const platform::FileKind kind = status ? status->kind : platform::FileKind::link;
            inputs.problems.push_back(quotedText(shownPath(given, below)) + ": not read: " + notAnImageFile(kind));
            continue;
        }
        found.push_back({below, *status, standing->identity});
    }
}

void addFolder(const platform::Directory& root, const std::string& given, bool allFiles, Inputs& inputs) {
    std::vector<Found> found;
    walkFolder(root, "", given, allFiles, found, inputs);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.relative < b.relative; });
    for (const Found& file : found) {
        inputs.images.push_back({shownPath(given, file.relative), file.relative, file.status.size, file.status.identity,
                                 file.nameIdentity, 0});
    }
}

// Adds the PATH as a folder walked or an image, else notes why it is neither.
void addPath(const std::string& given, bool allFiles, Inputs& inputs) {
    const platform::Path path = platform::pathOfBytes(given);
    const auto status = platform::statusOf(path, true);
    if (!status) {
        const int error = errno;
        const auto standing = platform::statusOf(path, false);
        inputs.problems.push_back(standing && standing->kind == platform::FileKind::link
                                      ? quotedText(given) + ": not read: " + notAnImageFile(platform::FileKind::link)
                                      : "cannot open " + quotedText(given) + ": " + printableText(platform::errorText(error)));
        return;
    }
    if (status->kind == platform::FileKind::directory) {
        platform::Directory root;
        if (root.open(path)) {
            addFolder(root, given, allFiles, inputs);
        } else {
            inputs.problems.push_back("cannot read the folder " + quotedText(given) + ": " +
                                      printableText(platform::errorText(errno)));
        }
        return;
    }
    if (status->kind != platform::FileKind::regular) {
        inputs.problems.push_back(quotedText(given) + ": not read: " + notAnImageFile(status->kind));
        return;
    }
    const auto standing = platform::statusOf(path, false);
    // The folder is named later from the file name, which the folder field holds until then.
    inputs.images.push_back({given, std::string(platform::fileNameOf(given)), status->size, status->identity,
                             standing ? standing->identity : status->identity, 0});
}

// Keeps the first of the images that are one file, in input order, and numbers them.
void takeEachOnce(Inputs& inputs) {
    std::map<platform::FileIdentity, std::string> first;
    std::vector<ImageInput> kept;
    for (ImageInput& image : inputs.images) {
        const auto [taken, isNew] = first.emplace(image.identity, image.path);
        if (!isNew) {
            inputs.notes.push_back(quotedText(image.path) + " is " + quotedText(taken->second) + " again: taken once");
            continue;
        }
        image.number = kept.size();
        kept.push_back(std::move(image));
    }
    inputs.images = std::move(kept);
}

}  // namespace

bool hasWorkingEnding(const std::string& name) {
    const std::string ending = workingEnding;
    return name.size() >= ending.size() && lowerAscii(name.substr(name.size() - ending.size())) == ending;
}

bool hasImageExtension(const std::string& fileName) {
    static const std::set<std::string> extensions = {".d88", ".d77", ".88d", ".d68", ".d98"};
    const std::size_t dot = fileName.rfind('.');
    // The dot must not be the first byte, so a file named just ".d88" does not count.
    return dot != std::string::npos && dot > 0 && extensions.count(lowerAscii(fileName.substr(dot))) > 0;
}

Inputs findImages(const std::vector<std::string>& paths, bool allFiles) {
    Inputs inputs;
    for (const std::string& given : paths) addPath(given, allFiles, inputs);
    takeEachOnce(inputs);
    return inputs;
}

void nameFolders(std::vector<ImageInput>& images, NameRule rule, bool utf8Names, const std::string& reservedEnding) {
    std::vector<std::string> folders;
    for (const ImageInput& image : images) folders.push_back(folderOf(image.folder, false, rule, utf8Names));
    std::map<std::string, int> wanted;
    for (const std::string& folder : folders) ++wanted[lowerAscii(folder)];
    const std::set<std::string> parents = parentsOf(folders);
    for (std::size_t index = 0; index < images.size(); ++index) {
        const std::string key = lowerAscii(folders[index]);
        if (wanted[key] > 1 || parents.count(key) > 0) {
            folders[index] = folderOf(images[index].folder, true, rule, utf8Names);
        }
    }
    const std::set<std::string> finalParents = parentsOf(folders);
    std::set<std::string> taken;
    const std::string reserved = lowerAscii(reservedEnding);
    for (std::size_t index = 0; index < images.size(); ++index) {
        std::string folder = folders[index];
        const std::string key = lowerAscii(folder);
        if (key.size() >= reserved.size() && key.compare(key.size() - reserved.size(), reserved.size(), reserved) == 0) {
            folder += '_';
        }
        const std::string base = folder;
        for (int copy = 2; taken.count(lowerAscii(folder)) > 0 || finalParents.count(lowerAscii(folder)) > 0; ++copy) {
            folder = base + "~" + std::to_string(copy);
        }
        taken.insert(lowerAscii(folder));
        images[index].folder = folder;
    }
}
