#include "kvz_program.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace kvz {

namespace {

constexpr std::size_t fullPathBufferLength = 512;

platform::Path pathOf(std::u16string_view text) {
    std::optional<platform::Path> path = platform::pathOfText(text);
    if (!path) fail();
    return std::move(*path);
}

}  // namespace

void ConsoleWriter::acquire() { handle_ = platform::acquireConsole(); }

void ConsoleWriter::writeLine(std::u16string_view text) {
    std::u16string line(text);
    line += u"\r\n";
    const std::optional<std::string> bytes = platform::toConsole(line);
    if (!bytes) fail();
    platform::writeConsole(handle_, *bytes);
}

void ConsoleWriter::release() const { platform::releaseConsole(handle_); }

std::u16string fullInputPath(std::u16string_view rawPath) {
    const std::optional<std::string> path = platform::toAnsi(rawPath);
    std::optional<std::string> buffer = platform::toAnsi(std::u16string(fullPathBufferLength, u' '));
    if (!path || !buffer) fail();
    // The length passed is the buffer's own, so the call can never write past it.
    platform::fullPathName(path->c_str(), buffer->size(), buffer->data());
    const std::optional<std::u16string> resolved = platform::fromAnsi(*buffer);
    if (!resolved) fail();
    // Without a NUL the call wrote nothing: the path could not be resolved or was too long.
    const std::size_t end = resolved->find(u'\0');
    if (end == std::u16string::npos) fail();
    return resolved->substr(0, end);
}

std::variant<RunSettings, EarlyEnd> settleRunSettings(std::u16string_view argumentText) {
    return settleRunSettings(argumentText, fullInputPath, platform::directorySeparator());
}

InputFile::InputFile(std::u16string_view path) : handle_(platform::openForReading(pathOf(path))) {
    if (handle_ == platform::noHandle) fail();
}

InputFile::~InputFile() { platform::closeFile(handle_); }

std::int64_t InputFile::length() const { return platform::fileLength(handle_); }

void InputFile::readAt(std::int64_t position, std::span<std::uint8_t> bytes) const {
    if (!platform::readAt(handle_, position - 1, bytes.data(), bytes.size())) fail();
}

bool InputFile::isStoredAt(const platform::Path& path) const {
    const std::optional<platform::FileIdentity> input = platform::identityOfOpen(handle_);
    return input && input == platform::identityOf(path, false);
}

bool InputFile::copyTo(platform::Handle file, std::int64_t position, std::int64_t count) const {
    // What the system does not copy by itself goes through a buffer; a real fault shows there.
    std::int64_t offset = position - 1;
    const std::int64_t copied = platform::copyFileRange(handle_, offset, file, count);
    offset += copied;
    count -= copied;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, copyChunkSize)));
    while (count > 0) {
        const std::int64_t part = std::min<std::int64_t>(count, copyChunkSize);
        const auto size = static_cast<std::size_t>(part);
        if (!platform::readAt(handle_, offset, chunk.data(), size) || !platform::writeAll(file, chunk.data(), size)) {
            return false;
        }
        offset += part;
        count -= part;
    }
    return true;
}

void PieceFiles::writePiece(std::u16string_view name, std::int64_t position, std::int64_t count) {
    // A piece gets its name only when it is whole, so that no cut piece is ever left under a
    // piece name, and a file that stood there before stays as it was when writing fails.
    const platform::Path path = pathOf(outputDir_ + std::u16string(name));
    if (input_.isStoredAt(path)) fail();  // replacing it would lose the container
    platform::NewFile file;
    if (!file.create(path) || !input_.copyTo(file.handle(), position, count) || !file.commit(true)) fail();
}

bool cutContainer(LineSink& lines, const RunSettings& settings) {
    const InputFile input(settings.inputPath);
    PieceFiles writer(input, settings.outputDir);
    return cutPieces(lines, input, writer, settings);
}

void runSplitter(ConsoleWriter& console, std::u16string_view argumentText) {
    const std::variant<RunSettings, EarlyEnd> settled = settleRunSettings(argumentText);
    if (const EarlyEnd* end = std::get_if<EarlyEnd>(&settled)) return writeEarlyEnd(console, *end);
    const RunSettings& settings = std::get<RunSettings>(settled);
    console.writeLine(u"Target:" + settings.inputPath);
    if (cutContainer(console, settings)) console.release();
}

int splitterMain(int argc, char** argv) {
    ConsoleWriter console;
    try {
        console.acquire();
        const std::optional<std::u16string> argumentText = platform::argumentText(argc, argv);
        if (!argumentText) fail();
        runSplitter(console, *argumentText);
    } catch (...) {
        writeFailure(console);
        console.release();
    }
    return 0;
}

}  // namespace kvz
