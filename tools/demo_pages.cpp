/*
 * Lays out the demo's pages for a window size and writes them as surf records, along with the
 * small updates that follow a click or typed text and the images the records refer to. WholePage
 * writes three top-level items (background, button bar, content) and lets one page function fill
 * the content. The box functions work out places from the window size alone, so drawing code and
 * outside callers get the same rectangles. The text functions turn the DemoState into wording that
 * both the full page and its updates use, so a redraw and an update agree. Nothing here keeps
 * changing state: all of it comes in through the arguments.
 */
#include "tools/demo_pages.h"

#include <algorithm>
#include <cmath>

#include "e2e/plan_records.h"
#include "support/png_writer.h"
#include "tools/demo_page.h"

namespace kestrel_demo {

namespace {

using kestrel_test::RecordWriter;

// Surf type codes the pages use.
enum SurfType : int {
    // These go into the low 8 bits of a record's second word, right below the child count, so a
    // code must stay under 256.
    kPlain = 0,
    kRect = 1,
    kImage = 2,
    kButton = 4,
    kScroll = 5,
    kText = 6,
    kWaitRing = 18,
    kCamera = 19,
    kOutlinedText = 24,
    kWaitRings = 45,
    kWaitDots = 52,
    kPlanView = 60,
    kEditText = 63,
};

// Style bits.
constexpr uint32_t kReportPress = 0x800000;
constexpr uint32_t kUnderline = 0x200000;
constexpr uint32_t kBadge = 0x4000000;
constexpr uint32_t kPlanZoomable = 0x800;
// Children are cut to the surf's rectangle through the stencil: what is
// scrolled or zoomed out of view stays out of it.
constexpr uint32_t kStencilClip = 0x2000;
// The still frame that cuts the zoomed floor plan.
constexpr uint32_t kPlanFrameId = 249;

// Text flags: centred across, right-aligned, centred down.
constexpr uint8_t kCentre = 0x02;
// The flags combine: kCentre | kMiddle centres both ways, while kMiddle alone leaves the text at
// the left edge and 0 leaves it at the top left.
constexpr uint8_t kRight = 0x04;
constexpr uint8_t kMiddle = 0x10;

constexpr uint32_t kPageColour = Rgb(30, 34, 44);
constexpr uint32_t kBarColour = Rgb(20, 23, 30);
constexpr uint32_t kTextColour = Rgb(235, 238, 245);
constexpr uint32_t kDimText = Rgb(160, 168, 185);
constexpr uint32_t kAccent = Rgb(255, 170, 60);

// The frame around every page: the button row's height and the margins.
constexpr int kBarHeight = 64;
constexpr int kMargin = 24;
// This comes to 80, and kBodyTop to 132. The heading is 44 high, so 8 pixels stay free between it
// and the body.
constexpr int kHeadingTop = kBarHeight + 16;
constexpr int kBodyTop = kHeadingTop + 52;

// One surf record's common part with 32-bit rectangles (the same in both
// layouts), full alpha and `children` records to follow; the record flags
// add to bit 28 (32-bit rectangles).
RecordWriter& Surf(RecordWriter& w, uint32_t id, int type, int children, const Box& b, uint32_t style = 0,
                   uint32_t flags = 0x1)
{
    // Type from bit 0, child count from bit 8, alpha from bit 20, flags from bit 28. A button with
    // one child and flags 0x3 gives 0x3FF00104. The count is not masked here: 4096 or more would
    // spill into the alpha bits. The caller has to write the type's own fields next and then
    // exactly the promised number of child records.
    w.U32(id).U32(uint32_t(type) | uint32_t(children) << 8 | 255u << 20 | flags << 28);
    for (int layout = 0; layout < 2; ++layout)
        w.Rect32(b.x, b.y, b.w, b.h);
    return w.U32(style);
}

RecordWriter& Colour(RecordWriter& w, uint32_t c)
{
    // Three bytes, lowest first; the top byte of c is dropped. Returning the writer lets calls
    // nest, as in Colour(Colour(w, a), b) for two colours in a row.
    return w.U8(uint8_t(c)).U8(uint8_t(c >> 8)).U8(uint8_t(c >> 16));
}

void RectItem(RecordWriter& w, uint32_t id, const Box& b, uint32_t colour, int radius = 0, int children = 0)
{
    // A rectangle carries two colours, both set to the same value here, then the radius in one
    // byte. When children is not 0, the caller must write that many records straight after this
    // one.
    Surf(w, id, kRect, children, b);
    Colour(Colour(w, colour), colour).U8(uint8_t(radius));
}

// Callers fill this by position, as in {30, kTextColour, kMiddle, 0, 0}, so the order of the
// members must not change.
struct TextLook {
    int size = 20;
    uint32_t colour = kTextColour;
    uint8_t flags = kMiddle;
    uint8_t wrap = 0; // 1 wraps into lines
    uint8_t lines = 0;
};

// A text record's own part.
void TextPart(RecordWriter& w, const std::string& text, const TextLook& look)
{
    // Shared by plain texts, outlined texts and UpdateItem, so all three carry the text and its
    // look in the same form. The size goes out as one byte and must stay below 256.
    w.Text(text);
    Colour(w, look.colour).U8(uint8_t(look.size)).U8(look.flags).U8(look.wrap).U8(look.lines);
}

void TextItem(RecordWriter& w, uint32_t id, const Box& b, const std::string& text, const TextLook& look,
              uint32_t style = 0)
{
    // Writes one record without children, so it adds exactly one to the count a page function
    // returns.
    Surf(w, id, kText, 0, b, style);
    TextPart(w, text, look);
}

// A button drawn from the stored button images, reporting its presses,
// with its label as its one child.
void ButtonItem(RecordWriter& w, uint32_t id, const Box& b, const std::string& label, bool current = false)
{
    // Record flags 0x2: one set of image ids for both layouts.
    Surf(w, id, kButton, 1, b, kReportPress, 0x3);
    w.U32(current ? kButtonCurrentImage : kButtonImage).U32(kButtonPressedImage).U32(0);
    TextLook look;
    look.flags = kCentre | kMiddle;
    look.colour = current ? Rgb(30, 24, 10) : kTextColour;
    // The label's id is the button's id plus 1000, so that number must not be used by another
    // surf. Its box starts at 0, 0 because a child's place is relative to its parent.
    TextItem(w, id + 1000, {0, 0, b.w, b.h}, label, look);
}

// ---- the frame --------------------------------------------------------------

Box Body(int width, int height)
{
    // A 1024 x 768 window gives a body at 24, 132 of 976 x 616, with 20 pixels left below. Very
    // small windows still get 100 each way, so the sizes derived from it never turn negative,
    // though the body may then reach past the window.
    return {kMargin, kBodyTop, std::max(width - 2 * kMargin, 100), std::max(height - kBodyTop - 20, 100)};
}

void Heading(RecordWriter& w, uint32_t id, int width, const std::string& text)
{
    // Counts as one record. The outline's fields follow the ordinary text part, so TextPart has to
    // come between Surf and the outline bytes.
    Surf(w, id, kOutlinedText, 0, {kMargin, kHeadingTop, width - 2 * kMargin, 44});
    TextPart(w, text, {30, kTextColour, kMiddle, 0, 0});
    // Outline: opacity, a byte that is not used, width, colour.
    w.U8(160).U8(0).U8(2);
    Colour(w, Rgb(0, 0, 0));
}

// ---- the pages --------------------------------------------------------------
// Each writes its records as children of the content surf and returns how
// many it wrote.

std::string PressCountText(const DemoState& s)
{
    if (s.presses == 0)
        return "Not pressed yet";
    // One press reads "Pressed 1 time", two read "Pressed 2 times".
    return "Pressed " + std::to_string(s.presses) + (s.presses == 1 ? " time" : " times");
}
// An update sends the look again together with the text, so the page and the update functions
// share these constants; a separate copy could make a text change its size or colour on the first
// update.
const TextLook kAnswerLook = {22, kAccent, kMiddle, 0, 0};
// Two lines where the window is narrow.
const TextLook kFontStatusLook = {20, kAccent, kMiddle, 1, 2};

std::string LampText(const DemoState& s)
{
    return s.lamp ? "The lamp is on" : "The lamp is off";
}

std::string GreetingText(const DemoState& s)
{
    return s.name.empty() ? "Click the field and type your name." : "Hello, " + s.name + "!";
}

std::string FontStatusText(const DemoState& s)
{
    // Any index outside the font list, such as -1, counts as no font sent. The size is cast to int
    // so that a negative choice is compared as a signed number.
    if (s.fontChoice < 0 || s.fontChoice >= int(DemoFonts().size()))
        return "Now: the viewer's start-up face";
    return std::string("Now: ") + DemoFonts()[size_t(s.fontChoice)].label + ", sent as a TrueType file";
}

struct Room {
    const char* name;
    const char* info;
    uint32_t fill;
    int x0, y0, x1, y1; // plan units, 0-1000
};
// A room's index here is what DemoState's room, RoomInfoText and RoomBox use, so reordering the
// table changes which room an index means. The rooms stand 20 units apart.
const Room kRooms[] = {
    {"Living room", "21.5 C, two lamps on", Rgb(70, 130, 180), 100, 150, 560, 520},
    {"Kitchen", "22.0 C, oven off", Rgb(220, 160, 60), 580, 150, 900, 420},
    {"Hall", "19.5 C, front door locked", Rgb(150, 150, 165), 580, 440, 900, 520},
    {"Bedroom", "18.0 C, blinds down", Rgb(120, 170, 100), 100, 540, 460, 850},
    {"Bathroom", "23.0 C, fan running", Rgb(80, 180, 190), 480, 540, 640, 850},
    {"Study", "20.5 C, music playing", Rgb(190, 110, 150), 660, 540, 900, 850},
};

std::string RoomInfoText(const DemoState& s)
{
    // An index outside the table means that no room has been chosen, so the hint is shown in place
    // of a name.
    if (s.room < 0 || s.room >= RoomCount())
        return "Click a room.";
    return std::string(kRooms[s.room].name) + "\n" + kRooms[s.room].info;
}
const TextLook kRoomInfoLook = {22, kAccent, 0, 1, 4};

// The text samples' places: left to right, a new row of 64 when the next
// one would pass the right margin.
std::vector<Box> SampleBoxes(int width, int height)
{
    const Box body = Body(width, height);
    const int widths[] = {32, 48, 72, 104, 200, 150, 40};
    const int gaps[] = {8, 8, 8, 16, 20, 20, 0};
    std::vector<Box> out;
    // The introduction starts at body.y - 4 and is 58 high, so it ends at body.y + 54 and the
    // samples begin 8 pixels below it.
    int x = body.x, y = body.y + 62;
    for (size_t i = 0; i < sizeof widths / sizeof widths[0]; ++i) {
        // The test x > body.x keeps the first box of a row in place even when it is too wide, so
        // no row is left empty. In a 640 wide window the right margin is at 616: the fifth box
        // ends at 520, the sixth would end at 690 and so starts a second row at x 24. All seven
        // need 726 pixels, so one row is enough from a window width of 774.
        if (x > body.x && x + widths[i] > body.x + body.w) {
            x = body.x;
            y += 64;
        }
        out.push_back({x, y, widths[i], 64});
        x += widths[i] + gaps[i];
    }
    return out;
}

int TextsPage(RecordWriter& w, const DemoState& s)
{
    const Box body = Body(s.width, s.height);
    Heading(w, 201, s.width, "Texts in two fonts");
    TextItem(w, 202, {body.x, body.y - 4, body.w, 58},
             "Each text comes with its colour, size and alignment; the viewer lays it out.\n"
             "A font button makes the demo send a TrueType file, and every text then uses it.\n"
             "The viewer's start-up face draws no outlines: \"Outlined\" gets its border in a sent font.",
             {17, kDimText, 0, 1, 3});
    // n counts the records written directly under the content surf, here the heading and the
    // introduction. It must match what is written, because WholePage puts it into the content's
    // header. With two fonts the page comes to 2 + 7 + 4 + 2 + 1 = 16.
    int n = 2;
    // Sizes and colours, an outline, an underline and a badge, in as many
    // rows as the width needs.
    const std::vector<Box> samples = SampleBoxes(s.width, s.height);
    const int sizes[] = {16, 24, 36, 52};
    const uint32_t colours[] = {kTextColour, Rgb(120, 200, 255), Rgb(140, 230, 140), kAccent};
    for (int i = 0; i < 4; ++i)
        TextItem(w, 203 + uint32_t(i), samples[size_t(i)], "Aa", {sizes[i], colours[i], kMiddle, 0, 0});
    Surf(w, 207, kOutlinedText, 0, samples[4]);
    TextPart(w, "Outlined", {40, kTextColour, kMiddle, 0, 0});
    // Opacity, the unused byte and a width of 3, in the order that Heading uses.
    w.U8(255).U8(0).U8(3);
    Colour(w, Rgb(200, 60, 40));
    TextItem(w, 208, samples[5], "underlined", {24, kTextColour, kMiddle, 0, 0}, kUnderline);
    const Box badge = {samples[6].x, samples[6].y + 12, 40, 40};
    TextItem(w, 209, badge, "7", {28, kAccent, kCentre | kMiddle, 0, 0}, kBadge);
    // Four "Aa" samples, the outlined text, the underlined text and the badge.
    n += 7;
    const int rowY = samples.back().y;
    // Alignment in one box.
    const Box align = {body.x, rowY + 80, std::min(body.w, 720), 44};
    // It starts 80 below the last sample row: 64 for the row and 16 of space. FontButtonBox adds
    // up the same 64, 16 and 44, so a change to this box has to be made there too. The three texts
    // that follow share one box inset by 12 and differ only in their flags.
    RectItem(w, 216, align, Rgb(44, 50, 64), 8);
    TextItem(w, 217, {align.x + 12, align.y, align.w - 24, align.h}, "left", {20, kTextColour, kMiddle, 0, 0});
    TextItem(w, 218, {align.x + 12, align.y, align.w - 24, align.h}, "centred",
             {20, kTextColour, kCentre | kMiddle, 0, 0});
    TextItem(w, 219, {align.x + 12, align.y, align.w - 24, align.h}, "right",
             {20, kTextColour, kRight | kMiddle, 0, 0});
    n += 4;
    // The font buttons and what they did.
    for (size_t i = 0; i < DemoFonts().size(); ++i) {
        ButtonItem(w, kFontButtonId + uint32_t(i), FontButtonBox(s.width, s.height, int(i)), DemoFonts()[i].label,
                   s.fontChoice == int(i));
        // One per button: the label is the button's child and is not counted here.
        ++n;
    }
    // The status text takes what is left of the row after the last button, but at least 100
    // pixels.
    const Box last = FontButtonBox(s.width, s.height, int(DemoFonts().size()) - 1);
    TextItem(w, kFontStatusId,
             {last.x + last.w + 20, last.y, std::max(body.x + body.w - last.x - last.w - 20, 100), last.h},
             FontStatusText(s), kFontStatusLook);
    return n + 1;
}

int ButtonsPage(RecordWriter& w, const DemoState& s)
{
    const Box body = Body(s.width, s.height);
    Heading(w, 201, s.width, "Buttons and an edit field");
    const Box press = PressButtonBox(s.width, s.height);
    ButtonItem(w, kPressButtonId, press, "Press me");
    TextItem(w, kPressCountId, {press.x + press.w + 24, press.y, std::max(body.w - press.w - 24, 100), press.h},
             PressCountText(s), kAnswerLook);
    const Box lampButton = LampButtonBox(s.width, s.height);
    ButtonItem(w, kLampButtonId, lampButton, "Lamp");
    const Box lamp = LampBox(s.width, s.height);
    // A radius of half the side turns the 48 pixel square into a circle. LampUpdate has to send
    // the same radius again.
    RectItem(w, kLampId, lamp, s.lamp ? kLampOn : kLampOff, lamp.h / 2);
    TextItem(w, kLampTextId,
             {lamp.x + lamp.w + 16, lampButton.y, std::max(body.w - (lamp.x + lamp.w + 16), 100), lampButton.h},
             LampText(s), kAnswerLook);
    const Box field = NameFieldBox(s.width, s.height);
    TextItem(w, 225, {body.x, field.y, 150, field.h}, "Your name:", {20, kTextColour, kMiddle, 0, 0});
    // The light background reaches 10 pixels past the edit field on both sides, and the field
    // itself is 4 pixels shorter at top and bottom, so the typed text keeps clear of the rounded
    // edge.
    RectItem(w, 227, {field.x - 10, field.y, field.w + 20, field.h}, Rgb(245, 246, 250), 8);
    Surf(w, kNameFieldId, kEditText, 0, {field.x, field.y + 4, field.w, field.h - 8});
    // Input mode 0 (any text), the text, its colour and size, flags, wrap
    // 3 (one line that scrolls), no line limit.
    w.U32(0).Text(s.name);
    // The size is a 32-bit word here and not a byte as in TextPart, which is why the edit field
    // writes its own fields.
    Colour(w, Rgb(25, 28, 36)).U32(22).U8(kMiddle).U8(3).U8(0);
    TextItem(w, kGreetingId, {body.x, field.y + field.h + 16, body.w, 36}, GreetingText(s), kAnswerLook);
    // The heading, two buttons, the lamp, its text, the press count, the name label, the field's
    // background, the field and the greeting. Change this number with any record added or removed
    // above.
    return 10;
}

int ListPage(RecordWriter& w, const DemoState& s)
{
    const Box body = Body(s.width, s.height);
    Heading(w, 201, s.width, "A scrolling list");
    const Box view = ListBox(s.width, s.height);
    const int rows = 30, rowHeight = 52;
    Surf(w, kListId, kScroll, 1, view, kStencilClip);
    // The content's size, 30 rows of 52 = 1560 high, is written twice. It must match the height of
    // surf 231, which holds the rows.
    w.U32(uint32_t(view.w)).U32(uint32_t(rows * rowHeight)).U32(uint32_t(view.w)).U32(uint32_t(rows * rowHeight));
    for (int bar = 0; bar < 2; ++bar)
        w.U32(0).U32(0).U32(0).U32(0); // no bars drawn, no reports while moving
    // The content: one surf holding the rows, each a rectangle with its two
    // texts.
    RectItem(w, 231, {0, 0, view.w, rows * rowHeight}, Rgb(36, 41, 54), 0, rows);
    static const char* const kThings[] = {"Lamp", "Blind", "Thermostat", "Speaker", "Door lock", "Camera"};
    static const char* const kStates[] = {"on", "half open", "21.5 C", "playing", "locked", "recording"};
    for (int i = 0; i < rows; ++i) {
        // Each row takes a step of four ids: the row itself, then +1 for the name and +2 for the
        // state. Row 0 has 5000 to 5002, row 29 has 5116 to 5118.
        const uint32_t id = 5000 + uint32_t(i) * 4;
        // Places are relative to the parent, so the row sits at i * 52 in the content and its
        // texts start at y 0. Being 2 pixels shorter than the step, it lets the content's colour
        // show as a line between rows.
        RectItem(w, id, {0, i * rowHeight, view.w, rowHeight - 2}, i % 2 == 0 ? Rgb(46, 52, 68) : Rgb(40, 46, 60), 0,
                 2);
        // Row 7 becomes "Blind 2": 7 % 6 picks the thing and 7 / 6 + 1 numbers it.
        const std::string name = std::string(kThings[i % 6]) + " " + std::to_string(i / 6 + 1);
        TextItem(w, id + 1, {16, 0, view.w / 2, rowHeight - 2}, name, {20, kTextColour, kMiddle, 0, 0});
        TextItem(w, id + 2, {view.w / 2, 0, view.w / 2 - 16, rowHeight - 2}, kStates[i % 6],
                 {20, kDimText, kRight | kMiddle, 0, 0});
    }
    // Only the heading and the list count; the rows are nested deeper and are counted in their own
    // parents' headers.
    int n = 2;
    const int hintX = view.x + view.w + 32;
    // The hint appears only when at least 300 pixels are free beside the list. At a window width
    // of 1024 there are 384 and it is written; at 900 there are 260 and it is left out, and the
    // count with it.
    if (body.x + body.w - hintX >= 300) {
        TextItem(w, 232, {hintX, view.y, body.x + body.w - hintX, 120},
                 "Drag the list, fling it,\nor turn the mouse wheel over it.", {20, kDimText, 0, 1, 4});
        ++n;
    }
    return n;
}

int PicturePage(RecordWriter& w, const DemoState& s)
{
    const Box body = Body(s.width, s.height);
    Heading(w, 201, s.width, "An image and wait animations");
    const Box picture = PictureBox(s.width, s.height);
    // Flags 0x3 as for the buttons: a single image id follows and serves both layouts.
    Surf(w, kPictureId, kImage, 0, picture, 0, 0x3);
    w.U32(kPictureImage);
    const int x = picture.x + picture.w + 40;
    const int right = body.x + body.w;
    // The animations are stacked in steps of side + 24, that is at 0, 96 and 192 below the body's
    // top.
    const int side = 72;
    const int captionX = x + side + 20;
    const TextLook caption = {18, kDimText, kMiddle, 0, 0};
    // A turning ring, growing rings and bouncing dots, each with its name.
    Surf(w, 241, kWaitRing, 0, {x, body.y, side, side});
    Colour(w, kTextColour).U8(0).U8(0).U8(0).U8(0);
    TextItem(w, 242, {captionX, body.y, std::max(right - captionX, 60), side}, "ring", caption);
    Surf(w, 243, kWaitRings, 0, {x, body.y + side + 24, side, side});
    Colour(w, Rgb(120, 200, 255)).U32(3).U32(1500).U32(1000).U32(uint32_t(side)).U32(3);
    TextItem(w, 244, {captionX, body.y + side + 24, std::max(right - captionX, 60), side}, "rings", caption);
    // The dots' box is 48 wider than the other two, so its caption moves 48 to the right and gets
    // 48 less width.
    Surf(w, 245, kWaitDots, 0, {x, body.y + 2 * (side + 24), side + 48, side});
    Colour(Colour(w, Rgb(120, 128, 150)), kAccent).U32(500).U32(500).U32(5).U32(16).U32(120);
    TextItem(w, 246, {captionX + 48, body.y + 2 * (side + 24), std::max(right - captionX - 48, 60), side}, "dots",
             caption);
    return 8;
}

int PlanPage(RecordWriter& w, const DemoState& s)
{
    const Box body = Body(s.width, s.height);
    Heading(w, 201, s.width, "A floor plan");
    const Box plan = PlanBox(s.width, s.height);
    // The plan's zoom scales its own drawing and whatever clip it sets with
    // it: a still frame of the plan's size around it cuts the plan.
    Surf(w, kPlanFrameId, kRect, 1, plan, kStencilClip);
    Colour(Colour(w, kPageColour), kPageColour).U8(0);
    // The plan is the frame's one child, so it starts at 0, 0 inside it and does not add to the
    // page's count of 4.
    Surf(w, kPlanId, kPlanView, 0, {0, 0, plan.w, plan.h}, kPlanZoomable);
    w.U8(1); // one floor
    w.U32(uint32_t(RoomCount()));
    for (const Room& room : kRooms) {
        // A touchable polygon (flags 0x4 | 0x10) that brightens while pressed.
        RecordWriter blob;
        kestrel_e2e::PlanEntityCommon(blob, 0x4 | 0x10, room.fill, 0, 60);
        // Four corners, from the top left round by the right, in the plan's own units and not in
        // pixels.
        blob.U32(4);
        for (auto [px, py] : {std::pair{room.x0, room.y0}, {room.x1, room.y0}, {room.x1, room.y1}, {room.x0, room.y1}})
            blob.U32(uint32_t(px)).U32(uint32_t(py));
        // Each room is built in a writer of its own because its size in bytes has to be written
        // ahead of it.
        w.U32(0).U32(uint32_t(blob.Size())).Append(blob);
    }
    w.U32(0).U32(320).U32(0xFFFFFFFFu); // base, height, tag
    w.U32(255);                         // the floor's alpha
    for (int layout = 0; layout < 2; ++layout)
        w.Rect32(0, 0, plan.w, plan.h); // label areas
    // Pan, tilt, rotation, zoom (per mille), no overrides.
    w.U32(0).U32(0).U32(0).U32(0).U32(1000).U32(0);
    const int x = plan.x + plan.w + 32;
    const int textWidth = std::max(body.x + body.w - x, 120);
    TextItem(w, 252, {x, body.y, textWidth, 96}, "Rooms answer a click.\nThe wheel zooms;\na drag moves the plan.",
             {18, kDimText, 0, 1, 3});
    TextItem(w, kRoomInfoId, {x, body.y + 110, textWidth, 100}, RoomInfoText(s), kRoomInfoLook);
    return 4;
}

int CameraPage(RecordWriter& w, const DemoState& s)
{
    Heading(w, 201, s.width, "A camera");
    const Box view = CameraBox(s.width, s.height);
    Surf(w, kCameraId, kCamera, 0, view);
    // Kind 1 (RTSP), the address and the set-up address, no credentials,
    // Motion JPEG (1) over the RTSP connection (transport 1), payload 26.
    w.U32(0).U8(1);
    // The set-up address is the stream's address with "/stream=0" added; the three empty texts
    // stand for the credentials.
    w.Text(s.cameraUrl).Text(s.cameraUrl + "/stream=0").Text("").Text("").Text("");
    w.U32(1).U32(1).U32(26);
    for (int i = 0; i < 6; ++i)
        w.U32(0);
    // What the picture is: beside it where there is room, else below it.
    const Box body = Body(s.width, s.height);
    const int besideX = view.x + view.w + 32;
    // The lines are broken here, so they fall where they read best in
    // either font.
    const std::string about = "Motion JPEG over RTSP (TCP)\nfrom " + s.cameraUrl +
                              "\n\nThe demo draws each picture\nand encodes it itself. The\nclock shows how long "
                              "the\nstream has run.";
    // In a 1400 x 700 window the picture is 910 wide, which leaves 410 pixels beside it for the
    // broken lines. In a 1024 x 768 window it fills the whole body width, so one line goes below
    // it. Either way one record is written, so the count of 3 holds.
    if (body.x + body.w - besideX >= 250)
        TextItem(w, 262, {besideX, view.y, body.x + body.w - besideX, 200}, about, {17, kDimText, 0, 1, 9});
    else
        TextItem(w, 262, {view.x, view.y + view.h + 6, body.w, 28},
                 "Motion JPEG over RTSP (TCP) from " + s.cameraUrl + ", drawn by the demo",
                 {16, kDimText, kMiddle, 0, 0});
    return 3;
}

std::vector<uint8_t> UpdateItem(uint32_t id, const std::string& text, const TextLook& look)
{
    RecordWriter w;
    // Only the id and the text's own part are sent, with no rectangle, so an update cannot move or
    // resize a text.
    w.U32(id);
    TextPart(w, text, look);
    return w.Data();
}

// A rounded rectangle picture (straight alpha, soft edge) for the buttons.
std::vector<uint8_t> ButtonPng(uint32_t top, uint32_t bottom)
{
    const int w = 96, h = 48, r = 12;
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Distance outside the rounded rectangle, for a one-pixel edge.
            const double cx = std::clamp(x + 0.5, double(r), double(w - r));
            // cx, cy is the point nearest to the pixel's centre within the rectangle shrunk by r
            // on each side. A pixel in the middle is its own nearest point, so d is -11.5 and
            // alpha 255. The pixel halfway down the left edge has d = 0 and alpha 127, and the
            // very corner has d of about 4.8 and alpha 0.
            const double cy = std::clamp(y + 0.5, double(r), double(h - r));
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - (r - 0.5);
            const int alpha = int(std::clamp(0.5 - d, 0.0, 1.0) * 255);
            uint32_t rgb = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int a = int((top >> shift) & 0xFF), b = int((bottom >> shift) & 0xFF);
                // Row 0 gets exactly the top colour and row 47 exactly the bottom one. Multiplying
                // before dividing keeps the steps in between, and a and b are signed because the
                // bottom is often the darker value.
                rgb |= uint32_t(a + (b - a) * y / (h - 1)) << shift;
            }
            pixels[size_t(y) * w + size_t(x)] = rgb | uint32_t(alpha) << 24;
        }
    }
    return kestrel_test::EncodeRGBAPng(w, h, pixels);
}

