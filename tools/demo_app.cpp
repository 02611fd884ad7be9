#include "tools/demo_app.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/gfx/fonts.h"
#include "tools/demo_page.h"
#include "tq_core/util/byteorder.h"

namespace kestrel_demo {

namespace {

constexpr uint16_t kMsgAddImage = 20110;
constexpr uint16_t kMsgFont = 20156;
constexpr uint16_t kMsgFontRequest = 8398;
constexpr uint16_t kMsgFileChunk = 8301;
constexpr uint16_t kMsgWindowSize = 20200;
constexpr uint16_t kMsgButton = 20201;
constexpr uint16_t kMsgWidgetEvent = 20185;
// Widget report sub-codes: an edit field's text, a floor plan's touch.
constexpr uint32_t kEventText = 21;
constexpr uint32_t kEventPlanTouch = 4;
// The viewer closes a link that stays quiet for 10 s; the test controller
// sends its version record when nothing else went out for this long.
constexpr int kKeepAliveMs = 2000;
// The window's size when the hello gives none, and the smallest the pages
// are laid out for.
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 576;
constexpr int kSmallest = 320;
// Font file chunks (the viewer takes any size; a record stays small).
constexpr size_t kFontChunkBytes = 64 * 1024;

uint32_t LE32(const std::vector<uint8_t>& d, size_t at)
{
    return at + 4 <= d.size() ? tqbytes::GetLE32(d.data() + at) : 0;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

bool CDemoController::Start(bool primer, const std::string& password)
{
    if (!m_camera.Start())
        return false;
    m_state.cameraUrl = m_camera.Url();
    m_controller.SetExpectPrimer(primer);
    m_controller.SetPassword(password);
    m_controller.SetKeepAlive(kKeepAliveMs);
    m_controller.SetRecordHook([this](const kestrel_test::WireRecord& rec) { OnRecord(rec); });
    if (!m_controller.Start()) {
        m_camera.Stop();
        return false;
    }
    return true;
}

void CDemoController::Stop()
{
    m_controller.Stop();
    m_camera.Stop();
}

void CDemoController::OnRecord(const kestrel_test::WireRecord& rec)
{
    switch (rec.code) {
    case kMsgHello: {
        // The hello carries the window's size at bytes 8 and 12; a new link
        // starts with an empty tree.
        const int width = int(LE32(rec.data, 8));
        const int height = int(LE32(rec.data, 12));
        m_state.width = width > 0 ? width : kDefaultWidth;
        m_state.height = height > 0 ? height : kDefaultHeight;
        m_pageSent = false;
        // A new viewer starts with its own face whatever the last one was
        // sent.
        m_state.fontChoice = -1;
        for (const std::vector<uint8_t>& image : PageImages())
            m_controller.SendRecord(0, kMsgAddImage, image);
        SendWholePage();
        std::printf("demo: viewer %dx%d, pages sent\n", m_state.width, m_state.height);
        std::fflush(stdout);
        break;
    }
    case kMsgWindowSize:
        // Layout index, width, height.
        if (rec.data.size() >= 12 &&
            (LE32(rec.data, 4) != uint32_t(m_state.width) || LE32(rec.data, 8) != uint32_t(m_state.height))) {
            m_state.width = std::max(int(LE32(rec.data, 4)), kSmallest);
            m_state.height = std::max(int(LE32(rec.data, 8)), kSmallest);
            SendWholePage();
        }
        break;
    case kMsgButton:
        // Parent, surf, 1 for a press, buttons; the answer follows the press.
        if (LE32(rec.data, 8) == 1 && rec.data.size() >= 12)
            OnButton(LE32(rec.data, 4));
        break;
    case kMsgWidgetEvent:
        OnWidgetEvent(rec);
        break;
    case kMsgFontRequest:
        SendFontFile(rec);
        break;
    default:
        break;
    }
}

void CDemoController::SendWholePage()
{
    int count = 0;
    if (m_pageSent) {
        std::vector<uint8_t> remove = RemoveWholePage(&count);
        m_controller.SendRecord(ItemWord(size_t(count)), kMsgSurfRemove, remove);
    }
    std::vector<uint8_t> page = WholePage(m_state, &count);
    m_controller.SendRecord(ItemWord(size_t(count)), kMsgSurfTreeAppend, page);
    m_pageSent = true;
}

void CDemoController::Update(const std::vector<uint8_t>& items, int count)
{
    m_controller.SendRecord(ItemWord(size_t(count)), kMsgSurfReinit, items);
}

void CDemoController::OnButton(uint32_t id)
{
    if (id >= kNavButtonId && id < kNavButtonId + kPageCount) {
        const int page = int(id - kNavButtonId);
        if (page != m_state.page) {
            m_state.page = page;
            SendWholePage();
        }
    } else if (id == kPressButtonId) {
        ++m_state.presses;
        Update(PressCountUpdate(m_state), 1);
    } else if (id == kLampButtonId) {
        m_state.lamp = !m_state.lamp;
        Update(LampUpdate(m_state), 2);
    } else if (id >= kFontButtonId && id < kFontButtonId + DemoFonts().size()) {
        ChooseFont(int(id - kFontButtonId));
    }
}

void CDemoController::OnWidgetEvent(const kestrel_test::WireRecord& rec)
{
    kestrel_test::RecordReader r(rec.data);
    const uint32_t id = r.U32();
    const uint32_t sub = r.U32();
    if (id == kNameFieldId && sub == kEventText) {
        const std::string text = r.Str();
        if (!r.Failed()) {
            m_state.name = text;
            Update(GreetingUpdate(m_state), 1);
        }
    } else if (id == kPlanId && sub == kEventPlanTouch) {
        // Action (1 pressed), layout, x, y, floor, entity.
        const uint32_t action = r.U32();
        r.U32();
        r.U32();
        r.U32();
        r.U32();
        const uint32_t entity = r.U32();
        if (!r.Failed() && action == 1 && int(entity) < RoomCount()) {
            m_state.room = int(entity);
            Update(RoomInfoUpdate(m_state), 1);
        }
    }
}

void CDemoController::ChooseFont(int index)
{
    const DemoFont& font = DemoFonts()[size_t(index)];
    m_fontFile = ReadFile(platform::FindFontFile(font.family));
    if (m_fontFile.empty()) {
        std::fprintf(stderr, "demo: no font file for %s on this machine\n", font.family);
        return;
    }
    uint32_t sum = 0;
    for (uint8_t b : m_fontFile)
        sum += b;
    // The volumes as the viewer starts with them, its window title, then
    // the font's file name and checksum: the viewer asks for the file
    // (8398) unless it holds a copy with that checksum.
    kestrel_test::RecordWriter w;
    w.U32(50).U32(50).Str8("KESTREL").U32(0).Str8(font.fileName).U32(sum);
    m_controller.SendRecord(0, kMsgFont, w.Data());
    m_state.fontChoice = index;
    // The page shows the choice (its buttons too).
    SendWholePage();
}

void CDemoController::SendFontFile(const kestrel_test::WireRecord& request)
{
    // Total size, chunk size, the bytes; to the sink the request came from.
    for (size_t at = 0; at < m_fontFile.size(); at += kFontChunkBytes) {
        const size_t n = std::min(kFontChunkBytes, m_fontFile.size() - at);
        kestrel_test::RecordWriter chunk;
        chunk.U32(uint32_t(m_fontFile.size())).U32(uint32_t(n)).Bytes(m_fontFile.data() + at, n);
        m_controller.SendRecord(request.sinkId, kMsgFileChunk, chunk.Data());
    }
}

} // namespace kestrel_demo
