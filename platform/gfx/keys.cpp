/*
 * Translates SDL key codes, modifier state, held buttons and USB HID usages into Windows-style
 * input words through range arithmetic, switches and constant tables. ModifiersFromSDL comes first
 * for an event: its GFX_MOD_* bits are what MouseKeyFlags and ControlCharForKey test, and the
 * latter also expects a code as VirtualKeyFromSDL returns it. KeyMessageData and KeyScanCodeBits
 * fill separate bits of one word, so their results can be combined with OR. Results depend on the
 * arguments alone, and a key or usage that isn't covered gives 0.
 */
#include "platform/gfx/keys.h"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_keycode.h>

uint32_t VirtualKeyFromSDL(int32_t key)
{
    // SDL names a letter key by its lower-case character, with or without Shift, while the virtual
    // key is the upper-case one: SDLK_c (0x63) gives 0x43, 'C'.
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + static_cast<uint32_t>(key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + static_cast<uint32_t>(key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return 0x70 + static_cast<uint32_t>(key - SDLK_F1);
    // SDL's codes for F13 to F24 don't follow on from F12, so they need a range of their own,
    // although the results run on from 0x7B to 0x7C.
    if (key >= SDLK_F13 && key <= SDLK_F24)
        return 0x7C + static_cast<uint32_t>(key - SDLK_F13);
    // SDL places keypad 0 after keypad 9, so this range starts at 1 and the switch handles 0.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return 0x61 + static_cast<uint32_t>(key - SDLK_KP_1);

    switch (key) {
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_END:
        return VK_END;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    // Key messages name the generic modifier; the side is asked separately.
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    case SDLK_PAUSE:
        return 0x13;
    case SDLK_CAPSLOCK:
        return 0x14;
    case SDLK_PRINTSCREEN:
        return 0x2C;
    case SDLK_LGUI:
        return 0x5B;
    case SDLK_RGUI:
        return 0x5C;
    case SDLK_APPLICATION:
        return 0x5D;
    case SDLK_KP_0:
        return 0x60;
    case SDLK_KP_MULTIPLY:
        return 0x6A;
    case SDLK_KP_PLUS:
        return 0x6B;
    case SDLK_KP_MINUS:
        return 0x6D;
    case SDLK_KP_PERIOD:
        return 0x6E;
    case SDLK_KP_DIVIDE:
        return 0x6F;
    case SDLK_NUMLOCKCLEAR:
        return 0x90;
    case SDLK_SCROLLLOCK:
        return 0x91;
    case SDLK_SEMICOLON:
        return 0xBA;
    case SDLK_EQUALS:
        return 0xBB;
    case SDLK_COMMA:
        return 0xBC;
    case SDLK_MINUS:
        return 0xBD;
    case SDLK_PERIOD:
        return 0xBE;
    case SDLK_SLASH:
        return 0xBF;
    case SDLK_BACKQUOTE:
        return 0xC0;
    case SDLK_LEFTBRACKET:
        return 0xDB;
    case SDLK_BACKSLASH:
        return 0xDC;
    case SDLK_RIGHTBRACKET:
        return 0xDD;
    case SDLK_QUOTE:
        return 0xDE;
    // Also reached by characters of other layouts that have no case above, such as é.
    default:
        return 0;
    }
}

uint32_t ModifiersFromSDL(uint32_t mod)
{
    uint32_t m = 0;
    if (mod & KMOD_LSHIFT)
        m |= GFX_MOD_LSHIFT;
    if (mod & KMOD_RSHIFT)
        m |= GFX_MOD_RSHIFT;
    if (mod & KMOD_LCTRL)
        m |= GFX_MOD_LCTRL;
    if (mod & KMOD_RCTRL)
        m |= GFX_MOD_RCTRL;
    // KMOD_ALT covers both Alt keys, so the side is lost here, unlike for Shift and Ctrl.
    if (mod & KMOD_ALT)
        m |= GFX_MOD_ALT;
    return m;
}

// The bits are mapped one by one because the two layouts differ: right is 0x4 in buttons but 0x02
// in the result, and 0x2 in buttons is middle. Alt has no flag here.
uint32_t MouseKeyFlags(uint32_t buttons, uint32_t modifiers)
{
    uint32_t flags = 0;
    if (buttons & GFX_BUTTON_LEFT)
        flags |= MK_LBUTTON;
    if (buttons & GFX_BUTTON_RIGHT)
        flags |= MK_RBUTTON;
    if (buttons & GFX_BUTTON_MIDDLE)
        flags |= MK_MBUTTON;
    if (modifiers & (GFX_MOD_LSHIFT | GFX_MOD_RSHIFT))
        flags |= MK_SHIFT;
    if (modifiers & (GFX_MOD_LCTRL | GFX_MOD_RCTRL))
        flags |= MK_CONTROL;
    return flags;
}

// A release wins over repeat: it gives 0xC0000001 either way, an auto-repeat 0x40000001 and a
// first press 1.
uint32_t KeyMessageData(bool release, bool repeat)
{
    uint32_t data = 1;
    if (release)
        data |= 0xC0000000u;
    else if (repeat)
        data |= 0x40000000u;
    return data;
}

char16_t ControlCharForKey(uint32_t vk, uint32_t modifiers)
{
    // These four keys give their character whatever modifiers are held.
    switch (vk) {
    case VK_BACK:
        return 8;
    case VK_TAB:
        return 9;
    case VK_RETURN:
        return 13;
    case VK_ESCAPE:
        return 27;
    default:
        break;
    }
    // Ctrl+letter types the letter's control code; with Alt as well (AltGr
    // on many layouts) it types whatever the layout says, through text
    // input.
    bool ctrl = (modifiers & (GFX_MOD_LCTRL | GFX_MOD_RCTRL)) != 0;
    // Ctrl+C: 0x43 - 0x41 + 1 = 3. Only upper-case codes may match, since 0x61 to 0x7A are keypad
    // and function keys as virtual keys.
    if (ctrl && !(modifiers & GFX_MOD_ALT) && vk >= 'A' && vk <= 'Z')
        return static_cast<char16_t>(vk - 'A' + 1);
    return 0;
}

uint32_t KeyScanCodeBits(uint32_t hidUsage)
{
    // Set-1 codes of HID usages 4 (A) to 69 (F12); 0x100 marks the
    // extended keys below.
    static const uint16_t kMain[] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
        0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                         // A-Z
        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,                               // 1-0
        0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, // Enter-,
        0x34, 0x35, 0x3A,                                                                         // . / Caps
        0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,                   // F1-F12
    };
    struct Extra {
        uint32_t usage;
        uint16_t code;
    };
    static const Extra kExtra[] = {
        {73, 0x152}, {74, 0x147}, {75, 0x149}, {76, 0x153}, {77, 0x14F}, {78, 0x151},  {79, 0x14D}, {80, 0x14B},
        {81, 0x150}, {82, 0x148}, {224, 0x1D}, {225, 0x2A}, {226, 0x38}, {228, 0x11D}, {229, 0x36}, {230, 0x138},
    };
    uint32_t code = 0;
    // The position in kMain is the usage minus 4, so an entry added or dropped in the middle would
    // shift all later keys. The lower bound keeps the unsigned subtraction from wrapping.
    if (hidUsage >= 4 && hidUsage < 4 + sizeof(kMain) / sizeof(kMain[0])) {
        code = kMain[hidUsage - 4];
    } else {
        for (const Extra& e : kExtra) {
            if (e.usage == hidUsage)
                code = e.code;
        }
    }
    // Usage 79 has code 0x14D: 0x4D lands in bits 16-23 and the 0x100 mark in bit 24, giving
    // 0x014D0000.
    return ((code & 0xFF) << 16) | ((code & 0x100) << 16);
}