// The picture page's image: a landscape at dusk, drawn here.
std::vector<uint8_t> PicturePng()
{
    const int w = 480, h = 270;
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // t runs from 0 in the top row to just under 1 in the bottom row.
            const double t = double(y) / h;
            double r = 40 + 215 * t, g = 60 + 100 * t, b = 140 - 40 * t; // sky
            const double sun = std::hypot(x - 330.0, y - 150.0);
            if (sun < 40) {
                r = 255;
                g = 220;
                b = 120;
            } else if (sun < 70) {
                // From 1 at the sun's rim, 40 pixels from its centre, down to 0 at 70. Half of it
                // is mixed in, so the sky always shows through the glow.
                const double glow = (70 - sun) / 30;
                r += (255 - r) * glow * 0.5;
                g += (200 - g) * glow * 0.5;
            }
            const double far = 170 + 18 * std::sin(x / 40.0) + 8 * std::sin(x / 13.0);
            const double near = 205 + 22 * std::sin(x / 70.0 + 1.5);
            // y grows downwards, so y > near means below the ridge. The near hill is tested first
            // because the two ridges can overlap in height (183 to 227 against 144 to 196), and
            // both hills overwrite the sun.
            if (y > near) {
                r = 30;
                g = 80 + 20 * std::sin(x / 9.0);
                b = 40;
            } else if (y > far) {
                r = 60;
                g = 100;
                b = 90;
            }
            // Clamping comes before the cast, since converting a double outside the target type's
            // range is undefined in C++.
            const uint32_t R = uint32_t(std::clamp(r, 0.0, 255.0)), G = uint32_t(std::clamp(g, 0.0, 255.0)),
                           B = uint32_t(std::clamp(b, 0.0, 255.0));
            pixels[size_t(y) * w + size_t(x)] = R | G << 8 | B << 16 | 0xFF000000u;
        }
    }
    return kestrel_test::EncodeRGBAPng(w, h, pixels);
}

} // namespace

