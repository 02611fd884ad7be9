// Controller message codes and limits that the application shell handles
// or sends. Every code the dispatcher knows has a name here; the dispatch
// table (dispatch.cpp) says who handles it. The widget records' reports and
// the property messages' layouts belong to the surf framework
// (surf_messages.h), which names some of the same codes its own way.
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
constexpr uint16_t TQMSG_FILE_UPLOAD = 20236;
constexpr uint16_t TQMSG_FILE_SAVE_READY = 20209;
constexpr uint16_t TQMSG_CACHE_FILE_REQUEST = 20230;
constexpr uint16_t TQMSG_QUERY_ECHO_REPLY = 5510;

// ---- controller to viewer ----------------------------------------------
// Session and shell.
constexpr uint16_t TQMSG_UI_SESSION_TAG = 20001;
constexpr uint16_t TQMSG_UI_QUEUE_MODE = 20151; // read by OnMessage; the dispatcher ignores it
constexpr uint16_t TQMSG_UI_PING = 20155;
constexpr uint16_t TQMSG_UI_RESEND_STATE = 20190;
constexpr uint16_t TQMSG_UI_RUN_PROGRAM = 20226;
constexpr uint16_t TQMSG_UI_CAMERA_PREVIEW = 20161;
constexpr uint16_t TQMSG_UI_SET_VOLUME = 20139;
constexpr uint16_t TQMSG_REMOTE_ACCESS_ERROR = 14043;
constexpr uint16_t TQMSG_QUERY_ECHO = 5500;

// The surf tree.
constexpr uint16_t TQMSG_UI_SURF_TREE_INSERT = 20113;
constexpr uint16_t TQMSG_UI_SURF_TREE_APPEND = 20114;
constexpr uint16_t TQMSG_UI_SURF_REMOVE = 20115;
constexpr uint16_t TQMSG_UI_SURF_DISCARD_CHILDREN = 20116;
constexpr uint16_t TQMSG_UI_SURF_REINIT = 20117;
constexpr uint16_t TQMSG_UI_SURF_RECT0 = 20118;
constexpr uint16_t TQMSG_UI_SURF_RECT1 = 20119;
constexpr uint16_t TQMSG_UI_SURF_SORT = 21226;

// Properties, data and animation.
constexpr uint16_t TQMSG_UI_SURF_PROPERTY = 20120;
constexpr uint16_t TQMSG_UI_SURF_ANIMATE = 20121;
constexpr uint16_t TQMSG_UI_SURF_ANIMATE_ASYNC = 20122;
constexpr uint16_t TQMSG_UI_SURF_INVALIDATE = 20124;
constexpr uint16_t TQMSG_UI_SURF_DATA = 20125;
constexpr uint16_t TQMSG_UI_SURF_CUSTOM = 20136;
constexpr uint16_t TQMSG_UI_SURF_IMAGE_DATA = 20140;
constexpr uint16_t TQMSG_UI_SURF_SCROLL_TO = 20148;
constexpr uint16_t TQMSG_UI_SURF_CONTROL_POSITION = 20149;
constexpr uint16_t TQMSG_UI_SURF_ROTATION = 20152;
constexpr uint16_t TQMSG_UI_SURF_JOG = 20153;
constexpr uint16_t TQMSG_UI_SURF_FINISH_TRACKING = 20154;
constexpr uint16_t TQMSG_UI_SURF_IMAGE_DATA2 = 20165;
constexpr uint16_t TQMSG_UI_SURF_SCALE = 20168;
constexpr uint16_t TQMSG_UI_SURF_SCALE_ANIMATE = 20184;
constexpr uint16_t SURF_MSG_EVENT = 20185;
constexpr uint16_t TQMSG_UI_SURF_PROPERTY_RECT = 21215;

// The highlight cursor.
constexpr uint16_t TQMSG_UI_CURSOR_TO_SURF = 20145;
constexpr uint16_t TQMSG_UI_CURSOR_RESET = 20146;
constexpr uint16_t TQMSG_UI_CURSOR_LOOK = 20147;

