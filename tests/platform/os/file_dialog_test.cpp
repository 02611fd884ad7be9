#include "platform/os/file_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/stub_dialog.h"
#include "support/temp_folder.h"

namespace {

using platform::FileDialogArguments;
using platform::FileDialogRequest;
using platform::FileDialogTool;

// The request's texts come from the controller: whatever they hold, each
// stays one argument that is an option's value.
TEST(FileDialogTest, ArgumentVectors)
{
    const FileDialogRequest request{"--save; rm -rf ~", "Pictures | all", "*.jpg;*.jpeg", "jpg"};
    struct Case {
        FileDialogTool tool;
        bool save;
        std::vector<std::string> argv;
    } cases[] = {
        {FileDialogTool::Zenity,
         false,
         {"zenity", "--file-selection", "--title=--save; rm -rf ~", "--file-filter=Pictures   all | *.jpg *.jpeg"}},
        {FileDialogTool::Zenity,
         true,
         {"zenity", "--file-selection", "--title=--save; rm -rf ~", "--save", "--confirm-overwrite",
          "--file-filter=Pictures   all | *.jpg *.jpeg"}},
        {FileDialogTool::KDialog,
         true,
         {"kdialog", "--title", "--save; rm -rf ~", "--getsavefilename", "/home/u", "*.jpg *.jpeg|Pictures   all"}},
        {FileDialogTool::None, false, {}},
    };
    const char* home = std::getenv("HOME");
    const std::string saved = home != nullptr ? home : "";
    ::setenv("HOME", "/home/u", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tool) * 2 + c.save);
        EXPECT_EQ(FileDialogArguments(c.tool, c.save, request), c.argv);
    }
    // No pattern: no filter; a pattern that would read as an option is
    // left out for kdialog, whose filter is a plain argument.
    EXPECT_EQ(FileDialogArguments(FileDialogTool::Zenity, false, {"T", "D", "", "x"}).size(), 3u);
    EXPECT_EQ(FileDialogArguments(FileDialogTool::KDialog, false, {"T", "D", "-x", "x"}).size(), 5u);
    if (home != nullptr)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

class DialogRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        stub.Install();
    }
    void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

    kestrel_test::TempFolder folder{"kestrel-dialog"};
    kestrel_test::StubDialog stub{folder.Path()};
    std::string savedPath;
    const FileDialogRequest request{"Save the log", "Text", "*.txt", "txt"};
};

TEST_F(DialogRunTest, AnswersAndCancels)
{
    ASSERT_EQ(platform::FindFileDialogTool(), FileDialogTool::Zenity);
    const std::string chosen = folder.File("my file; $(x).txt");
    stub.Answer(chosen);
    EXPECT_EQ(platform::ShowOpenFileDialog(request), chosen);
    // The tool gets the vector as it is, each text one argument.
    std::vector<std::string> argv = FileDialogArguments(FileDialogTool::Zenity, false, request);
    argv.erase(argv.begin());
    EXPECT_EQ(stub.LastArgs(), argv);

    // A cancel, an answer that is no absolute path: nothing chosen.
    stub.Cancel();
    EXPECT_EQ(platform::ShowOpenFileDialog(request), "");
    stub.Answer("relative.txt");
    EXPECT_EQ(platform::ShowOpenFileDialog(request), "");
    EXPECT_EQ(stub.Calls(), 3);

    // No tool at all counts as a cancel.
    ::setenv("PATH", folder.File("nothing-here").c_str(), 1);
    EXPECT_EQ(platform::FindFileDialogTool(), FileDialogTool::None);
    stub.Answer(chosen);
    EXPECT_EQ(platform::ShowOpenFileDialog(request), "");
    EXPECT_EQ(platform::ShowSaveFileDialog(request), "");
    EXPECT_EQ(stub.Calls(), 3);
}

// A dialog whose answer nobody waits for any more (the program ends) is
// closed: the call returns as a cancel.
TEST_F(DialogRunTest, StopClosesAnOpenDialog)
{
    stub.NeverAnswer();
    int asked = 0;
    EXPECT_EQ(platform::ShowOpenFileDialog(request,
                                           [&] {
                                               ++asked;
                                               return stub.Calls() >= 1;
                                           }),
              "");
    EXPECT_GE(asked, 1);
    EXPECT_EQ(stub.Calls(), 1);
}

// A saved name typed without an extension gets the default one, unless a
// file of that name exists: the overwrite question was about the typed name.
TEST_F(DialogRunTest, SaveAddsTheDefaultExtension)
{
    std::ofstream(folder.File("taken.txt")) << "x";
    struct Case {
        std::string typed;
        FileDialogRequest request;
        std::string chosen;
    } cases[] = {
        {"report", request, "report.txt"},
        {"report.csv", request, "report.csv"},
        {"taken", request, "taken"},
        {"report", {"T", "D", "*.txt", ".txt"}, "report.txt"},
        {"report", {"T", "D", "*.txt", ""}, "report"},
        {"report", {"T", "D", "*.txt", "x/../y"}, "report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + " " + c.request.defaultExtension);
        stub.Answer(folder.File(c.typed));
        EXPECT_EQ(platform::ShowSaveFileDialog(c.request), folder.File(c.chosen));
    }
    const std::vector<std::string> args = stub.LastArgs();
    EXPECT_NE(std::find(args.begin(), args.end(), "--confirm-overwrite"), args.end());
}

} // namespace
