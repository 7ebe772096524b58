#include "kvz_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "escaped_text.h"

namespace kvz {

namespace {

constexpr std::size_t fullPathBufferLength = 512;
constexpr char programName[] = "KVZ_Cutter";
constexpr char notConverted[] = "it cannot be converted to the system's code page";
constexpr char notDecoded[] = "it cannot be converted from the system's code page";

// Why the last file call failed, in the system's words; taken before any other call can change it.
std::string lastError() { return platform::errorText(errno != 0 ? errno : EIO); }

platform::Path pathOf(std::u16string_view text, const char* action) {
    std::optional<platform::Path> path = platform::pathOfText(text);
    if (!path) fail(action, std::u16string(text), notConverted);
    return std::move(*path);
}

// The note that follows the failure line: the path as the system takes its bytes, each byte that
// is not printable ASCII as \xNN.
std::string failureNote(const RunFailure& failure) {
    std::string text = failure.action;
    if (failure.subject) text += ' ' + quotedText(platform::toAnsi(*failure.subject).value_or("?"));
    if (!failure.reason.empty()) text += ": " + printableText(failure.reason);
    return noteLine(programName, text);
}

// Made without an allocation: there may be no memory for one.
void writeOutOfMemory() noexcept {
    std::fputs(programName, stderr);
    std::fputs(": out of memory\r\n", stderr);
}

void writeFailureNote(const RunFailure& failure) noexcept {
    try {
        platform::writeText(stderr, failureNote(failure));
    } catch (...) {
        writeOutOfMemory();  // only memory can fail here
    }
}

// The failure handler: its line on the console, which is then released.
void endInFailure(ConsoleWriter& console) {
    writeFailure(console);
    console.release();
}

}  // namespace

void ConsoleWriter::acquire() { handle_ = platform::acquireConsole(); }

void ConsoleWriter::writeLine(std::u16string_view text) {
    std::u16string line(text);
    line += u"\r\n";
    const std::optional<std::string> bytes = platform::toConsole(line);
    if (!bytes) fail("cannot write a line to standard output", std::nullopt, notConverted);
    platform::writeConsole(handle_, *bytes);
}

void ConsoleWriter::release() const { platform::releaseConsole(handle_); }

std::u16string fullInputPath(std::u16string_view rawPath) {
    constexpr char cannotResolve[] = "cannot find the full path of";
    const std::optional<std::string> path = platform::toAnsi(rawPath);
    std::optional<std::string> buffer = platform::toAnsi(std::u16string(fullPathBufferLength, u' '));
    if (!path || !buffer) fail(cannotResolve, std::u16string(rawPath), notConverted);
    // The length passed is the buffer's own, so the call can never write past it.
    platform::fullPathName(path->c_str(), buffer->size(), buffer->data());
    const std::optional<std::u16string> resolved = platform::fromAnsi(*buffer);
    if (!resolved) fail(cannotResolve, std::u16string(rawPath), notDecoded);
    // Without a NUL the call wrote nothing: the path could not be resolved or was too long.
    const std::size_t end = resolved->find(u'\0');
    if (end == std::u16string::npos) {
        fail(cannotResolve, std::u16string(rawPath),
             rawPath.empty() ? "no path is given" : "it cannot be resolved, or its full path is too long");
    }
    return resolved->substr(0, end);
}

std::variant<RunSettings, EarlyEnd> settleRunSettings(std::u16string_view argumentText) {
    return settleRunSettings(argumentText, fullInputPath, platform::directorySeparator());
}

InputFile::InputFile(std::u16string_view path) : path_(path) {
    constexpr char cannotOpen[] = "cannot open";
    const platform::Path file = pathOf(path, cannotOpen);
    errno = 0;
    handle_ = platform::openForReading(file);
    if (handle_ == platform::noHandle) {
        const std::string reason = lastError();
        fail(cannotOpen, path_, reason);
    }
    // A directory opens on POSIX systems; refused here as Windows refuses it, in the same words.
    if (platform::fileLength(handle_) < 0 && platform::isDirectory(file)) {
        platform::closeFile(handle_);
        fail(cannotOpen, path_, platform::errorText(EISDIR));
    }
}

InputFile::~InputFile() { platform::closeFile(handle_); }

std::int64_t InputFile::length() const { return platform::fileLength(handle_); }

void InputFile::readAt(std::int64_t position, std::span<std::uint8_t> bytes) const {
    errno = 0;
    if (!platform::readAt(handle_, position - 1, bytes.data(), bytes.size())) {
        const std::string reason = errno != 0 ? lastError() : "it ends before the bytes asked for";
        fail("cannot read", path_, reason);
    }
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
    constexpr char cannotWrite[] = "cannot write";
    const std::u16string piecePath = outputDir_ + std::u16string(name);
    const platform::Path path = pathOf(piecePath, cannotWrite);
    if (input_.isStoredAt(path)) fail(cannotWrite, piecePath, "it is the input, which is never replaced");
    platform::NewFile file;
    errno = 0;
    if (!file.create(path) || !input_.copyTo(file.handle(), position, count) || !file.commit(true)) {
        const std::string reason = lastError();
        // Windows refuses to replace a directory as a denied access: said as POSIX says it.
        fail(cannotWrite, piecePath, platform::isDirectory(path) ? platform::errorText(EISDIR) : reason);
    }
}

bool cutContainer(LineSink& lines, const RunSettings& settings) {
    const InputFile input(settings.inputPath);
    PieceFiles writer(input, settings.outputDir);
    return cutPieces(lines, input, writer, settings);
}

int runSplitter(ConsoleWriter& console, std::u16string_view argumentText) {
    const std::variant<RunSettings, EarlyEnd> settled = settleRunSettings(argumentText);
    if (const EarlyEnd* end = std::get_if<EarlyEnd>(&settled)) {
        writeEarlyEnd(console, *end);
        return statusOf(*end);
    }
    const RunSettings& settings = std::get<RunSettings>(settled);
    console.writeLine(u"Target:" + settings.inputPath);
    if (!cutContainer(console, settings)) return refusalStatus;
    console.release();
    return cutStatus;
}

int splitterMain(int argc, char** argv) {
    // The notes on standard error end in CR LF of their own.
    platform::useBinaryStandardStreams();
    ConsoleWriter console;
    try {
        console.acquire();
        const std::optional<std::u16string> argumentText = platform::argumentText(argc, argv);
        if (!argumentText) fail("cannot read the command line", std::nullopt, notDecoded);
        return runSplitter(console, *argumentText);
    } catch (const RunFailure& failure) {
        endInFailure(console);
        writeFailureNote(failure);
    } catch (const std::bad_alloc&) {
        endInFailure(console);
        writeOutOfMemory();
    } catch (...) {
        endInFailure(console);
        writeFailureNote(RunFailure());
    }
    return failureStatus;
}

}  // namespace kvz
