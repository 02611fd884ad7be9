// The event layer without a window: SDL's event queue alone, fed with the
// events a window would deliver.
#include "platform/gfx/events.h"

#include "platform/gfx/keys.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GfxEventsInit());
        GfxEventsSetWindow(0);
        Drain();
    }
    void TearDown() override { GfxEventsQuit(); }

    void Drain()
    {
        GfxEvent e;
        while (GfxWaitEvent(&e, 0)) {
        }
    }
    std::vector<GfxEvent> Take()
    {
        std::vector<GfxEvent> out;
        GfxEvent e;
        while (GfxWaitEvent(&e, 0))
            out.push_back(e);
        return out;
    }
    void Push(const SDL_Event& ev)
    {
        SDL_Event copy = ev;
        ASSERT_EQ(SDL_PushEvent(&copy), 1);
    }
};

TEST_F(EventsTest, WakesAreCoalesced)
{
    GfxWake();
    GfxWake();
    std::thread other([] { GfxWake(); });
    other.join();
    std::vector<GfxEvent> events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, GFX_EVENT_WAKE);
    // Once taken, the next wake queues again.
    GfxWake();
    events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, GFX_EVENT_WAKE);
}

TEST_F(EventsTest, DestroyIsNeverCoalesced)
{
    GfxPostDestroy();
    GfxWake();
    GfxPostDestroy();
    std::vector<GfxEvent> events = Take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, GFX_EVENT_DESTROY);
    EXPECT_EQ(events[1].type, GFX_EVENT_WAKE);
    EXPECT_EQ(events[2].type, GFX_EVENT_DESTROY);
}

TEST_F(EventsTest, CtrlLetterTypesItsControlCharacter)
{
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = SDLK_q;
    ev.key.keysym.mod = KMOD_LCTRL;
    Push(ev);
    std::vector<GfxEvent> events = Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, GFX_EVENT_KEY_DOWN);
    EXPECT_EQ(events[0].key, uint32_t('Q'));
    EXPECT_EQ(events[0].modifiers, GFX_MOD_LCTRL);
    EXPECT_EQ(events[1].type, GFX_EVENT_CHAR);
    EXPECT_EQ(events[1].ch, char16_t(17));

    // The release types nothing.
    ev.type = SDL_KEYUP;
    Push(ev);
    events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, GFX_EVENT_KEY_UP);
    EXPECT_EQ(events[0].keyData, 0xC0000001u);
}

TEST_F(EventsTest, TextArrivesAsUtf16Units)
{
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    std::strcpy(ev.text.text, "a\xC3\xA9\xF0\x9F\x98\x80");
    Push(ev);
    std::vector<GfxEvent> events = Take();
    std::u16string units;
    for (const GfxEvent& e : events) {
        EXPECT_EQ(e.type, GFX_EVENT_CHAR);
        units += e.ch;
    }
    EXPECT_EQ(units, u"a\u00E9\U0001F600");
}

TEST_F(EventsTest, MouseButtonsAndKeyFlags)
{
    SDL_Event ev{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.x = 10;
    ev.button.y = 20;
    Push(ev);
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = -5; // captured, left of the window
    move.motion.y = 30;
    Push(move);
    SDL_Event right{};
    right.type = SDL_MOUSEBUTTONDOWN;
    right.button.button = SDL_BUTTON_RIGHT;
    Push(right);
    SDL_Event up = ev;
    up.type = SDL_MOUSEBUTTONUP;
    Push(up);

    std::vector<GfxEvent> events = Take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, GFX_EVENT_MOUSE_DOWN);
    EXPECT_EQ(events[0].x, 10);
    EXPECT_EQ(events[0].y, 20);
    EXPECT_EQ(events[0].keyFlags & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(events[1].type, GFX_EVENT_MOUSE_MOVE);
    EXPECT_EQ(events[1].x, -5);
    EXPECT_EQ(events[1].keyFlags & MK_LBUTTON, MK_LBUTTON);
    // The right button is traced, not routed; it shows in the flags.
    EXPECT_EQ(events[2].type, GFX_EVENT_OTHER);
    EXPECT_EQ(events[3].type, GFX_EVENT_MOUSE_UP);
    EXPECT_EQ(events[3].keyFlags & MK_LBUTTON, 0u);
    EXPECT_EQ(events[3].keyFlags & MK_RBUTTON, MK_RBUTTON);
}

TEST_F(EventsTest, OtherWindowsAreIgnored)
{
    GfxEventsSetWindow(7);
    SDL_Event ev{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.windowID = 8;
    Push(ev);
    ev.button.windowID = 7;
    Push(ev);
    std::vector<GfxEvent> events = Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, GFX_EVENT_MOUSE_DOWN);
}

TEST_F(EventsTest, WaitGivesUpAfterItsTime)
{
    GfxEvent e;
    EXPECT_FALSE(GfxWaitEvent(&e, 20));
    std::thread waker([] { GfxWake(); });
    EXPECT_TRUE(GfxWaitEvent(&e, 5000));
    EXPECT_EQ(e.type, GFX_EVENT_WAKE);
    waker.join();
}

// The idle main loop waits with no limit: another thread's wake (or
// destroy) ends it.
TEST_F(EventsTest, WaitWithoutLimitEndsAtAWakeFromAnotherThread)
{
    GfxEvent e;
    std::thread waker([] { GfxWake(); });
    EXPECT_TRUE(GfxWaitEvent(&e, -1));
    EXPECT_EQ(e.type, GFX_EVENT_WAKE);
    waker.join();
    std::thread ender([] { GfxPostDestroy(); });
    EXPECT_TRUE(GfxWaitEvent(&e, -1));
    EXPECT_EQ(e.type, GFX_EVENT_DESTROY);
    ender.join();
}

} // namespace
