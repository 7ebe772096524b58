// The command line and the run settings, the early ends and the failure line.
#include <optional>

#include "kvz_cutter.h"

#include <new>

namespace kvz {

namespace {

constexpr std::u16string_view failureLine = u"何かエラーがおきました・・";

constexpr std::u16string_view usageLines[] = {
    u"KVZ_Cutter [INPUT FILE] [OUT FILE] [/C] [/P]",
    u"",
    u"OUT FILE : 省略可能5文字以下に設定 省略時はINPUTファイル名と同一",
    u"/C       : 100バイト以下のファイルも出力します（デフォルトは出力しない）",
    u"/P       : 強制的にパターン2で検索します（デフォルトはパターン1で検索）",
};
constexpr std::u16string_view givenNameTooLong = u"出力ファイル名は5文字以下で指定してください";
constexpr std::u16string_view defaultNameTooLong = u"出力ファイル名が5文字以上になります。変更してください。";

// KVZ_CUTTER_VERSION must be a string literal, plain or u-prefixed: the compiler joins it to the
// literal before it, and the whole becomes UTF-16.
constexpr std::u16string_view versionLine = u"KVZ_Cutter " KVZ_CUTTER_VERSION;

// Only a to z change; full-width letters and everything else pass through as they are.
char16_t upperCase(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Options are matched in upper case. A token never holds a blank, so there is nothing to trim.
bool isOption(std::u16string_view token, char16_t letter) {
    // The size test comes first, so token[1] is in range even for an empty token. "/c" matches
    // 'C', but "/CP" does not and is then taken as a given name, which fails as a path because of
    // its slash.
    return token.size() == 2 && token[0] == u'/' && upperCase(token[1]) == letter;
}

// A name with a separator of either system in it, or one of the two names of directories.
bool isPath(std::u16string_view name) {
    return name.find_first_of(u"/\\") != std::u16string_view::npos || name == u"." || name == u"..";
}

// The given name refused before the input's path is resolved; one that is a path is a failure.
std::optional<EarlyEnd> refuseGivenName(std::u16string_view givenName) {
    // Length is tested before the path check, which decides how the run ends: "../abc" has 6
    // characters and is refused as too long, while "../a" has 4 and throws. The size counts UTF-16
    // units, so a surrogate pair counts as two. An empty name passes both tests.
    if (givenName.size() > maxBaseNameLength) return EarlyEnd::givenNameTooLong;
    if (isPath(givenName)) {
        fail("cannot use the name", std::u16string(givenName), "it is a path, and pieces go beside the input only");
    }
    return std::nullopt;
}

// The given name, else the file name of inputPath before its last ".", or the refusal of that one.
std::variant<std::u16string, EarlyEnd> settleBaseName(std::u16string_view givenName, std::u16string_view fileName,
                                                      std::u16string_view inputPath) {
    if (!givenName.empty()) return std::u16string(givenName);
    std::u16string baseName = defaultBaseName(fileName, inputPath);
    // Only a derived name is measured here; a given one has to go through refuseGivenName first,
    // as both callers see to.
    if (baseName.size() > maxBaseNameLength) return EarlyEnd::defaultNameTooLong;
    return baseName;
}

}  // namespace

void fail() { throw RunFailure(); }

void fail(std::string action, std::optional<std::u16string> subject, std::string reason) {
    // The failure owns its strings, so they outlive the caller's locals when the stack unwinds.
    RunFailure failure;
    failure.action = std::move(action);
    failure.subject = std::move(subject);
    failure.reason = std::move(reason);
    throw failure;
}

// A usage end prints the same lines as help but yields refusalStatus, since nobody asked for the
// text.
int statusOf(EarlyEnd end) { return end == EarlyEnd::help || end == EarlyEnd::version ? cutStatus : refusalStatus; }

void writeEarlyEnd(LineSink& lines, EarlyEnd end) {
    // The views point at constants of static storage, so they stay valid apart from the vector
    // that carries them.
    for (const std::u16string_view line : earlyEndLines(end)) lines.writeLine(line);
}

void writeFailure(LineSink& lines) {
    // cutNamedContainer calls this from its own handler, so an exception let out here would break
    // its promise never to throw.
    try {
        lines.writeLine(failureLine);
    } catch (...) {
        // A line the console cannot take is lost, like every other.
    }
}

std::vector<std::u16string> splitTokens(std::u16string_view argumentText) {
    std::u16string collapsed;
    for (std::size_t i = 0; i < argumentText.size(); ++i) {
        collapsed += argumentText[i];
        // The second blank of a pair is skipped and not looked at again, so longer runs shrink but
        // do not vanish: three blanks become two, and "a", three blanks, "b" splits into "a", ""
        // and "b".
        if (argumentText[i] == u' ' && i + 1 < argumentText.size() && argumentText[i + 1] == u' ') ++i;
    }
    // Starting with one empty token means the result is never empty, even for empty text, so
    // settleRunSettings may read tokens[0].
    std::vector<std::u16string> tokens(1);
    for (const char16_t c : collapsed) {
        if (c == u' ') {
            tokens.emplace_back();
        } else {
            tokens.back() += c;
        }
    }
    return tokens;
}

std::u16string outputDirOf(std::u16string_view inputPath, char16_t separator) {
    const std::size_t last = inputPath.rfind(separator);
    return last == std::u16string_view::npos ? std::u16string() : std::u16string(inputPath.substr(0, last + 1));
}

std::u16string defaultBaseName(std::u16string_view fileName, std::u16string_view inputPath) {
    // The last dot counts: "a.b.kvz" gives "a.b", and ".kvz" gives an empty name, which is
    // accepted.
    const std::size_t dot = fileName.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        fail("cannot name the pieces of", std::u16string(inputPath),
             "its file name has no dot, so a name must be given");
    }
    return std::u16string(fileName.substr(0, dot));
}

std::variant<RunSettings, EarlyEnd> settleRunSettings(std::u16string_view argumentText, ResolvePath resolvePath,
                                                      char16_t separator) {
    if (argumentText.empty()) return EarlyEnd::usage;
    const std::vector<std::u16string> tokens = splitTokens(argumentText);
    // Empty tokens count too: "in.kvz a /C /P" has four, and one blank after it makes a fifth and
    // brings the usage text.
    if (tokens.size() > 4) return EarlyEnd::usage;
    // A container of either name is ./--help or ./--version.
    if (tokens[0] == u"--help") return EarlyEnd::help;
    if (tokens[0] == u"--version") return EarlyEnd::version;

    RunSettings settings;
    std::u16string rawPath;
    // Quotes are dropped wherever they stand in the first token; the other tokens keep theirs.
    for (const char16_t c : tokens[0]) {
        if (c != u'"') rawPath += c;
    }
    std::u16string givenName;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (isOption(tokens[i], u'C')) {
            settings.keepSmall = true;
        } else if (isOption(tokens[i], u'P')) {
            settings.forcePattern2 = true;
        } else {
            givenName = tokens[i];  // the last one wins; an empty one selects the default
        }
    }
    // This must stay ahead of resolvePath, so that a bad given name ends the run before a path
    // that cannot be resolved does.
    if (const std::optional<EarlyEnd> end = refuseGivenName(givenName)) return *end;

