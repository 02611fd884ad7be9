// The record codes, surf types and window size the whole-program tests
// (tests/e2e) speak with the viewer, in one table so that every test reads
// and writes the same numbers under the same names. They are the wire's
// numbers, written out here rather than taken from the viewer's headers,
// so that a wrong code in the viewer fails a test instead of passing it.
#pragma once

#include <cstdint>

namespace kestrel_e2e::codes {

// The viewer's window as the controller sees it before any resize.
constexpr int kWidth = 1024;
constexpr int kHeight = 576;

// ---- records between the controller and the viewer ----
constexpr uint16_t kMsgSoundData = 5013;       // PCM in the output's format
constexpr uint16_t kMsgStreamSoundOn = 5014;   // the output is a sound's
constexpr uint16_t kMsgStreamOpenSound = 5511; // an announced PCM stream
constexpr uint16_t kMsgStreamPcm = 6004;
constexpr uint16_t kMsgClientReady = 8120;
constexpr uint16_t kMsgRemoteAccessReset = 8184;
constexpr uint16_t kMsgFileChunk = 8301;
constexpr uint16_t kMsgFontRequest = 8398;
constexpr uint16_t kMsgReport = 9501; // a failed internal check of the viewer
constexpr uint16_t kMsgServersFileRequest = 14042;
constexpr uint16_t kMsgRemoteAccessError = 14043;
constexpr uint16_t kMsgServersFileQuery = 14050;
constexpr uint16_t kMsgHello = 20000;
constexpr uint16_t kMsgAddImage = 20110;
constexpr uint16_t kMsgDeleteImage = 20111;
constexpr uint16_t kMsgClearImages = 20112;
constexpr uint16_t kMsgTreeAppend = 20114;
constexpr uint16_t kMsgSurfRemove = 20115;
constexpr uint16_t kMsgDiscardChildren = 20116;
constexpr uint16_t kMsgSurfReinit = 20117;
constexpr uint16_t kMsgSurfProperty = 20120;
constexpr uint16_t kMsgAnimateAsync = 20122;
constexpr uint16_t kMsgSurfData = 20125;
// The same number carries a relayed stream's data to the viewer.
constexpr uint16_t kMsgTurnData = 20125;
constexpr uint16_t kMsgMeasureText = 20131;
constexpr uint16_t kMsgFileSave = 20134;
constexpr uint16_t kMsgFileSaveData = 20135;
constexpr uint16_t kMsgImageData = 20140;
constexpr uint16_t kMsgPing = 20155;
constexpr uint16_t kMsgFont = 20156;
constexpr uint16_t kMsgAudioCommand = 20158;
constexpr uint16_t kMsgCameraPreview = 20161;
constexpr uint16_t kMsgImageDataKeyed = 20165;
constexpr uint16_t kMsgLoadImage = 20166;
constexpr uint16_t kMsgSurfScale = 20184; // a surf's scale rectangle, over a time
constexpr uint16_t kMsgSurfEvent = 20185; // to a surf and from it
constexpr uint16_t kMsgCacheResource = 20186;
constexpr uint16_t kMsgWindowSize = 20200;
constexpr uint16_t kMsgButton = 20201;
constexpr uint16_t kMsgScrollPosition = 20202;
constexpr uint16_t kMsgPointer = 20204;
constexpr uint16_t kMsgSurfPosition = 20207;
constexpr uint16_t kMsgTextEntered = 20208;
constexpr uint16_t kMsgFileSaveReady = 20209;
constexpr uint16_t kMsgPlayerPosition = 20213;
constexpr uint16_t kMsgStroke = 20216;
constexpr uint16_t kMsgRtspState = 20217;
constexpr uint16_t kMsgRtspStats = 20218;
constexpr uint16_t kMsgSwipe = 20220;
constexpr uint16_t kMsgVideoSize = 20221;
constexpr uint16_t kMsgUiState = 20228;
constexpr uint16_t kMsgVoiceConfig = 20229;
constexpr uint16_t kMsgCacheFileRequest = 20230;
constexpr uint16_t kMsgFileUpload = 20236;
constexpr uint16_t kMsgFontLoaded = 20238;
constexpr uint16_t kMsgTurnReady = 20245;
constexpr uint16_t kMsgShaderError = 20249;
constexpr uint16_t kMsgTextEntryVoice = 20263;
constexpr uint16_t kMsgStreamData = 20300;
constexpr uint16_t kMsgFileSaveCancel = 21128;
constexpr uint16_t kMsgTextEntryForSurf = 21203;
constexpr uint16_t kMsgFileOpen = 21205;
constexpr uint16_t kMsgTurnStreamStart = 21222;
constexpr uint16_t kMsgTurnStreamStop = 21223;

// ---- surf types (the low byte of a surf record's type word) ----
constexpr int kSurfRect = 1;
constexpr int kSurfImage = 2;
constexpr int kSurfPicture = 3; // fed with chunked pictures and data items
constexpr int kSurfButton = 4;
constexpr int kSurfScroll = 5;
constexpr int kSurfText = 6;
constexpr int kSurfScrollBar = 14;
constexpr int kSurfPad = 17;
constexpr int kSurfCamera = 19;
constexpr int kSurfArc = 29;
constexpr int kSurfPlanOverlay = 35;
constexpr int kSurfStreamedPicture = 43; // on a relayed stream of its own
constexpr int kSurfSpinner = 46;
constexpr int kSurfVolumeButton = 48; // a button that sets a volume
constexpr int kSurfLiveBackground = 49;
constexpr int kSurfMediaPlayback = 50;
constexpr int kSurfVertexList = 57;
constexpr int kSurfEditText = 63;
constexpr int kSurfSpectrum = 66;

} // namespace kestrel_e2e::codes