const std::vector<DemoFont>& DemoFonts()
{
    static const std::vector<DemoFont> fonts = {
        {"demo-sans.ttf", "Liberation Sans", "Sans"},
        {"demo-serif.ttf", "DejaVu Serif", "Serif"},
    };
    // The list is built on the first call and lives until the program ends, so the reference stays
    // valid. The positions in it are the values of fontChoice and the offsets of the font buttons'
    // ids.
    return fonts;
}

const char* PageTitle(int page)
{
    static const char* const kTitles[kPageCount] = {"Texts", "Buttons", "List", "Picture", "Floor plan", "Camera"};
    // The titles stand in the order of the page numbers. A number out of range gives an empty text
    // and not a null pointer, so the result can always be made into a string.
    return page >= 0 && page < kPageCount ? kTitles[page] : "";
}

Box NavButtonBox(int width, int, int page)
{
    const int gap = 10;
    // With six pages at a width of 1024 this is (1024 - 32 - 50) / 6 = 157, and the last button
    // ends at 1008, 16 from the edge. Below 40 they shrink no further and may run out of the
    // window.
    const int w = std::max((width - 2 * 16 - (kPageCount - 1) * gap) / kPageCount, 40);
    return {16 + page * (w + gap), 10, w, 44};
}

Box PressButtonBox(int width, int height)
{
    const Box body = Body(width, height);
    return {body.x, body.y, 160, 48};
}

