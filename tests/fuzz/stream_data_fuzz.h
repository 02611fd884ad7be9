// Fuzz entry for the stream server's 20300 sub-code records (rtsp_server.h),
// shared by the libFuzzer program (stream_data_fuzz.cpp) and the corpus
// replay test.
//
// Input: byte 0 picks the reader (0 video, 1 video over TURN, 2 audio,
// 3 audio over TURN); the rest is the data that follows the sub-code.
//
// What must hold: a record read whole never leaves the reader past the
// record's end; an accepted rate record is within its ranges (anything
// else gives the defaults); a TURN description gives a stream whose host
// is at most 255 characters and whose port is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_media/sound/rtsp_server.h"

namespace stream_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void StreamData(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > size_t(kTQMsgMaxDataLength))
        return;
    const int which = data[0] & 3;
    std::vector<uint8_t> record(kTQMsgHeaderBytes + size - 1);
    const int32_t length = int32_t(size - 1);
    std::memcpy(record.data() + 4, &length, 4);
    if (size > 1)
        std::memcpy(record.data() + kTQMsgHeaderBytes, data + 1, size - 1);
    CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
    CTURNStream* turn = nullptr;
    bool ok = false;
    VideoAttachRequest video;
    AudioAttachRequest audio;
    switch (which) {
    case 0:
        ok = ReadVideoAttach(&msg, &video);
        if (ok)
            Check(IsValidStreamRate(video.rate));
        break;
    case 1:
        ok = ReadVideoAttachTurn(&msg, &video, &turn);
        break;
    case 2:
        ok = ReadAudioAttach(&msg, &audio);
        break;
    default:
        ok = ReadAudioAttachTurn(&msg, &audio, &turn);
        break;
    }
    Check(msg.GetPosition() <= msg.GetLength());
    if (turn != nullptr) {
        Check(ok);
        Check(std::strlen(turn->GetHost()) <= size_t(kTurnHostChars) && turn->GetPort() != 0);
        turn->Release();
    }
}

} // namespace stream_fuzz
