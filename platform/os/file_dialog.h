// Open and save dialogs through the desktop's dialog tool.
//
// The dialog is a program of its own: zenity, or kdialog where zenity is
// missing. It is started with an argument vector (no shell reads anything),
// standard input from /dev/null, and prints the chosen path on its standard
// output. A missing tool, a tool that cannot start, a cancel (any exit code
// but 0), an empty answer or one that is not an absolute path all count as
// a cancel. The save dialog asks before replacing an existing file.
//
// The request's texts come from the controller: each goes into an argument
// of its own (an option's value, never an option), so none can add an
// option or a command.
//
// Threads: any thread; the call blocks until the user answers.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FileDialogRequest {
    std::string title;             // UTF-8
    std::string filterDescription; // "Pictures"
    std::string filterPattern;     // "*.jpg" ("*.jpg;*.jpeg": several)
    std::string defaultExtension;  // "jpg": added to a saved name without one
};

enum class FileDialogTool { None, Zenity, KDialog };

// The tool that PATH offers: zenity first, then kdialog.
FileDialogTool FindFileDialogTool();
// The argument vector (argv[0] the tool's name) of one dialog.
std::vector<std::string> FileDialogArguments(FileDialogTool tool, bool save, const FileDialogRequest& request);

// The chosen path (UTF-8); empty when cancelled.
std::string ShowOpenFileDialog(const FileDialogRequest& request);
// As ShowOpenFileDialog. A chosen name without an extension gets the
// default one, unless a file of that name exists (the user was asked about
// the name as typed, not about that one).
std::string ShowSaveFileDialog(const FileDialogRequest& request);

} // namespace platform