Box LampButtonBox(int width, int height)
{
    const Box body = Body(width, height);
    // 72 is the press button's height of 48 and a gap of 24.
    return {body.x, body.y + 72, 160, 48};
}

Box LampBox(int width, int height)
{
    const Box b = LampButtonBox(width, height);
    return {b.x + b.w + 24, b.y, b.h, b.h};
}

Box NameFieldBox(int width, int height)
{
    const Box body = Body(width, height);
    // The 160 on the left holds the 150 wide label and the 10 pixels by which the background
    // sticks out. Taking 180 off the width keeps the background 10 pixels inside the body on the
    // right, as long as the lower limit of 100 does not apply.
    return {body.x + 160, body.y + 152, std::clamp(body.w - 180, 100, 420), 44};
}

Box FontButtonBox(int width, int height, int index)
{
    const Box body = Body(width, height);
    // Below the samples and the alignment box.
    const int top = SampleBoxes(width, height).back().y + 64 + 16 + 44 + 14;
    // Buttons 124 wide in steps of 140 leave 16 between them.
    return {body.x + index * 140, top, 124, 46};
}

Box UnderlinedTextBox(int width, int height)
{
    // Index 5 is the sample in which TextsPage writes "underlined"; the two must stay in step. The
    // box is the whole one given to the text, not just its letters.
    return SampleBoxes(width, height)[5];
}

