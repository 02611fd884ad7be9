// The demo controller's pages in surf-record form: a row of page buttons
// and, below it, one page at a time (texts, buttons and an edit field, a
// scrolling list, an image with wait animations, a floor plan, a camera),
// laid out for the viewer's window size. Everything here only builds
// record bodies; CDemoController (demo_app.h) sends them and keeps the
// state they are built from.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_controller.h"

namespace kestrel_demo {

enum DemoPageKind { kPageTexts, kPageButtons, kPageList, kPagePicture, kPagePlan, kPageCamera, kPageCount };

// What the pages show besides their fixed content.
struct DemoState {
    int width = 1024;
    int height = 576;
    int page = kPageTexts;
    int presses = 0;
    bool lamp = false;
    std::string name;      // the edit field's text
    int fontChoice = -1;   // -1 the start-up face, else an index of DemoFonts()
    int room = -1;         // the floor-plan room last touched
    std::string cameraUrl; // the demo camera's RTSP address
};

// Surf ids the controller answers for.
constexpr uint32_t kBackgroundId = 1;
constexpr uint32_t kNavId = 40;         // the row of page buttons
constexpr uint32_t kContentId = 50;     // the page below it
constexpr uint32_t kNavButtonId = 100;  // + page
constexpr uint32_t kFontButtonId = 210; // + index of DemoFonts(), up to 214
constexpr uint32_t kFontStatusId = 215;
constexpr uint32_t kPressButtonId = 220;
constexpr uint32_t kPressCountId = 221;
constexpr uint32_t kLampButtonId = 222;
constexpr uint32_t kLampId = 223;
constexpr uint32_t kLampTextId = 224;
constexpr uint32_t kNameFieldId = 226;
constexpr uint32_t kGreetingId = 228;
constexpr uint32_t kListId = 230;
constexpr uint32_t kPictureId = 240;
constexpr uint32_t kPlanId = 250;
constexpr uint32_t kRoomInfoId = 251;
constexpr uint32_t kCameraId = 260;

// Image ids of the stored images the pages use.
constexpr uint32_t kButtonImage = 0x301;
constexpr uint32_t kButtonPressedImage = 0x302;
constexpr uint32_t kButtonCurrentImage = 0x303;
constexpr uint32_t kPictureImage = 0x310;

// The fonts the text page offers: the name the viewer stores the file
// under and the family looked up on this machine.
struct DemoFont {
    const char* fileName;
    const char* family;
    const char* label;
};
const std::vector<DemoFont>& DemoFonts();

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

const char* PageTitle(int page);
// Where page i's button lies in a window of that size.
Box NavButtonBox(int width, int height, int page);
// Where a page's own widgets lie (for the answers and for tests).
Box PressButtonBox(int width, int height);
Box LampButtonBox(int width, int height);
Box LampBox(int width, int height);
Box NameFieldBox(int width, int height);
Box FontButtonBox(int width, int height, int index);
Box UnderlinedTextBox(int width, int height);
Box ListBox(int width, int height);
Box PictureBox(int width, int height);
Box PlanBox(int width, int height);
Box CameraBox(int width, int height);
// A room's rectangle as if its plan filled the view's square. The view
// draws the plan somewhat smaller about its centre, so the rectangle's
// centre lies well inside the room as drawn.
Box RoomBox(int width, int height, int room);
int RoomCount();

// The 20114 body of the whole window (background, page buttons, page) and
// its item count; RemoveWholePage gives the 20115 body that takes them
// away first.
std::vector<uint8_t> WholePage(const DemoState& s, int* items);
std::vector<uint8_t> RemoveWholePage(int* items);
// The 20110 bodies of the images the pages use.
std::vector<std::vector<uint8_t>> PageImages();

// 20117 bodies (one item each) that give a page's answer to what the user
// did, without building the page again.
std::vector<uint8_t> PressCountUpdate(const DemoState& s);
std::vector<uint8_t> LampUpdate(const DemoState& s); // two items: the lamp and its text
std::vector<uint8_t> GreetingUpdate(const DemoState& s);
std::vector<uint8_t> FontStatusUpdate(const DemoState& s);
std::vector<uint8_t> RoomInfoUpdate(const DemoState& s);

// Colours as the records carry them: 0x00BBGGRR.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | g << 8 | b << 16;
}
constexpr uint32_t kLampOn = Rgb(255, 210, 60);
constexpr uint32_t kLampOff = Rgb(70, 74, 86);

} // namespace kestrel_demo
