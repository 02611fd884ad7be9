// Message codes of the surf tree: the controller's property, batch and jog
// messages (handled in surf_property.cpp) and the reports the surfs send
// back.
//
// Every report follows the widget pattern (parent id, surf id, values) with
// little-endian 32-bit fields and first word 0; the position report ends
// with a one-byte flag.
#pragma once

#include <cstdint>

class CTQMSG;

// Controller -> viewer.
constexpr uint16_t SURF_MSG_REINIT = 20117;         // id, type part (re-read)
constexpr uint16_t SURF_MSG_SET_RECT0 = 20118;      // id, rectangle of layout 0
constexpr uint16_t SURF_MSG_SET_RECT1 = 20119;      // id, rectangle of layout 1
constexpr uint16_t SURF_MSG_SET_PROPERTY = 20120;   // id, property, value, ms
constexpr uint16_t SURF_MSG_ANIMATE = 20121;        // id, batch; waits while it plays
constexpr uint16_t SURF_MSG_ANIMATE_ASYNC = 20122;  // id, batch; no wait
constexpr uint16_t SURF_MSG_INVALIDATE = 20124;     // id
constexpr uint16_t SURF_MSG_ANIMATE_CUSTOM = 20136; // id, flags, a, b, ms
constexpr uint16_t SURF_MSG_ROTATE = 20152;         // id, axis, degrees, ms, flags
constexpr uint16_t SURF_MSG_JOG = 20153;            // id, mode, down, up, speed, threshold
constexpr uint16_t SURF_MSG_JOG_ACK = 20154;        // id
constexpr uint16_t SURF_MSG_SET_SCALE = 20168;      // id, four i16
constexpr uint16_t SURF_MSG_ANIMATE_SCALE = 20184;  // id, four i16, ms
constexpr uint16_t SURF_MSG_PROPERTY_RECT = 21215;  // id, kind, layout, rectangle, ms
constexpr uint16_t SURF_MSG_SORT_CHILDREN = 21226;  // id, unused u32

// Viewer -> controller.
constexpr uint16_t SURF_MSG_POINTER = 20204;  // parent, id, 1 press/move or 0 release, x, y[, buttons]
constexpr uint16_t SURF_MSG_POSITION = 20207; // parent, id, x, y, u8 flag
constexpr uint16_t SURF_MSG_ZOOM = 20223;     // parent, id, moving, scale x, y, offset x, y
// A live background's GLSL program that did not build: its compile and link
// logs as one string (no surf id: the controller has only the one program).
constexpr uint16_t SURF_MSG_GLSL_ERROR = 20249;

// Sends a report to the controller through the root
// (CSurfRoot::SendToController); false without a root or when the record
// did not go out.
bool SendSurfReport(CTQMSG* msg);
