#include "platform/os/file_dialog.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr char kZenity[] = "zenity";
constexpr char kKDialog[] = "kdialog";
// A path is far shorter; more output than this is not an answer.
constexpr size_t kMaxAnswerBytes = 65536;
// How often an open dialog checks whether its answer is still wanted.
constexpr int kStopPollMs = 100;
// How long a dialog that was asked to close may take before it is killed.
constexpr int kEndDialogMs = 3000;

// The program's full path in PATH; empty when it is not there.
std::string FindInPath(const char* program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr || *path == '\0')
        return std::string();
    std::string list(path);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        // An empty entry is the current folder. (Appended: assigning "."
        // inlines into a copy that GCC 12 at -O2 takes for an overlapping
        // memcpy and warns about, -Wrestrict.)
        if (folder.empty())
            folder.push_back('.');
        std::string candidate = folder + "/" + program;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// "*.jpg;*.jpeg" -> {"*.jpg", "*.jpeg"}: the Windows list separator and
// blanks both separate.
std::vector<std::string> SplitPatterns(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ';' || c == ' ' || c == '\t') {
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out += ' ';
        out += p;
    }
    return out;
}

// The filter's description without the character that ends it in the
// tools' filter syntax.
std::string CleanDescription(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c == '|' || c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

// Asks the dialog to close, and makes it when it does not within a few
// seconds; reaps it either way.
void EndDialog(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < kEndDialogMs; waited += kStopPollMs) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        ::poll(nullptr, 0, kStopPollMs);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs the dialog and reads what it prints; empty on any failure or a
// cancel.
std::string RunDialog(const std::string& program, const std::vector<std::string>& argv, const FileDialogStop& stop)
{
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        return std::string();
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(pipes[0]);
        ::close(pipes[1]);
        return std::string();
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    if (rc != 0) {
        ::close(pipes[0]);
        return std::string();
    }

    std::string answer;
    bool tooLong = false;
    bool stopped = false;
    char buffer[4096];
    for (;;) {
        if (stop && stop()) {
            stopped = true;
            break;
        }
        struct pollfd p = {pipes[0], POLLIN, 0};
        int ready = ::poll(&p, 1, kStopPollMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        ssize_t n = ::read(pipes[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (answer.size() + size_t(n) > kMaxAnswerBytes)
            tooLong = true;
        else
            answer.append(buffer, size_t(n));
    }
    ::close(pipes[0]);
    if (stopped) {
        // Nobody waits for the answer any more: the dialog goes.
        EndDialog(pid);
        return std::string();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (tooLong || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    // One path on the first line.
    size_t end = answer.find('\n');
    if (end != std::string::npos)
        answer.resize(end);
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    if (answer.empty() || answer[0] != '/')
        return std::string();
    return answer;
}

std::string ShowDialog(bool save, const FileDialogRequest& request, const FileDialogStop& stop)
{
    FileDialogTool tool = FindFileDialogTool();
    if (tool == FileDialogTool::None)
        return std::string();
    std::string program = FindInPath(tool == FileDialogTool::Zenity ? kZenity : kKDialog);
    return RunDialog(program, FileDialogArguments(tool, save, request), stop);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

FileDialogTool FindFileDialogTool()
{
    if (!FindInPath(kZenity).empty())
        return FileDialogTool::Zenity;
    if (!FindInPath(kKDialog).empty())
        return FileDialogTool::KDialog;
    return FileDialogTool::None;
}

std::vector<std::string> FileDialogArguments(FileDialogTool tool, bool save, const FileDialogRequest& request)
{
    const std::vector<std::string> patterns = SplitPatterns(request.filterPattern);
    std::vector<std::string> argv;
    if (tool == FileDialogTool::Zenity) {
        argv = {kZenity, "--file-selection", "--title=" + request.title};
        if (save) {
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
        }
        if (!patterns.empty())
            argv.push_back("--file-filter=" + CleanDescription(request.filterDescription) + " | " + Join(patterns));
        return argv;
    }
    if (tool == FileDialogTool::KDialog) {
        // kdialog --getopenfilename [start folder] [filter]; its save dialog
        // asks before replacing a file by itself.
        const char* home = std::getenv("HOME");
        argv = {kKDialog, "--title", request.title, save ? "--getsavefilename" : "--getopenfilename",
                home != nullptr && home[0] == '/' ? home : "/"};
        std::string filter = Join(patterns);
        // A leading '-' would read as an option.
        if (!filter.empty() && filter[0] != '-')
            argv.push_back(filter + "|" + CleanDescription(request.filterDescription));
        return argv;
    }
    return argv;
}

std::string ShowOpenFileDialog(const FileDialogRequest& request, const FileDialogStop& stop)
{
    return ShowDialog(false, request, stop);
}

std::string ShowSaveFileDialog(const FileDialogRequest& request, const FileDialogStop& stop)
{
    std::string path = ShowDialog(true, request, stop);
    if (path.empty())
        return path;
    std::string extension = request.defaultExtension;
    while (!extension.empty() && (extension[0] == '.' || extension[0] == '*'))
        extension.erase(0, 1);
    if (extension.empty() || extension.find('/') != std::string::npos)
        return path;
    size_t slash = path.rfind('/');
    if (path.find('.', slash + 1) != std::string::npos)
        return path;
    std::string withExtension = path + "." + extension;
    return Exists(withExtension) ? path : withExtension;
}

} // namespace platform
