// A stand-in for the desktop's dialog tool in tests: a small shell script
// installed as "zenity" in a folder of its own, which the test puts first
// on PATH (its own or the viewer's). It answers as a user would, from a
// file the test writes: the path to print (exit 0), nothing for a cancel
// (exit 1), or no answer at all (it stays open). Each call leaves its arguments behind.
//
// Header-only, so the whole-program tests can use it too.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrel_test {

class StubDialog {
public:
    // Installs the tool below folder ("dialog-bin/zenity", state in
    // "dialog-state").
    explicit StubDialog(const std::filesystem::path& folder)
        : m_bin(folder / "dialog-bin"), m_state(folder / "dialog-state")
    {
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_state);
        const std::filesystem::path tool = m_bin / "zenity";
        {
            std::ofstream f(tool);
            f << "#!/bin/sh\n"
                 "dir=\"${KESTREL_STUB_DIALOG_DIR:?}\"\n"
                 ": > \"$dir/args\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$dir/args\"; done\n"
                 "echo call >> \"$dir/calls\"\n"
                 "if [ \"$(cat \"$dir/answer\")\" = WAIT ]; then exec sleep 600; fi\n"
                 "if [ -s \"$dir/answer\" ]; then cat \"$dir/answer\"; exit 0; fi\n"
                 "exit 1\n";
        }
        ::chmod(tool.c_str(), 0755);
        Cancel();
    }

    // The next dialogs choose this path.
    void Answer(const std::string& path) { Write(m_state / "answer", path + "\n"); }
    // The next dialogs are cancelled.
    void Cancel() { Write(m_state / "answer", ""); }
    // The next dialogs stay open (ten minutes) until they are closed.
    void NeverAnswer() { Write(m_state / "answer", "WAIT"); }

    // PATH with the tool's folder first, and where it keeps its state.
    std::vector<std::string> Env() const
    {
        const char* path = std::getenv("PATH");
        return {"PATH=" + m_bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                "KESTREL_STUB_DIALOG_DIR=" + m_state.string()};
    }
    // Puts Env() into this process's environment.
    void Install() const
    {
        for (const std::string& e : Env()) {
            size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }

    // How often the tool ran, and the arguments of its last run.
    int Calls() const
    {
        std::ifstream f(m_state / "calls");
        int n = 0;
        for (std::string line; std::getline(f, line);)
            ++n;
        return n;
    }
    std::vector<std::string> LastArgs() const
    {
        std::ifstream f(m_state / "args", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            out.push_back(all.substr(start, nul - start));
        return out;
    }

private:
    static void Write(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }

    std::filesystem::path m_bin;
    std::filesystem::path m_state;
};

} // namespace kestrel_test
