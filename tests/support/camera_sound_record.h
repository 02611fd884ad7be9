// The controller's record that starts a camera's sound in the viewer's
// audio receiver (RTSP_AUDIO_COMMAND start): the RTSP context, the
// camera's URL and no SETUP URL, the codec's kind and rate selector, RTP
// in the RTSP connection, at full volume.
#pragma once

#include <cstdint>
#include <string>

#include "support/e2e_codes.h"
#include "support/test_controller.h"

namespace kestrel_test {

inline void SendCameraSound(CTestController& controller, const std::string& url, uint32_t codec, uint32_t selector)
{
    RecordWriter w;
    w.U32(1);
    w.Str8(url).Str8("").Str8("").Str8("").Str8("");
    w.U32(codec).U32(1).U32(0);
    w.U32(0).U32(0).U32(0).U32(0).U32(selector);
    w.U32(0); // no byte block
    w.U32(4).U32(5).U32(0);
    const uint8_t noPeer[32] = {}; // the relay path's address pair
    w.Bytes(noPeer, sizeof noPeer);
    w.U32(0).U32(0); // multicast group and interface
    w.U32(100);
    controller.SendRecord(0, kestrel_e2e::codes::kMsgAudioCommand, w.Data());
}

} // namespace kestrel_test
