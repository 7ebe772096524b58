/*
 * Runs a program in a child process inside a temporary directory and reports its output, its exit
 * status and what it changed on disk. The parent prepares files, ownership and modes, then forks;
 * the child redirects its streams, takes on limits and identity, and execs. Meanwhile the parent
 * drains both pipes, then restores the modes, compares the directory with the files it put there,
 * and deletes it. The environment decides whether the native program is started directly or a
 * Windows one through wine, and the path and text helpers follow the same switch.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace d88test {

namespace {

constexpr uid_t nobodyId = 65534;

// mkdtemp replaces the X's in place, hence the mutable string, and creates the directory with mode
// 0700.
fs::path freshDirectory(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// lchown changes a symbolic link itself, so nothing a link points to outside the tree is touched.
// The iterator does not yield root, which is why it is changed separately.
void ownTree(const fs::path& root, uid_t id) {
    if (lchown(root.c_str(), id, id) != 0) throw std::runtime_error("chown failed");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (lchown(entry.path().c_str(), id, id) != 0) throw std::runtime_error("chown failed");
    }
}

// A copy of the program that nobody can run, wherever the build tree lies (it may sit below a
// directory that only root may enter).
fs::path reachableCopy(const std::string& program) {
    // The copy gets a directory of its own, so it does not show up among the run's files;
    // runProgram removes that directory through the copy's parent path.
    const fs::path directory = freshDirectory("d88tools-bin");
    const fs::path copy = directory / fs::path(program).filename();
    fs::copy_file(program, copy);
    fs::permissions(directory, fs::perms(0755));
    fs::permissions(copy, fs::perms(0755));
    return copy;
}

// In the child, between fork and exec: the limits and the identity the program runs with.
void applyFaults(const RunOptions& options, bool asNobody) {
    if (options.fileSizeLimit) {
        signal(SIGXFSZ, options.fileSizeSignal ? SIG_DFL : SIG_IGN);  // an ignored signal stays ignored across exec
        // Setting the hard limit along with the soft one keeps an unprivileged program from
        // raising it again.
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    // The order matters: once setuid has given up root, the groups and the gid could no longer be
    // changed.
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(nobodyId) != 0 || setuid(nobodyId) != 0)) {
        _exit(125);
    }
}

// In the child: standard output to a file, or to a pipe that nobody reads.
void redirectStandardOutput(const RunOptions& options) {
    int target = -1;
    if (!options.standardOutputPath.empty()) {
        // Without O_CREAT the target has to exist already.
        target = ::open(options.standardOutputPath.c_str(), O_WRONLY);
    } else if (options.standardOutputClosed) {
        int unread[2];
        if (pipe(unread) == 0) {
            // With its only reading end closed, a write to the pipe raises SIGPIPE, or fails with
            // EPIPE where that signal is ignored.
            close(unread[0]);
            target = unread[1];
        }
    } else {
        return;
    }
    // A failed open or pipe leaves target at -1 and ends here too. _exit skips the exit handlers
    // and stream buffers inherited from the parent.
    if (target < 0 || dup2(target, 1) < 0) _exit(125);
    close(target);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads both pipes while the child runs, so that neither can fill up and stall it, and then
// what is left in them. Their end is not waited for after the child has exited: wine's
// background services inherit them and hold them open. Returns the child's wait status.
int drain(int outFd, int errFd, std::string& out, std::string& err, pid_t child, int timeoutSeconds) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int waitStatus = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Once the child is reaped, exited stays set, so waitpid is not called for it again and
        // waitStatus keeps its value.
        if (!exited) exited = waitpid(child, &waitStatus, WNOHANG) == child;
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            break;
        }
        // While the child runs, the 100 ms limit lets the loop notice its exit or the deadline
        // even when it prints nothing. After the exit, poll only asks whether bytes are left, and
        // none means done.
        const int ready = poll(fds, 2, exited ? 0 : 100);
        if (ready < 0 || (ready == 0 && exited)) break;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[&fd - fds]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fd.fd);
                // poll skips negative descriptors, so one pipe can end while the other is still
                // read.
                fd.fd = -1;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    // After a kill, or when both pipes ended first, the child is still to be reaped; a killed one
    // gives a status that runProgram turns into -1.
    if (!exited) waitpid(child, &waitStatus, 0);
    return waitStatus;
}

// A variable set to the empty string counts as unset.
const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Call this only when testingWindowsPrograms() holds, since the directory variable is used without
// a check.
std::string windowsExecutable(const std::string& name) {
    return (fs::path(environmentValue("D88TOOLS_WINDOWS_DIR")) / name).string() + ".exe";
}

}  // namespace

bool testingWindowsPrograms() { return environmentValue("D88TOOLS_WINDOWS_DIR") != nullptr; }

std::string programUnderTest(const std::string& nativePath) {
    if (!testingWindowsPrograms()) return nativePath;
    return windowsExecutable(fs::path(nativePath).filename().string());
}

std::string programView(const std::string& hostPath) {
    if (!testingWindowsPrograms()) return hostPath;
    // For example, /tmp/a/../b.txt becomes Z:\tmp\b.txt. The normalizing is purely textual and
    // does not resolve links.
    std::string path = "Z:" + fs::absolute(hostPath).lexically_normal().string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + programView(program) + "\"";
    // Arguments are joined as they are; one that contains blanks must already be quoted by the
    // caller.
    for (const std::string& arg : args) line += " " + arg;
    return line;
}

std::string programText(const std::string& utf8) {
    if (!testingWindowsPrograms()) return utf8;
    const iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 conversion");
    // Code page 932 needs at most two bytes for a character and UTF-8 at least one, so twice the
    // input length is enough. A three-byte kana gets 7 bytes of room, uses 2, leaves 5 in outLeft,
    // and is trimmed to 2 below.
    std::string in = utf8, out(utf8.size() * 2 + 1, '\0');
    char* inAt = in.data();
    char* outAt = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    const std::size_t result = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("not a code page 932 text: " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

// The path has its links resolved, so it equals RunResult::directory when passed as
// options.directory; that run then deletes it.
std::string freshRunDirectory() { return fs::canonical(freshDirectory("d88tools-run")).string(); }

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    const fs::path root = options.directory.empty() ? freshDirectory("d88tools-run") : fs::path(options.directory);
    // Files and the working directory are created first, then handed to nobody, and the modes come
    // last, because a restrictive mode set earlier could block those steps.
    for (const auto& [name, bytes] : options.filesBefore) writeFile(root / name, bytes);
    const fs::path workDir = root / options.subdirectory;
    fs::create_directories(workDir);
    const bool asNobody = options.unprivileged && geteuid() == 0;
    if (asNobody && testingWindowsPrograms()) throw std::runtime_error("wine cannot run as nobody here");
    const fs::path executable = asNobody ? reachableCopy(program) : fs::path(program);
    if (asNobody) ownTree(root, nobodyId);
    for (const auto& [name, mode] : options.modes) fs::permissions(root / name, mode);

    // argv[0] stays the path given, even when a copy elsewhere is what gets executed.
    std::vector<std::string> argvStrings{program};
    const bool exactCommandLine = options.windowsCommandLine && testingWindowsPrograms();
    if (exactCommandLine) {
        // The launcher gets the program's drive path as its argument and the command line itself
        // through D88TOOLS_COMMAND_LINE, set in the child.
        argvStrings = {windowsExecutable("run_exact"), programView(program)};
    } else {
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    }
    if (testingWindowsPrograms()) {
        const char* wine = environmentValue("D88TOOLS_WINE");
        argvStrings.insert(argvStrings.begin(), wine != nullptr ? wine : "wine");
    }
    // These pointers refer into argvStrings, which must not change from here until exec.
    std::vector<char*> argv;
    for (std::string& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // Standard input is empty, so a program that reads it sees end of file instead of waiting.
        const int devNull = ::open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        // This has to follow the capture set up above, since it replaces descriptor 1; the output
        // captured for the run is then empty.
        redirectStandardOutput(options);
        for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
        if (testingWindowsPrograms()) {
            // Wine takes the ANSI code page from the locale; its own diagnostics are noise here.
            setenv("LC_ALL", options.windowsLocale.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
        }
        if (exactCommandLine) setenv("D88TOOLS_COMMAND_LINE", options.windowsCommandLine->c_str(), 1);
        // Identity changes only after the redirections, so their files are opened with the tests'
        // own rights, while chdir and exec below already run as nobody.
        applyFaults(options, asNobody);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        // A launcher is looked up on PATH; a program is run from the path given.
        if (testingWindowsPrograms()) {
            execvp(argv[0], argv.data());
        } else {
            execv(executable.c_str(), argv.data());
        }
        _exit(127);
    }
    // The parent's copies of the writing ends must go, or drain would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    result.directory = fs::canonical(root).string();
    const int waitStatus = drain(outPipe[0], errPipe[0], result.out, result.err, child, options.timeoutSeconds);
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    if (asNobody) fs::remove_all(executable.parent_path());
    // Access has to come back before the walk below, which would throw on a directory it cannot
    // open. A directory's path sorts before the paths under it in the map, so it is opened up
    // first.
    for (const auto& entry : options.modes) {
        fs::permissions(root / entry.first, fs::perms::owner_read | fs::perms::owner_write |
                                                 (fs::is_directory(root / entry.first) ? fs::perms::owner_exec
                                                                                       : fs::perms::none),
                        fs::perm_options::add);
    }

    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            result.directories.push_back(fs::relative(entry.path(), root).generic_string());
        }
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), root).generic_string();
        std::string bytes = readFile(entry.path());
        const auto before = options.filesBefore.find(name);
        // Only a file with the same name and the same bytes is left out; a rewrite with identical
        // content counts as unchanged.
        if (before != options.filesBefore.end() && before->second == bytes) continue;
        result.files[name] = std::move(bytes);
        if (struct stat status {}; ::stat(entry.path().c_str(), &status) == 0) result.modified[name] = status.st_mtime;
    }
    for (const auto& entry : options.filesBefore) {
        if (!fs::exists(root / entry.first)) result.removed.push_back(entry.first);
    }
    // Directory iteration has no specified order, so sorting makes the result comparable.
    std::sort(result.directories.begin(), result.directories.end());
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
    return result;
}

std::string toString(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace d88test
