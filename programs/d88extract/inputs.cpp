#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "paths.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The part before the last dot; the whole name when the dot is its first byte or there is none.
std::string withoutExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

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
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            parents.insert(key.substr(0, slash));
        }
    }
    return parents;
}

// Adds the images below folder, a folder below root or root itself; a folder that cannot be
// read is noted, and the walk goes on with the others. Symbolic links to folders are not
// followed, so the walk ends whatever links the tree holds.
void walkFolder(const fs::path& folder, const fs::path& root, const std::string& given, bool allFiles,
                std::vector<ImageInput>& found, Inputs& inputs) {
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        std::error_code typeError;
        if (entries->is_directory(typeError) && !entries->is_symlink(typeError)) {
            walkFolder(entries->path(), root, given, allFiles, found, inputs);
            continue;
        }
        if (!entries->is_regular_file(typeError)) continue;
        if (!allFiles && !hasImageExtension(platform::narrowPath(entries->path().filename()))) continue;
        const std::string relative = platform::narrowPath(entries->path().lexically_relative(root));
        const bool slashEnds = !given.empty() && (given.back() == '/' || given.back() == '\\');
        found.push_back({given + (slashEnds ? "" : "/") + relative, relative, entries->file_size(typeError)});
    }
    if (error) {
        std::string shown = given;
        if (folder != root) {
            if (shown.empty() || shown.back() != '/') shown += '/';
            shown += platform::narrowPath(folder.lexically_relative(root));
        }
        inputs.problems.push_back("cannot read the folder " + quotedText(shown) + ": " + printableText(error.message()));
    }
}

void addFolder(const fs::path& root, const std::string& given, bool allFiles, Inputs& inputs) {
    std::vector<ImageInput> found;
    walkFolder(root, root, given, allFiles, found, inputs);
    std::sort(found.begin(), found.end(),
              [](const ImageInput& a, const ImageInput& b) { return a.folder < b.folder; });
    inputs.images.insert(inputs.images.end(), found.begin(), found.end());
}

}  // namespace

bool hasImageExtension(const std::string& fileName) {
    static const std::set<std::string> extensions = {".d88", ".d77", ".88d", ".d68", ".d98"};
    const std::size_t dot = fileName.rfind('.');
    return dot != std::string::npos && dot > 0 && extensions.count(lowerAscii(fileName.substr(dot))) > 0;
}

Inputs findImages(const std::vector<std::string>& paths, bool allFiles) {
    Inputs inputs;
    for (const std::string& given : paths) {
        const fs::path path = platform::widePath(given);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            addFolder(path, given, allFiles, inputs);
        } else if (fs::exists(status)) {
            // The folder is named later from the file name, which the folder field holds until then.
            inputs.images.push_back({given, platform::narrowPath(path.filename()), fs::file_size(path, error)});
        } else {
            inputs.problems.push_back("cannot open " + quotedText(given) + ": " +
                                      printableText(error ? error.message() : "No such file or directory"));
        }
    }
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
