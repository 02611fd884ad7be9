// The text entry's messages and the main window's half of the entry: it
// keeps the open entry's id, routes keys to it (mainwnd_input.cpp) and ends
// it with the controller's report (20208).
#include "kestrel_ts_opengl/dispatch_textentry.h"

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_textentry.h"

namespace {

// Only texts of these types take an entry.
bool IsEntryTarget(CSurf* s)
{
    return s != nullptr && (s->GetTypeCode() == kSurfTypeText || s->GetTypeCode() == kSurfTypeTextOutlined);
}

} // namespace

CSurfTextEntry* CMainWnd::GetTextEntry()
{
    CTQLock lock(&m_renderLock);
    if (m_textEntryId == 0)
        return nullptr;
    auto* entry = dynamic_cast<CSurfTextEntry*>(FindSurf(m_textEntryId));
    if (entry == nullptr)
        m_textEntryId = 0; // the tree lost it (the root's children discarded)
    return entry;
}

void CMainWnd::CloseTextEntry()
{
    CTQLock lock(&m_renderLock);
    CSurfTextEntry* entry = GetTextEntry();
    if (entry == nullptr)
        return;
    m_textEntryId = 0;
    if (CSurfEditText* field = entry->GetField(); field != nullptr && GetFocusedEditText() == field)
        PostEditTextUnfocus(field);
    // Purged once the fade-out has settled.
    entry->SetPurgeFlags(entry->GetPurgeFlags() | 1);
    entry->Show(m_layoutIndex, 2);
}

int CMainWnd::OpenTextEntry(CSurf* target, const TextEntryRequest& request)
{
    CTQLock lock(&m_renderLock);
    CloseTextEntry();
    if (!IsEntryTarget(target))
        return 0;
    auto* entry = new CSurfTextEntry(this, GetWindowArea(0), GetWindowArea(1), target, request);
    AppendChild(entry);
    m_textEntryId = entry->GetId();
    entry->Show(m_layoutIndex, 0);
    // The focus moves on the main thread, which finds the field by id.
    if (CSurfEditText* field = entry->GetField())
        PostEditTextFocus(field);
    Invalidate();
    return 1;
}

void CMainWnd::OpenFreeTextEntry(CTQMSG* msg)
{
    CTQLock lock(&m_renderLock);
    CloseTextEntry();
    auto* entry = new CSurfTextEntry(this, GetWindowArea(0), GetWindowArea(1), msg);
    AppendChild(entry);
    m_textEntryId = entry->GetId();
    SetFocusedEditText(nullptr);
    entry->Show(m_layoutIndex, 0);
    if (CSurfEditText* field = entry->GetField())
        PostEditTextFocus(field);
    Invalidate();
}

void CMainWnd::FinishTextEntry(uint32_t targetId, int accepted, const CTQString& text)
{
    CTQLock lock(&m_renderLock);
    if (GetTextEntry() == nullptr)
        return;
    if (accepted > 0 && targetId != 0) {
        if (CSurf* s = FindSurf(targetId))
            s->OnTextEntered(accepted, text);
    }
    CloseTextEntry();
    if (accepted < 0)
        return;
    CTQMSG msg(0, TQMSG_UI_TEXT_ENTERED, 0, 1);
    msg.PutU32(targetId);
    msg.PutU32(accepted ? 1u : 0u);
    msg.PutString(text);
    SendToController(&msg);
}

void HandleTextEntryForSurf(CDispatchTarget& wnd, CTQMSG* msg, int items)
{
    (void)items;
    const uint32_t id = msg->GetU32();
    TextEntryRequest request;
    if (!ReadTextEntryRequest(msg, &request)) {
        DebugTraceError("textentry: 21203 cut short (surf %u)\n", id);
        return;
    }
    CTQLock lock = wnd.LockRender();
    CSurf* target = wnd.FindTreeSurf(id);
    if (!IsEntryTarget(target)) {
        // An open entry still goes.
        wnd.CloseTextEntry();
        DebugTrace("textentry: surf %u is no text (type %d)\n", id, target != nullptr ? target->GetTypeCode() : -1);
        return;
    }
    wnd.OpenTextEntry(target, request);
}

void HandleTextEntryOpen(CDispatchTarget& wnd, CTQMSG* msg, int items)
{
    (void)items;
    wnd.OpenFreeTextEntry(msg);
}

void HandleTextEntryClose(CDispatchTarget& wnd, CTQMSG* msg, int items)
{
    (void)msg;
    (void)items;
    wnd.CloseTextEntry();
}

void HandleTextEntryData(CDispatchTarget& wnd, CTQMSG* msg, int items)
{
    (void)items;
    CTQLock lock = wnd.LockRender();
    if (CSurfTextEntry* entry = wnd.GetTextEntry())
        entry->OnDataMessage(msg);
}
