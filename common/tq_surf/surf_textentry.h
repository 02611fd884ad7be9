// The on-screen text entry: a modal overlay over the whole root that
// collects one line of text.
//
// - For a text on the page (21203 naming a type-6 or type-24 text): the
//   page moves so the text stays clear of the header, the text fades out
//   and an edit field shows over it, preloaded with its text; Enter writes
//   the new text into the target.
// - Free-standing (20132): a title, an initial text, an icon and, with a
//   voice id, a keyboard/microphone switch, a "Listening..." label and "Go".
//
// The root keeps at most one entry, routes keys and characters to it and
// ends it with CSurfRoot::FinishTextEntry (20208: id, 1 or 0, text).
//
// The entry keeps the ids of its target and of the surf it moves, never
// pointers: the controller may delete either while the entry is open, so
// each use finds them again under the render lock.
//
// Threads: built, shown and closed by the dispatcher's thread or the main
// thread under the root's render lock; keys, characters and the buttons on
// the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "tq_surf/surf.h"

class CLauncherButton;
class CSurfEditText;
class CSurfImageStore;
class CSurfRect;
class CSurfText;
class CTQMSG;
class CTQString;
class CKeyboardHeader;

// The request of 21203 after its surf id: nine words and a title.
struct TextEntryRequest {
    static constexpr int kTitleMax = 63;
    uint32_t words[9] = {};
    std::u16string title;
};
// Wire order: u32 -> word 0, 1, 2, 8, then 3 to 7; string -> title (cut to
// 63 characters). False when the message ends early (the request is then
// not to be used).
bool ReadTextEntryRequest(CTQMSG* msg, TextEntryRequest* request);

// Entry flag (request word 8): do not dim the moved surf.
constexpr uint32_t kTextEntryNoDim = 0x4;
// Voice id that means "no voice controls".
constexpr uint32_t kTextEntryNoVoice = 0x7FFF;
// Message codes the entry sends and reads.
constexpr uint16_t TQMSG_TEXT_ENTERED = 20208;
constexpr uint16_t TQMSG_TEXT_ENTRY_VOICE = 20263;

// The interface a header cancels through.
class CKeyHandler {
public:
    virtual void Cancel() = 0;

protected:
    ~CKeyHandler() = default;
};

class CSurfTextEntry : public CSurf {
public:
    // Over a text target (id), for a 21203 request.
    CSurfTextEntry(CSurf* root, const CTQRect& rect0, const CTQRect& rect1, CSurf* target,
                   const TextEntryRequest& request);
    // Free-standing, from a 20132 message (at its read position).
    CSurfTextEntry(CSurf* root, const CTQRect& rect0, const CTQRect& rect1, CTQMSG* msg);

    // Mode 0 shows, 2 hides (the entry closing).
    void Show(int layout, int mode);
    void SetFocus();
    void Paste();
    void Copy();
    void SelectAll();
    void OnKeyDown(uint32_t key, uint32_t keyData);
    void OnChar(char16_t ch, uint32_t modifiers);

    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void OnDataMessage(CTQMSG* msg) override;

    CKeyboardHeader* GetHeader() const { return m_header; }
    CSurfEditText* GetField() const;
    uint32_t GetTargetId() const { return m_targetId; }
    uint32_t GetMovedId() const { return m_movedId; }
    int GetShift() const { return m_shift; }
    uint32_t GetFlags() const { return m_flags; }

    // Vertical shift that keeps a target between top..bottom (root
    // coordinates) clear of the header and inside a root of `height`:
    // reserved = header height + margin.
    static int ComputeShift(int64_t top, int64_t bottom, int height, int reserved);

private:
    void MakeBackdrop();
    CSurf* FindTarget();
    CSurf* FindMoved();

    uint32_t m_flags = 0;
    CSurfRect* m_backdrop = nullptr;
    CKeyboardHeader* m_header = nullptr;
    uint32_t m_targetId = 0;
    uint32_t m_movedId = 0;
    int m_shift = 0;
};

class CKeyboardHeader : public CSurf, public CKeyHandler {
public:
    // Target form.
    CKeyboardHeader(CSurfTextEntry* entry, const CTQRect& rect0, const CTQRect& rect1, CSurf* target,
                    const TextEntryRequest& request);
    // Free-standing form (20132 at its read position).
    CKeyboardHeader(CSurfTextEntry* entry, const CTQRect& rect0, const CTQRect& rect1, CTQMSG* msg);
    ~CKeyboardHeader() override;

    void Cancel() override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    int OnChildCommand(CSurf* child) override;
    // 21133: kind 0 voice input ended, 1 a string replaces the text.
    void OnDataMessage(CTQMSG* msg) override;

    void Layout(int layout);
    void LayoutBoth();
    // Target form: the field container slides by dy and fades to alpha.
    void SlideField(int dy, int alpha);

    CSurfEditText* GetField() const { return m_field; }
    uint32_t GetReportedId() const { return m_reportedId; }
    bool IsFreeStanding() const { return m_freeStanding; }
    int GetVoiceMode() const { return m_voiceMode; }
    CLauncherButton* GetCloseButton() const { return m_close; }
    CSurfText* GetTitle() const { return m_title; }
    CSurf* GetContainer() const { return m_container; }

private:
    void AddBar();
    void AddTitle(const std::u16string& title);
    void AddCloseButton();
    void AddFieldFrame(CSurf* parent);
    void AddVoiceControls(bool listening);
    void SetVoiceMode(int mode);
    void SendVoiceReport(int on);
    void Finish(int accepted, const std::u16string& text);

    uint32_t m_reportedId = 0;
    CSurfTextEntry* m_entry;
    CSurfText* m_title = nullptr;
    CSurfRect* m_bar = nullptr;
    CSurfRect* m_line = nullptr;
    CLauncherButton* m_close = nullptr;
    CSurfImageStore* m_icon = nullptr;
    CSurf* m_container = nullptr;
    CSurfRect* m_shadow = nullptr;
    CSurfRect* m_frame = nullptr;
    CSurfEditText* m_field = nullptr;
    TextEntryRequest m_request;
    bool m_freeStanding = false;
    uint32_t m_voiceId = kTextEntryNoVoice;
    int m_voiceMode = 0;
    CLauncherButton* m_abc = nullptr;
    CLauncherButton* m_mic = nullptr;
    CLauncherButton* m_go = nullptr;
    CSurfText* m_listening = nullptr;
};