    settings.inputPath = resolvePath(rawPath);
    settings.outputDir = outputDirOf(settings.inputPath, separator);
    // outputDir is a prefix of inputPath, so cutting off its length leaves the file name:
    // "/w/in.kvz" less "/w/" is "in.kvz".
    std::variant<std::u16string, EarlyEnd> baseName =
        settleBaseName(givenName, std::u16string_view(settings.inputPath).substr(settings.outputDir.size()),
                       settings.inputPath);
    if (const EarlyEnd* end = std::get_if<EarlyEnd>(&baseName)) return *end;
    settings.baseName = std::move(std::get<std::u16string>(baseName));
    return settings;
}

std::vector<std::u16string_view> earlyEndLines(EarlyEnd end) {
    std::vector<std::u16string_view> lines;
    switch (end) {
        case EarlyEnd::version:
            // The version line goes in first, then the usage lines follow by falling through.
            lines.push_back(versionLine);
            [[fallthrough]];
        case EarlyEnd::usage:
        case EarlyEnd::help:
            lines.insert(lines.end(), std::begin(usageLines), std::end(usageLines));
            break;
        case EarlyEnd::givenNameTooLong:
            lines.push_back(givenNameTooLong);
            break;
        case EarlyEnd::defaultNameTooLong:
            lines.push_back(defaultNameTooLong);
            break;
    }
    return lines;
}

void cutNamedContainer(LineSink& lines, const Container& container, PieceSink& sink, std::u16string_view fileName,
                       std::u16string_view givenName, bool keepSmall, bool forcePattern2) {
    try {
        // The checks run in the order of settleRunSettings, so the same name ends both kinds of
        // run alike.
        if (const std::optional<EarlyEnd> end = refuseGivenName(givenName)) return writeEarlyEnd(lines, *end);
        const std::variant<std::u16string, EarlyEnd> baseName = settleBaseName(givenName, fileName, fileName);
        if (const EarlyEnd* end = std::get_if<EarlyEnd>(&baseName)) return writeEarlyEnd(lines, *end);
        // The values are matched to RunSettings' fields by position; the two flags are both bool,
        // so swapping them would still compile.
        const RunSettings settings{std::u16string(fileName), u"", std::get<std::u16string>(baseName), keepSmall,
                                   forcePattern2};
        lines.writeLine(u"Target:" + settings.inputPath);
        cutPieces(lines, container, sink, settings);
    } catch (...) {
        writeFailure(lines);
    }
}

}  // namespace kvz