Box ListBox(int width, int height)
{
    const Box body = Body(width, height);
    return {body.x, body.y, std::min(body.w, 560), body.h};
}

Box PictureBox(int width, int height)
{
    const Box body = Body(width, height);
    // The largest 16:9 picture within three fifths of the body's width and its full height. At
    // 1024 x 768 the width decides: 585 against 1095, which gives 585 x 329.
    int w = std::min(body.w * 3 / 5, body.h * 16 / 9);
    return {body.x, body.y, w, w * 9 / 16};
}

Box PlanBox(int width, int height)
{
    const Box body = Body(width, height);
    // Square, so that plan units have the same scale both ways; the remaining width is for the
    // texts beside it.
    const int side = std::min(body.h, body.w * 3 / 5);
    return {body.x, body.y, side, side};
}

Box CameraBox(int width, int height)
{
    const Box body = Body(width, height);
    // The 36 pixels kept free hold the line that CameraPage may put below the picture: a gap of 6
    // and a height of 28.
    const int w = std::min(body.w, (body.h - 36) * 16 / 9);
    return {body.x, body.y, w, w * 9 / 16};
}

int RoomCount()
{
    return int(sizeof kRooms / sizeof kRooms[0]);
}

Box RoomBox(int width, int height, int room)
{
    // The plan's 1000 units fill the square view.
    const Box plan = PlanBox(width, height);
    // An index out of range gives the first or the last room, so the table is never read past its
    // ends.
    const Room& r = kRooms[std::clamp(room, 0, RoomCount() - 1)];
    const auto X = [&](int u) { return plan.x + u * plan.w / 1000; };
    const auto Y = [&](int u) { return plan.y + u * plan.h / 1000; };
    // Both edges are rounded first and then subtracted, so the right edge falls exactly on X(x1).
    // With a 585 pixel plan at x 24 the living room runs from 82 to 351, a width of 269. This
    // holds for the plan as first sent, at zoom 1000 and without a pan.
    return {X(r.x0), Y(r.y0), X(r.x1) - X(r.x0), Y(r.y1) - Y(r.y0)};
}

