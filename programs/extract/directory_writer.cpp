#include "directory_writer.h"

#include <cerrno>
#include <span>

#include "names.h"
#include "text_output.h"

namespace {

// The longest file name an entry can give: 8 name bytes, a dot and 3 extension bytes. The
// temporaries' names (NAME.000000.part) are longer, so that no entry of a run, however it is
// named, is ever written under a temporary's name or taken for one. Made from the plain file
// name, they follow the same rule: no character the rule refuses, no last dot, and the part
// before the first dot is the file name's, so never a device name.
constexpr std::size_t longestEntryName = 12;
static_assert(lsnLayout.nameBufferSize() - 1 <= longestEntryName &&
              tsLayout.nameBufferSize() - 1 <= longestEntryName);

// Writes the file under its name in the directory; returns an empty text and the new file's
// identity on success, else why the file could not be written. Without replace a file that
// appeared under the name meanwhile is kept, and kept is set.
std::string writeWhole(const platform::Directory& directory, const platform::Path& name,
                       std::span<const std::uint8_t> bytes, std::optional<std::int64_t> modified, bool replace,
                       bool& kept, std::optional<FileIdentity>& identity) {
    platform::NewFile file;
    if (!file.create(directory, name)) return platform::errorText(errno);
    if (!platform::writeAll(file.handle(), bytes.data(), bytes.size())) return platform::errorText(errno);
    if (modified && !platform::setModifiedTime(file.handle(), *modified)) return platform::errorText(errno);
    identity = platform::identityOfOpen(file.handle());
    if (file.commit(replace)) return {};
    kept = !replace && errno == EEXIST;
    return platform::errorText(errno);
}

// Why a folder could not be opened, in the notes' words.
std::string folderError(int error) {
    return error == ELOOP ? "a symbolic link stands there, not followed" : platform::errorText(error);
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::string& path) {
    return platform::identityOf(platform::pathOfBytes(path), true);
}

std::string makeDirectories(const std::string& path) {
    return platform::makeDirectories(path) ? std::string() : platform::errorText(errno);
}

const DirectoryWriter::Folder& DirectoryWriter::folderOf(std::int32_t disk) {
    if (!base) {
        base.emplace();
        base->shown = settings.directory;
        if (!base->shown.empty() && base->shown.back() != '/' && base->shown.back() != '\\') base->shown += '/';
        if (settings.open == nullptr &&
            !base->directory.open(platform::pathOfBytes(settings.directory.empty() ? "." : settings.directory))) {
            base->error = platform::errorText(errno);
        }
    }
    if (!settings.perDisk) return *base;
    if (const auto known = diskFolders.find(disk); known != diskFolders.end()) return known->second;
    Folder& folder = diskFolders[disk];
    const std::string name = formatText("disk%d", disk + 1);
    folder.shown = base->shown + name + "/";
    const platform::Directory& in = settings.open != nullptr ? *settings.open : base->directory;
    folder.error = base->error;
    if (folder.error.empty() && !folder.directory.open(in, platform::pathOfBytes(name), platform::Directory::Make::ifMissing)) {
        folder.error = folderError(errno);
    }
    return folder;
}

std::string DirectoryWriter::fileNameOf(std::string_view entryName, bool& renamed) const {
    const auto decoded = settings.utf8Names ? platform::shiftJisToUtf8(entryName) : std::nullopt;
    const std::string_view name = decoded ? std::string_view(*decoded) : entryName;
    std::string fileName =
        plainFileName(name, platform::fileNameRule, decoded ? NameEncoding::utf8 : platform::fileNameEncoding);
    renamed = renamed || fileName != name;
    return fileName;
}

const DirectoryWriter::Folder* DirectoryWriter::subfolderOf(std::int32_t disk, std::span<const std::string> names,
                                                            bool& renamed) {
    const Folder* above = &folderOf(disk);
    std::string key;
    for (const std::string& entryName : names) {
        const std::string name = fileNameOf(entryName, renamed);
        if (name.empty()) return nullptr;
        key += name + "/";
        auto [at, made] = subfolders.try_emplace({disk, key});
        Folder& folder = at->second;
        if (made) {
            folder.shown = above->shown + name + "/";
            folder.error = above->error;
            const platform::Directory& in = above->directory.isOpen() ? above->directory : *settings.open;
            if (folder.error.empty() && !folder.directory.open(in, platform::pathOfBytes(name), platform::Directory::Make::ifMissing)) {
                folder.error = folderError(errno);
            }
        }
        above = &folder;
    }
    return above;
}

FileOutcome DirectoryWriter::store(const EntryFile& file) {
    if (file.bytesRead == 0) return {};
    FileOutcome outcome;
    outcome.outcome = Outcome::unusableName;
    outcome.fileName = fileNameOf(file.name, outcome.renamed);
    if (outcome.fileName.empty()) return outcome;
    const platform::Path fileName = platform::pathOfBytes(outcome.fileName);
    const Folder* inFolder = subfolderOf(file.disk, file.folder, outcome.renamed);
    if (inFolder == nullptr) {
        outcome.fileName.clear();
        return outcome;
    }
    const Folder& folder = *inFolder;
    outcome.fileName = folder.shown + outcome.fileName;
    if (!folder.error.empty()) {
        outcome.outcome = Outcome::failed;
        outcome.reason = folder.error;
        return outcome;
    }
    // Without perDisk the folder is the directory given, open already or opened here.
    const platform::Directory& directory = folder.directory.isOpen() ? folder.directory : *settings.open;
    // A symbolic link under an entry's name is itself replaced, so it is the link that counts.
    const auto standing = directory.statusOf(fileName, false);
    const std::optional<FileIdentity> before = standing ? std::optional(standing->identity) : std::nullopt;
    if (before && before == settings.image) {
        outcome.outcome = Outcome::isTheImage;
        return outcome;
    }
    bool kept = !settings.replace && before.has_value();
    std::optional<FileIdentity> after;
    if (!kept) outcome.reason = writeWhole(directory, fileName, file.bytes, file.modified, settings.replace, kept, after);
    if (kept) {
        outcome.outcome = Outcome::exists;
        outcome.reason.clear();
    } else if (!outcome.reason.empty()) {
        outcome.outcome = Outcome::failed;
    } else {
        outcome.outcome = Outcome::written;
        recordWritten(file.disk, before, after, outcome);
    }
    return outcome;
}

void DirectoryWriter::recordWritten(std::int32_t disk, const std::optional<FileIdentity>& before,
                                    const std::optional<FileIdentity>& after, FileOutcome& outcome) {
    if (before) {
        const auto replaced = written.find(*before);
        if (replaced != written.end()) {
            if (replaced->second.disk != disk) {
                outcome.replacedDisk = replaced->second.disk;
                outcome.replacedName = replaced->second.fileName;
            }
            written.erase(replaced);
        }
    }
    if (after) written[*after] = {disk, outcome.fileName};
}
