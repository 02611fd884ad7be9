// Keyboard and mouse values in the form the viewer's input code and the
// controller expect.
//
// The controller was written against Windows input: virtual-key codes for
// keys, a key-flags word with every mouse message, UTF-16 units for typed
// characters and control characters (Backspace 8, Tab 9, Enter 13, Esc 27,
// Ctrl+letter 1-26) delivered as characters. This file turns SDL's values
// into those. Letters, digits and punctuation follow SDL's layout-mapped
// key codes, as virtual keys follow the keyboard layout.
//
// Threads: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

// Virtual-key codes the viewer's code names.
enum : uint32_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60,
    VK_NUMPAD9 = 0x69,
    VK_DECIMAL = 0x6E,
    VK_F11 = 0x7A,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_OEM_PERIOD = 0xBE,
};

// Mouse key flags (the word that comes with every mouse message).
enum : uint32_t {
    MK_LBUTTON = 0x01,
    MK_RBUTTON = 0x02,
    MK_SHIFT = 0x04,
    MK_CONTROL = 0x08,
    MK_MBUTTON = 0x10,
};

// Modifier keys held, as a key event reports them.
enum : uint32_t {
    GFX_MOD_LSHIFT = 0x01,
    GFX_MOD_RSHIFT = 0x02,
    GFX_MOD_LCTRL = 0x04,
    GFX_MOD_RCTRL = 0x08,
    GFX_MOD_ALT = 0x10,
};

// Mouse buttons held (bit 0 left, 1 middle, 2 right: SDL's button mask).
enum : uint32_t {
    GFX_BUTTON_LEFT = 0x1,
    GFX_BUTTON_MIDDLE = 0x2,
    GFX_BUTTON_RIGHT = 0x4,
};

// The virtual-key code of an SDL key code; 0 for keys without one.
uint32_t VirtualKeyFromSDL(int32_t sdlKeycode);
// GFX_MOD_* from SDL's modifier state.
uint32_t ModifiersFromSDL(uint32_t sdlModState);
// The key-flags word from the buttons and modifiers held.
uint32_t MouseKeyFlags(uint32_t buttons, uint32_t modifiers);
// The key-message data word: repeat count 1, bit 30 when the key was
// already down (auto-repeat), bits 30 and 31 for a release.
uint32_t KeyMessageData(bool release, bool repeat);
// The key word's scan-code part for a key (its USB HID usage, which is
// SDL's scan code): the PC set-1 scan code in bits 16-23 and bit 24 for
// the extended (E0-prefixed) keys. 0 for keys without one.
uint32_t KeyScanCodeBits(uint32_t hidUsage);
// The control character a key press types (8, 9, 13, 27, Ctrl+letter
// 1-26), or 0 when the press types none of them. Printable text arrives
// separately as text input.
char16_t ControlCharForKey(uint32_t virtualKey, uint32_t modifiers);
