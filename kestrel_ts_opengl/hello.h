// The hello message (TQMSG_UI_HELLO, 20000): the first thing the viewer
// tells a controller after the link came up. It carries the screen the
// controller lays its pages out for, what the viewer can do (three feature
// words), the font bundle it holds, its stream profiles and cached images,
// and its network address.
//
// The message is built from a plain record so that its bytes can be
// checked without a window or a session.
#pragma once

#include <cstdint>
#include <vector>

#include "tq_media/sound/rtsp_server.h"

class CResourceManager;
class CTQMSG;

struct HelloFields {
    uint16_t sinkId = 0; // the main window's sink id (header first word)
    uint32_t sessionTag = 0;
    uint32_t width0 = 0;  // layout-0 root rectangle
    uint32_t height0 = 0; // less the header bar when it is shown
    uint32_t width1 = 0;  // layout-1 root rectangle
    uint32_t height1 = 0;
    uint32_t layoutIndex = 0;
    uint32_t fontBundleBytes = 0; // 0 when there is no bundle file
    // The local camera's sizes: one video profile each in the stream
    // section, which always ends with the microphone's audio profile.
    std::vector<CameraSize> cameraSizes;
    // 16-byte keys of the cached images.
    std::vector<std::vector<uint8_t>> cachedKeys;
    uint32_t address = 0; // IPv4, first octet in the lowest byte
    uint32_t mask = 0;
};

// Rescans the cache folder (which rewrites "version.info") and takes its
// keys into the fields; no keys without a cache.
void SetCachedKeys(HelloFields& fields, CResourceManager* cache);

// A new owned record (the caller deletes it); null when it cannot be built.
CTQMSG* BuildHelloMessage(const HelloFields& fields);