// Text and the on-screen text entry.
constexpr uint16_t TQMSG_UI_MEASURE_TEXT = 20131;
constexpr uint16_t TQMSG_UI_TEXT_ENTRY_OPEN = 20132;     // a free-standing entry
constexpr uint16_t TQMSG_UI_TEXT_ENTRY_FOR_SURF = 21203; // an entry over a text surf
constexpr uint16_t TQMSG_UI_TEXT_ENTRY_CLOSE = 20133;
constexpr uint16_t TQMSG_UI_TEXT_ENTRY_DATA = 21133;

// The image store.
constexpr uint16_t TQMSG_GRAPHIC_ADD = 20110;
constexpr uint16_t TQMSG_GRAPHIC_DELETE = 20111;
constexpr uint16_t TQMSG_GRAPHIC_CLEAR = 20112;
constexpr uint16_t TQMSG_GRAPHIC_LOAD = 20166;
constexpr uint16_t TQMSG_GRAPHIC_ADD_CACHED = 20167;
constexpr uint16_t TQMSG_PRIMITIVE_ADD = 20173;
constexpr uint16_t TQMSG_PRIMITIVE_DELETE = 20174;
constexpr uint16_t TQMSG_PRIMITIVE_CLEAR = 20175;
constexpr uint16_t TQMSG_CACHE_RESOURCE = 20186;

// Fonts.
constexpr uint16_t TQMSG_FONT = 20156;
constexpr uint16_t TQMSG_FONT_BUNDLE = 20123;
constexpr uint16_t TQMSG_FILE_CHUNK = 8301;

// The click sound and the sound slots.
constexpr uint16_t AUDIO_CLICK_SOUND = 20128;
constexpr uint16_t TQMSG_UI_CLICK_SOUND = 21211;
constexpr uint16_t AUDIO_SOUND_SLOT = 20159;
constexpr uint16_t AUDIO_SOUND_SLOT_CACHED = 20164;
constexpr uint16_t AUDIO_SOUND_SLOT_LOAD = 20163;
constexpr uint16_t AUDIO_SOUND_SLOT_PLAY = 20160;
constexpr uint16_t AUDIO_SOUND_SLOT_STOP = 20187;

// The audio output: clips, PCM streams and the controller's audio.
constexpr uint16_t AUDIO_CLIP = 20171;
constexpr uint16_t AUDIO_CLIP_REMOVE = 20199;
constexpr uint16_t AUDIO_OUTPUT_FORMAT = 20129;
constexpr uint16_t AUDIO_OUTPUT_STOP = 20130;
constexpr uint16_t AUDIO_OUT_STREAM_OPEN = 5067;
constexpr uint16_t AUDIO_OUT_STREAM_OPEN_SOUND = 5511;
constexpr uint16_t AUDIO_OUT_STREAM_PCM = 6004;
constexpr uint16_t AUDIO_OUT_STREAM_ULAW = 6006;
constexpr uint16_t AUDIO_OUT_STREAM_DATA = 5013;
constexpr uint16_t AUDIO_OUT_STREAM_SOUND_ON = 5014;
constexpr uint16_t AUDIO_OUT_STREAM_CLOSE = 5071;
constexpr uint16_t AUDIO_PCM_OPEN = 20141;
constexpr uint16_t AUDIO_PCM_CLOSE = 20142;
constexpr uint16_t RTSP_AUDIO_COMMAND = 20158;
constexpr uint16_t RTSP_AUDIO_COMMAND2 = 21225;

// File exchange.
constexpr uint16_t TQMSG_UI_FILE_SAVE = 20134;
constexpr uint16_t TQMSG_UI_FILE_SAVE_DATA = 20135;
constexpr uint16_t TQMSG_UI_FILE_SAVE_CANCEL = 21128;
constexpr uint16_t TQMSG_UI_FILE_OPEN = 21205;

// Streams, relays and voice.
constexpr uint16_t RTSP_STUN_DATA = 20300;
constexpr uint16_t RTSP_ECHO_CANCEL_MODE = 20162;
constexpr uint16_t TQMSG_TURN_STREAM_START = 21222;
constexpr uint16_t TQMSG_TURN_STREAM_STOP = 21223;
constexpr uint16_t VOICE_PROCESSOR_CONFIG = 20229;

// RTSP_STUN_DATA sub-codes (surf id 0): the controller's audio, and the
// relay-server table.
constexpr uint32_t kStreamDataAudio = 3;
constexpr uint32_t kStreamDataRelayTable = 8;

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