std::vector<uint8_t> WholePage(const DemoState& s, int* items)
{
    RecordWriter w;
    w.U32(0);
    RectItem(w, kBackgroundId, {0, 0, s.width, s.height}, kPageColour);
    // The row of page buttons on its bar.
    w.U32(0);
    // The bar announces kPageCount children, and the loop writes exactly that many buttons behind
    // it.
    RectItem(w, kNavId, {0, 0, s.width, kBarHeight}, kBarColour, 0, kPageCount);
    for (int page = 0; page < kPageCount; ++page)
        ButtonItem(w, kNavButtonId + uint32_t(page), NavButtonBox(s.width, s.height, page), PageTitle(page),
                   page == s.page);
    // The page: a plain surf over the window holding the page's widgets.
    RecordWriter page;
    // The page goes into its own writer first, because the content's header holds the number of
    // children and that is known only once the page function has returned.
    int children = 0;
    switch (s.page) {
    case kPageButtons:
        children = ButtonsPage(page, s);
        break;
    case kPageList:
        children = ListPage(page, s);
        break;
    case kPagePicture:
        children = PicturePage(page, s);
        break;
    case kPagePlan:
        children = PlanPage(page, s);
        break;
    case kPageCamera:
        children = CameraPage(page, s);
        break;
    // The texts page also stands in for any page number without a case of its own.
    default:
        children = TextsPage(page, s);
        break;
    }
    w.U32(0);
    // The content covers the window from 0, 0, so the pages can use window coordinates for their
    // own records.
    Surf(w, kContentId, kPlain, children, {0, 0, s.width, s.height});
    w.Append(page);
    *items = 3;
    return w.Data();
}

