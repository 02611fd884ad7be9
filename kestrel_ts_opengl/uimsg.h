// Controller message codes and limits that the application shell handles
// or sends. The codes of the widget records, property messages and pointer
// reports belong to the surf framework.
#pragma once

#include <cstdint>

// ---- viewer to controller ----------------------------------------------
constexpr uint16_t TQMSG_UI_HELLO = 20000;
constexpr uint16_t TQMSG_UI_WINDOW_SIZE = 20200;
constexpr uint16_t TQMSG_UI_SURF_ACK = 20203;
constexpr uint16_t TQMSG_UI_TEXT_ENTERED = 20208;
constexpr uint16_t TQMSG_UI_SWIPE = 20220;
constexpr uint16_t TQMSG_UI_STATE = 20228;
constexpr uint16_t TQMSG_FONT_LOADED = 20238;
constexpr uint16_t TQMSG_SERVERS_FILE_REQUEST = 14042;
constexpr uint16_t TQMSG_SERVERS_FILE_QUERY = 14050;
constexpr uint16_t TQMSG_REMOTE_ACCESS_RESET = 8184;
constexpr uint16_t TQMSG_QUERY_ECHO_REPLY = 5510;

// ---- controller to viewer ----------------------------------------------
constexpr uint16_t TQMSG_UI_SESSION_TAG = 20001;
constexpr uint16_t TQMSG_UI_SURF_TREE_INSERT = 20113;
constexpr uint16_t TQMSG_UI_SURF_TREE_APPEND = 20114;
constexpr uint16_t TQMSG_UI_SURF_REMOVE = 20115;
constexpr uint16_t TQMSG_UI_SURF_DISCARD_CHILDREN = 20116;
constexpr uint16_t TQMSG_UI_SURF_REINIT = 20117;
constexpr uint16_t TQMSG_UI_SURF_RECT0 = 20118;
constexpr uint16_t TQMSG_UI_SURF_RECT1 = 20119;
constexpr uint16_t TQMSG_UI_SURF_PROPERTY = 20120;
constexpr uint16_t TQMSG_UI_SURF_ANIMATE = 20121;
constexpr uint16_t TQMSG_UI_SURF_ANIMATE_ASYNC = 20122;
constexpr uint16_t TQMSG_UI_SURF_INVALIDATE = 20124;
constexpr uint16_t TQMSG_UI_SURF_DATA = 20125;
constexpr uint16_t TQMSG_UI_MEASURE_TEXT = 20131;
constexpr uint16_t TQMSG_UI_SURF_CUSTOM = 20136;
constexpr uint16_t TQMSG_UI_SURF_IMAGE_DATA = 20140;
constexpr uint16_t TQMSG_UI_CURSOR_TO_SURF = 20145;
constexpr uint16_t TQMSG_UI_CURSOR_RESET = 20146;
constexpr uint16_t TQMSG_UI_CURSOR_LOOK = 20147;
constexpr uint16_t TQMSG_UI_SURF_SCROLL_TO = 20148;
constexpr uint16_t TQMSG_UI_SURF_CONTROL_POSITION = 20149;
constexpr uint16_t TQMSG_UI_QUEUE_MODE = 20151;
constexpr uint16_t TQMSG_UI_SURF_ROTATION = 20152;
constexpr uint16_t TQMSG_UI_SURF_JOG = 20153;
constexpr uint16_t TQMSG_UI_SURF_FINISH_TRACKING = 20154;
constexpr uint16_t TQMSG_UI_PING = 20155;
constexpr uint16_t TQMSG_FONT = 20156;
constexpr uint16_t TQMSG_UI_CAMERA_PREVIEW = 20161;
constexpr uint16_t TQMSG_UI_SURF_IMAGE_DATA2 = 20165;
constexpr uint16_t TQMSG_UI_SURF_SCALE = 20168;
constexpr uint16_t TQMSG_UI_SURF_SCALE_ANIMATE = 20184;
constexpr uint16_t SURF_MSG_EVENT = 20185;
constexpr uint16_t TQMSG_UI_RESEND_STATE = 20190;
constexpr uint16_t TQMSG_UI_RUN_PROGRAM = 20226;
constexpr uint16_t TQMSG_UI_SURF_PROPERTY_RECT = 21215;
constexpr uint16_t TQMSG_UI_SURF_SORT = 21226;
constexpr uint16_t TQMSG_UI_SET_VOLUME = 20139;
constexpr uint16_t RTSP_STUN_DATA = 20300;
constexpr uint16_t TQMSG_REMOTE_ACCESS_ERROR = 14043;
constexpr uint16_t TQMSG_QUERY_ECHO = 5500;

// The relay-server list file the controller is asked for after start-up.
constexpr char kServersFilePath[] = "/MORV/CONFIG/servers.txt";

// TQMSG_UI_STATE's value.
constexpr uint32_t kUIStateValue = 2;
// Swipe directions of TQMSG_UI_SWIPE.
constexpr uint32_t kSwipeLeft = 4;
constexpr uint32_t kSwipeRight = 5;

// Feature words of the hello message: each set bit announces a capability
// the controller may use; the meanings are the controller's.
constexpr uint32_t kHelloFeatures1 = 0xFF7FE27Fu;
constexpr uint32_t kHelloFeatures2 = 0x0ACE7BFCu;
constexpr uint32_t kHelloFeatures3 = 0x0028B5FEu;
// Reported twice in the hello; the controller's meaning.
constexpr int32_t kHelloValue = 135;
