// The demo controller: the test controller on a loopback port, serving the
// demo's pages (demo_pages.h) and answering what the user does on them -
// page buttons, button presses, typing, touches on the floor plan, the font
// buttons (it sends the chosen TrueType file when the viewer asks for it) -
// with the demo camera (demo_camera.h) behind the camera page. A window
// size report lays the pages out again for the new size.
//
// Threads: Start() and Stop() from the owner's thread; everything the
// viewer sends is handled on the test controller's thread, which is the
// only one that touches the state and sends the answers. Controller() may
// be used from any thread (tests wait on it).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "support/test_controller.h"
#include "tools/demo_camera.h"
#include "tools/demo_pages.h"

namespace kestrel_demo {

class CDemoController {
public:
    // primer: the viewer comes directly (not over a loopback port or through
    // a relay), so its link starts with the primer. password: what the
    // login must match (a loopback start does not log in).
    bool Start(bool primer, const std::string& password);
    void Stop();
    uint16_t Port() const { return m_controller.GetPort(); }
    platform::SockAddrV4 Address() const { return m_controller.GetAddress(); }
    uint16_t CameraPort() const { return m_camera.Port(); }
    kestrel_test::CTestController& Controller() { return m_controller; }

private:
    void OnRecord(const kestrel_test::WireRecord& rec);
    void SendWholePage();
    void OnButton(uint32_t id);
    void OnWidgetEvent(const kestrel_test::WireRecord& rec);
    void ChooseFont(int index);
    void SendFontFile(const kestrel_test::WireRecord& request);
    void Update(const std::vector<uint8_t>& items, int count);

    kestrel_test::CTestController m_controller;
    CDemoCamera m_camera;
    // Only the controller's thread touches these once Start() returned.
    DemoState m_state;
    std::vector<uint8_t> m_fontFile; // the file being offered
    bool m_pageSent = false;
};

} // namespace kestrel_demo
