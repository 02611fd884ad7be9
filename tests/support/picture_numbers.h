// Numbered test pictures: colour bars (ffmpeg's smptebars, 320 pixels wide
// or more) that carry their number (0, 1, 2 ... in the order the clip
// plays) in their top 32 rows, bit i of kPictureNumberBits as a 32 x 32
// block from the left, white for 1 and black for 0. ffmpeg writes
// them with PictureNumberFilters (GStreamer's server of the tests does the
// same for its h264_bframes clip). PictureNumberReader reads the number a
// window shows straight from the X server (one row of pixels a reading, so
// that a reading every millisecond or two costs little), and Stands says
// from a run of readings how long each picture stood on the screen.
//
// Header-only, for the whole-program tests and the benchmarks (xcb).
// Threads: a reader belongs to the thread that made it.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kestrel_test {

constexpr int kPictureNumberBits = 10;
constexpr int kPictureNumberBlock = 32;

// The ffmpeg filter chain (after a source of at least 320 pixels' width)
// that writes each picture's number into its top rows.
inline std::string PictureNumberFilters()
{
    std::string chain = "drawbox=x=0:y=0:w=" + std::to_string(kPictureNumberBits * kPictureNumberBlock) +
                        ":h=" + std::to_string(kPictureNumberBlock) + ":color=black:t=fill";
    for (int i = 0; i < kPictureNumberBits; ++i)
        chain += ",drawbox=x=" + std::to_string(i * kPictureNumberBlock) +
                 ":y=0:w=" + std::to_string(kPictureNumberBlock) + ":h=" + std::to_string(kPictureNumberBlock) +
                 ":color=white:t=fill:enable='mod(floor(n/" + std::to_string(1 << i) + ")\\,2)'";
    return chain;
}

class PictureNumberReader {
public:
    explicit PictureNumberReader(const std::string& display) : m_c(xcb_connect(display.c_str(), nullptr)) {}
    ~PictureNumberReader() { xcb_disconnect(m_c); }
    PictureNumberReader(const PictureNumberReader&) = delete;
    PictureNumberReader& operator=(const PictureNumberReader&) = delete;

    bool Connected() const { return xcb_connection_has_error(m_c) == 0; }

    // The number that the picture whose top left corner is at (left, top)
    // of the window shows, drawn `scale` screen pixels to a picture pixel;
    // -1 when there is no numbered picture there (a block neither black nor
    // white, or no bright first bar below the strip: a dark view or page
    // is not picture 0) or the window cannot be read.
    int Read(uint32_t window, int left, int top, double scale = 1.0)
    {
        const int width = int(kPictureNumberBits * kPictureNumberBlock * scale);
        const std::vector<int> strip = Levels(window, left, top + int(kPictureNumberBlock / 2 * scale), width);
        const std::vector<int> bar = Levels(window, left + int(22 * scale), top + int(50 * scale), 1);
        // The first bar is 75% grey (191).
        if (int(strip.size()) != width || bar.size() != 1 || bar[0] < 150)
            return -1;
        int number = 0;
        for (int i = 0; i < kPictureNumberBits; ++i) {
            const int level = strip[size_t((i * kPictureNumberBlock + kPictureNumberBlock / 2) * scale)];
            if (level > 176)
                number |= 1 << i;
            else if (level >= 64)
                return -1;
        }
        return number;
    }

    // The first top-level window named exactly `name` (WM_NAME); 0 when
    // there is none.
    uint32_t FindWindow(const std::string& name)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        uint32_t found = 0;
        for (auto screen = xcb_setup_roots_iterator(setup); screen.rem && found == 0; xcb_screen_next(&screen)) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, screen.data->root), nullptr);
            if (tree == nullptr)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
                xcb_get_property_reply_t* title = xcb_get_property_reply(
                    m_c, xcb_get_property(m_c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                    nullptr);
                if (title == nullptr)
                    continue;
                const char* text = static_cast<const char*>(xcb_get_property_value(title));
                if (std::string(text, size_t(xcb_get_property_value_length(title))) == name)
                    found = children[i];
                std::free(title);
            }
            std::free(tree);
        }
        return found;
    }

private:
    // The grey levels of `width` pixels of one row of the window (empty
    // when it cannot be read). 32-bit pixels (Xvfb's 24-bit screens); the
    // level is the mean of the channels, whatever their order.
    std::vector<int> Levels(uint32_t window, int x, int y, int width)
    {
        std::vector<int> levels;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), uint16_t(width), 1, ~0u),
            nullptr);
        if (image == nullptr)
            return levels;
        if (xcb_get_image_data_length(image) == width * 4) {
            const uint8_t* data = xcb_get_image_data(image);
            for (int i = 0; i < width; ++i)
                levels.push_back((data[4 * i] + data[4 * i + 1] + data[4 * i + 2]) / 3);
        }
        std::free(image);
        return levels;
    }

    xcb_connection_t* m_c;
};

// One reading: when, and the number seen (-1: none).
struct NumberSighting {
    std::chrono::steady_clock::time_point at;
    int number;
};

// What a run of readings of one window says.
struct StandFigures {
    // Numbers from the first to the last one whose stand was seen whole
    // (from its first sighting to the first sighting of another).
    int pictures = 0;
    // Of those, the numbers seen at all, and those seen standing for at
    // least the given time.
    int seen = 0;
    int stood = 0;
    // Readings of a number below one read before it.
    int outOfOrder = 0;
};

inline StandFigures Stands(const std::vector<NumberSighting>& sightings, double minMs)
{
    StandFigures f;
    // Each number's stand: its first sighting to the first of another.
    std::map<int, double> stands;
    int current = -1;
    std::chrono::steady_clock::time_point since;
    int highest = -1;
    for (const NumberSighting& s : sightings) {
        if (s.number < 0 || s.number == current)
            continue;
        if (s.number < highest)
            ++f.outOfOrder;
        highest = std::max(highest, s.number);
        if (current >= 0)
            stands[current] =
                std::max(stands[current], std::chrono::duration<double, std::milli>(s.at - since).count());
        current = s.number;
        since = s.at;
    }
    if (stands.empty())
        return f;
    f.pictures = stands.rbegin()->first - stands.begin()->first + 1;
    f.seen = int(stands.size());
    for (const auto& [number, ms] : stands)
        f.stood += ms >= minMs ? 1 : 0;
    return f;
}

} // namespace kestrel_test