std::vector<uint8_t> RemoveWholePage(int* items)
{
    *items = 3;
    // These must be the same three ids that WholePage puts under parent 0, named here in the
    // reverse order.
    return RemoveItems(0, {kContentId, kNavId, kBackgroundId});
}

std::vector<std::vector<uint8_t>> PageImages()
{
    // All the pictures are drawn and encoded anew on each call. Their ids are the ones that
    // ButtonItem and PicturePage write into their records.
    const std::pair<uint32_t, std::vector<uint8_t>> images[] = {
        {kButtonImage, ButtonPng(Rgb(70, 120, 200), Rgb(45, 85, 160))},
        {kButtonPressedImage, ButtonPng(Rgb(130, 180, 250), Rgb(90, 140, 220))},
        {kButtonCurrentImage, ButtonPng(Rgb(255, 190, 90), Rgb(230, 140, 40))},
        {kPictureImage, PicturePng()},
    };
    std::vector<std::vector<uint8_t>> out;
    for (const auto& [id, png] : images) {
        // Id, flags 0, format 0 (PNG), size, the file.
        RecordWriter w;
        w.U32(id).U32(0).U32(0).U32(uint32_t(png.size())).Bytes(png.data(), png.size());
        out.push_back(w.Data());
    }
    return out;
}

std::vector<uint8_t> PressCountUpdate(const DemoState& s)
{
    return UpdateItem(kPressCountId, PressCountText(s), kAnswerLook);
}

std::vector<uint8_t> LampUpdate(const DemoState& s)
{
    std::vector<uint8_t> out = RecolorItem(kLampId, s.lamp ? kLampOn : kLampOff);
    // RecolorItem leaves the corner radius at 0: keep the lamp round.
    out.back() = uint8_t(LampBox(s.width, s.height).h / 2);
    const std::vector<uint8_t> text = UpdateItem(kLampTextId, LampText(s), kAnswerLook);
    // The result is two items back to back, the lamp's colour and its text, so it has to be sent
    // as two items and not as one.
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<uint8_t> GreetingUpdate(const DemoState& s)
{
    return UpdateItem(kGreetingId, GreetingText(s), kAnswerLook);
}

std::vector<uint8_t> FontStatusUpdate(const DemoState& s)
{
    return UpdateItem(kFontStatusId, FontStatusText(s), kFontStatusLook);
}

std::vector<uint8_t> RoomInfoUpdate(const DemoState& s)
{
    return UpdateItem(kRoomInfoId, RoomInfoText(s), kRoomInfoLook);
}

} // namespace kestrel_demo
