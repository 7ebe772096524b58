/*
 * Checks SVG pictures by running command-line tools on them through the shell. Both public
 * functions write their input to a scratch directory, build a command from quoted paths, and read
 * back its output and exit status. Standard error is joined to the output, so a tool's complaint
 * becomes part of the returned text. The directory goes when the function returns or throws.
 */
#include "host_tools.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace d88test {

namespace {

// Closes the quotes around each single quote, which the shell takes literally no other way: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Standard output and standard error of a shell command line, and its exit status.
std::string commandOutput(const std::string& commandLine, int& status) {
    std::FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int waitStatus = pclose(pipe);
    // A shell ended by a signal has no exit status; -1 makes it count as a failure.
    status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return output;
}

// A fresh directory holding the files, removed with the object.
class ScratchFiles {
public:
    explicit ScratchFiles(const std::map<std::string, std::string>& files) {
        std::string pattern = (fs::temp_directory_path() / "d88info-pictures-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so path_ can be set only after it.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        for (const auto& [name, bytes] : files) {
            // The temporary stream closes at the end of this statement, so the bytes are written
            // out before a tool reads them.
            std::ofstream(path_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~ScratchFiles() { fs::remove_all(path_); }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    std::string file(const std::string& name) const { return shellQuoted((path_ / name).string()); }

private:
    fs::path path_;
};

}  // namespace

std::string pictureProblems(const std::map<std::string, std::string>& pictures) {
    const ScratchFiles scratch(pictures);
    std::string files;
    for (const auto& entry : pictures) files += " " + scratch.file(entry.first);
    int status = 0;
    std::string problems;
    const std::string parsed = commandOutput("xmllint --noout" + files, status);
    // With --noout a good file prints nothing, so even a warning with status 0 is a problem.
    if (status != 0 || !parsed.empty()) problems += "xmllint: " + parsed + "\n";
    // Each file rendered to PNG, on every core: rendering the text takes most of the time.
    const std::string rendered = commandOutput(
        "printf '%s\\0'" + files + " | xargs -0 -n 16 -P \"$(nproc)\" sh -c "
        "'for f; do rsvg-convert \"$f\" >/dev/null || echo \"rsvg-convert failed on $f\"; done' sh",
        status);
    // A failed render ends in an echo, so this text, not the exit status, names the picture.
    if (status != 0 || !rendered.empty()) problems += rendered;
    return problems;
}

std::string xpathValue(const std::string& svg, const std::string& expression) {
    const ScratchFiles scratch({{"picture.svg", svg}});
    int status = 0;
    std::string value = commandOutput("xmllint --xpath " + shellQuoted(expression) + " " + scratch.file("picture.svg"), status);
    // Throwing keeps the tool's error message from being returned as the value.
    if (status != 0) throw std::runtime_error("xmllint --xpath " + expression + ": " + value);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

}  // namespace d88test
