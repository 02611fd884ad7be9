#include "platform/gfx/keys.h"

#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include <string>

namespace {

TEST(KeysTest, VirtualKeys)
{
    struct Case {
        int32_t sdl;
        uint32_t vk;
    } cases[] = {
        {SDLK_a, 'A'},
        {SDLK_z, 'Z'},
        {SDLK_0, '0'},
        {SDLK_9, '9'},
        {SDLK_F1, 0x70},
        {SDLK_F12, 0x7B},
        {SDLK_F13, 0x7C},
        {SDLK_BACKSPACE, VK_BACK},
        {SDLK_RETURN, VK_RETURN},
        {SDLK_KP_ENTER, VK_RETURN},
        {SDLK_LEFT, VK_LEFT},
        {SDLK_DELETE, VK_DELETE},
        // Key messages carry the generic modifier code.
        {SDLK_LCTRL, VK_CONTROL},
        {SDLK_RCTRL, VK_CONTROL},
        {SDLK_RSHIFT, VK_SHIFT},
        {SDLK_LALT, 0x12},
        {SDLK_KP_0, 0x60},
        {SDLK_KP_9, 0x69},
        {SDLK_SEMICOLON, 0xBA},
        {SDLK_QUOTE, 0xDE},
        {SDLK_UNKNOWN, 0},
        {SDLK_AUDIONEXT, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyFromSDL(c.sdl), c.vk) << "SDL key " << c.sdl;
}

TEST(KeysTest, MouseKeyFlags)
{
    EXPECT_EQ(MouseKeyFlags(GFX_BUTTON_LEFT, 0), MK_LBUTTON);
    EXPECT_EQ(MouseKeyFlags(GFX_BUTTON_LEFT | GFX_BUTTON_RIGHT, GFX_MOD_RCTRL), MK_LBUTTON | MK_RBUTTON | MK_CONTROL);
    EXPECT_EQ(MouseKeyFlags(GFX_BUTTON_MIDDLE, GFX_MOD_LSHIFT), MK_MBUTTON | MK_SHIFT);
    EXPECT_EQ(MouseKeyFlags(0, GFX_MOD_ALT), 0u);
}

TEST(KeysTest, ControlCharacters)
{
    struct Case {
        uint32_t vk;
        uint32_t mods;
        char16_t ch;
    } cases[] = {
        {VK_BACK, 0, 8},
        {VK_TAB, GFX_MOD_LSHIFT, 9},
        {VK_RETURN, 0, 13},
        {VK_ESCAPE, 0, 27},
        {'Q', GFX_MOD_LCTRL, 17},
        {'A', GFX_MOD_RCTRL, 1},
        // AltGr (Ctrl + Alt) types through the layout instead.
        {'Q', GFX_MOD_LCTRL | GFX_MOD_ALT, 0},
        {'Q', 0, 0},
        {'5', GFX_MOD_LCTRL, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControlCharForKey(c.vk, c.mods), c.ch) << "vk " << c.vk << " mods " << c.mods;
}

TEST(KeysTest, KeyMessageData)
{
    EXPECT_EQ(KeyMessageData(false, false), 1u);
    EXPECT_EQ(KeyMessageData(false, true), 0x40000001u);
    EXPECT_EQ(KeyMessageData(true, false), 0xC0000001u);
}

} // namespace

TEST(KeysTest, ScanCodeBits)
{
    struct Case {
        uint32_t usage; // SDL scan code (USB HID usage)
        uint32_t bits;
    } cases[] = {
        {4, 0x1E0000},    // A
        {29, 0x2C0000},   // Z
        {39, 0x0B0000},   // 0
        {40, 0x1C0000},   // Enter
        {43, 0x0F0000},   // Tab
        {69, 0x580000},   // F12
        {80, 0x14B0000},  // Left: extended
        {76, 0x1530000},  // Delete: extended
        {224, 0x1D0000},  // left Ctrl
        {228, 0x11D0000}, // right Ctrl: extended
        {0, 0},           // none
        {1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyScanCodeBits(c.usage), c.bits) << c.usage;
}
