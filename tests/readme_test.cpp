// The README shows real output: every fenced block right after a line "<!-- output -->" is a
// transcript, run again here and compared. A transcript runs in one fresh directory:
// - "$ mkdir -p DIR && cp FILE... DIR/ && cd DIR" copies repository files into it, and DIR stands
//   for it in what the programs print; without that line, commands run as if from the
//   repository's root, with the repository files they name copied in;
// - "$ PROGRAM ARGS" runs one of the built programs; the lines up to the next "$ " are its
//   standard output, or its standard error when the command has ">/dev/null"; "| head -n N"
//   keeps the first N lines. Without "2>/dev/null" or ">/dev/null" standard error must be empty,
//   and every command must exit with status 0. The programs' CR LF is shown as LF;
// - "$ ls" and "$ ls -A" show the files there, in C-locale order, as ls prints a short list;
//   "$ ls DIR" those in a directory below it. A word in single quotes is passed without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "run_program.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> programs = {
    {"d88lsn", D88LSN_PATH},
    {"d88ts", D88TS_PATH},
#ifdef KVZ_CUTTER_PATH
    {"KVZ_Cutter", KVZ_CUTTER_PATH},
#endif
#ifdef D88INFO_PATH
    {"d88info", D88INFO_PATH},
#endif
#ifdef D88EXTRACT_PATH
    {"d88extract", D88EXTRACT_PATH},
#endif
};

const fs::path sourceDir = D88TOOLS_SOURCE_DIR;

struct Command {
    int line = 0;       // in README.md, for messages
    std::string text;   // after "$ "
    std::string shown;  // the lines that follow it, each ended by "\n"
};
using Transcript = std::vector<Command>;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Transcript> transcripts(const std::string& readme) {
    std::vector<Transcript> found;
    std::istringstream in(readme);
    std::string line;
    int number = 0;
    bool marked = false, inside = false;
    while (std::getline(in, line)) {
        ++number;
        const bool fence = line.rfind("```", 0) == 0;
        if (inside) {
            if (fence) {
                inside = false;
            } else if (line.rfind("$ ", 0) == 0) {
                found.back().push_back({number, line.substr(2), ""});
            } else if (found.back().empty()) {
                ADD_FAILURE() << "README.md:" << number << ": output before any command";
            } else {
                found.back().back().shown += line + "\n";
            }
        } else if (marked) {
            EXPECT_TRUE(fence) << "README.md:" << number << ": a block must follow the marker";
            inside = fence;
            if (fence) found.emplace_back();
            marked = false;
        } else {
            marked = line == "<!-- output -->";
        }
    }
    return found;
}

std::string firstLines(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t line = 0; line < count && end < text.size(); ++line) {
        const std::size_t next = text.find('\n', end);
        end = next == std::string::npos ? text.size() : next + 1;
    }
    return text.substr(0, end);
}

std::string withoutCarriageReturns(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The directory a transcript runs in, carried from one command to the next.
class Session {
public:
    std::set<std::string> shownPrograms;

    void run(const Command& command) {
        static const std::regex setup(R"(mkdir -p (\S+) && cp (.+) \1/ && cd \1)");
        std::smatch match;
        if (std::regex_match(command.text, match, setup)) {
            shownDir = match[1];
            std::istringstream names(match[2].str());
            for (std::string name; names >> name;) files[fs::path(name).filename().string()] = readFile(sourceDir / name);
            EXPECT_EQ(command.shown, "");
        } else if (command.text == "ls" || command.text.rfind("ls ", 0) == 0) {
            ASSERT_FALSE(shownDir.empty()) << "ls only after the mkdir/cp/cd line";
            const bool all = command.text == "ls -A";
            const std::string directory = all || command.text == "ls" ? "" : command.text.substr(3);
            EXPECT_EQ(command.shown, listing(all, directory));
        } else {
            runProgram(command);
        }
    }

private:
    void runProgram(const Command& command) {
        std::string text = command.text;
        std::size_t keptLines = std::string::npos;
        if (const std::size_t pipe = text.find(" | "); pipe != std::string::npos) {
            std::istringstream filter(text.substr(pipe + 3));
            std::string head, option;
            filter >> head >> option >> keptLines;
            ASSERT_TRUE(head == "head" && option == "-n" && filter && filter.eof()) << "the only filter is head -n N";
            text.resize(pipe);
        }
        std::istringstream words(text);
        std::string program;
        words >> program;
        const auto found = programs.find(program);
        ASSERT_NE(found, programs.end()) << "not a program of this build: " << program;
        shownPrograms.insert(program);

        std::vector<std::string> args;
        bool showErr = false, dropErr = false;
        for (std::string word; words >> word;) {
            if (word == ">/dev/null") {
                showErr = true;
            } else if (word == "2>/dev/null") {
                dropErr = true;
            } else {
                if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') word = word.substr(1, word.size() - 2);
                if (shownDir.empty() && fs::is_regular_file(sourceDir / word)) files[word] = readFile(sourceDir / word);
                args.push_back(word);
            }
        }
        RunOptions options;
        options.filesBefore = files;
        options.environment = {"LC_ALL=C.UTF-8"};  // the transcripts show UTF-8 text
        const RunResult run = d88test::runProgram(found->second, args, options);
        for (const auto& [name, bytes] : run.files) files[name] = bytes;

        EXPECT_EQ(run.status, 0);
        const std::string shown = withoutCarriageReturns(showErr ? run.err : run.out);
        EXPECT_EQ(command.shown, firstLines(replaceAll(shown, run.directory, shownDir), keptLines));
        if (!showErr && !dropErr) {
            EXPECT_EQ(run.err, "");
        }
    }

    std::string listing(bool all, const std::string& directory) const {
        const std::string prefix = directory.empty() ? "" : directory + "/";
        std::set<std::string> names;  // byte order, as ls in the C locale
        for (const auto& [path, bytes] : files) {
            if (path.rfind(prefix, 0) != 0) continue;
            const std::string name = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
            if (all || name.front() != '.') names.insert(name);
        }
        std::string line;
        for (const std::string& name : names) line += (line.empty() ? "" : "  ") + name;
        EXPECT_LT(line.size(), 80u) << "ls would print more than one line";
        return line + "\n";
    }

    std::string shownDir;
    std::map<std::string, std::string> files;
};

}  // namespace

TEST(Readme, TranscriptsShowWhatTheProgramsPrint) {
    std::set<std::string> shownPrograms;
    for (const Transcript& transcript : transcripts(readFile(sourceDir / "README.md"))) {
        Session session;
        for (const Command& command : transcript) {
            SCOPED_TRACE("README.md:" + std::to_string(command.line) + ": $ " + command.text);
            session.run(command);
        }
        shownPrograms.insert(session.shownPrograms.begin(), session.shownPrograms.end());
    }
    for (const auto& [program, path] : programs) {
        EXPECT_TRUE(shownPrograms.count(program)) << "README.md shows no output of " << program;
    }
}
