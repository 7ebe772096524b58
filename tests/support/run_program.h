// Runs a built program as a user would: in a fresh temporary directory, capturing everything.
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace d88test {

struct RunResult {
    int status = -1;     // exit status; -1 when the program did not exit normally
    std::string out;     // standard output, bytes
    std::string err;     // standard error, bytes
    // Every file left in the directory (relative path -> bytes), except the files put there
    // before the run that are still unchanged.
    std::map<std::string, std::string> files;
    // Their modification times, in seconds since 1970-01-01 00:00 UTC.
    std::map<std::string, std::int64_t> modified;
    // The fresh directory, as the program sees it (symbolic links resolved); gone after the run.
    std::string directory;
    // The files put there before the run that are gone.
    std::vector<std::string> removed;
    // Every directory left below the fresh one, relative, in sorted order.
    std::vector<std::string> directories;
};

struct RunOptions {
    std::map<std::string, std::string> filesBefore;  // relative path -> bytes
    std::vector<std::string> environment;            // extra NAME=VALUE entries
    // For a Windows program: the locale wine runs it in, which gives it its ANSI code page (932
    // in this one).
    std::string windowsLocale = "ja_JP.UTF-8";
    std::string subdirectory;  // run inside this directory below the fresh one ("" = itself)
    std::string directory;     // a directory from freshRunDirectory ("" = make a fresh one)
    // For a Windows program: its whole command line, name included, exactly as given, in place
    // of args (natively unused). A launcher of ours passes it on, since wine quotes arguments.
    std::optional<std::string> windowsCommandLine;
    // A run still going after this long is killed, and its status is -1.
    int timeoutSeconds = 60;

    // Fault injection.
    // Standard output goes to this file (for example /dev/full) instead of being captured.
    std::string standardOutputPath;
    // Standard output is a pipe whose reading end is closed before the program starts.
    bool standardOutputClosed = false;
    // Files may grow to this many bytes; past it a write fails with EFBIG, as on a full disk
    // (SIGXFSZ is ignored, so the program sees the error instead of being killed).
    std::optional<unsigned long> fileSizeLimit;
    // With fileSizeLimit: SIGXFSZ keeps its default action, ending the process, as a shell leaves
    // it; the program must ignore it itself to see the error.
    bool fileSizeSignal = false;
    // Modes set on paths below the fresh directory ("." is the directory itself) just before
    // the run; restored afterwards so that the files can be read and removed.
    std::map<std::string, std::filesystem::perms> modes;
    // When the tests run as root, the program runs as nobody (uid and gid 65534) and owns the
    // fresh directory, so that modes bind it as they bind any user. Permission bits do not stop
    // root; without this, a mode such as 0555 on the directory would not refuse a write. Not
    // for Windows programs: wine will not run in a prefix of another user.
    bool unprivileged = false;
};

// The programs a run tests: by default the native build's. When D88TOOLS_WINDOWS_DIR names a
// directory, the Windows build's .exe files there, started through wine (D88TOOLS_WINE, else
// "wine") as on a Japanese Windows system, whose ANSI code page is 932. So one table of cases
// checks both builds.
bool testingWindowsPrograms();
// The program under test that stands for the native build's program at nativePath.
std::string programUnderTest(const std::string& nativePath);
// A host path as the program under test sees it: wine shows the host's / as drive Z:.
std::string programView(const std::string& hostPath);

// The command line of a Windows program that reads its arguments as one text: its quoted
// name, then the arguments joined with blanks (after one more blank, when there are any).
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);
// The bytes that the program under test writes for a UTF-8 text: the text itself natively (in
// a UTF-8 locale), its code page 932 bytes from a Windows program.
std::string programText(const std::string& utf8);

// A fresh, empty directory, for a case that needs the run's path before the run.
std::string freshRunDirectory();

// Runs program with args (argv[1..]) in a fresh directory that is removed afterwards.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

std::string toString(const std::vector<unsigned char>& bytes);

}  // namespace d88test
