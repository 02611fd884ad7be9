// The camera session's RTP readers live in tq_rtsp beside the H.264
// depacketizer; this header only gathers them for the code that still
// includes it here.
#pragma once

#include "tq_rtsp/mjpeg_assembler.h"
#include "tq_rtsp/rtp_packet.h"
#include "tq_rtsp/vp8_assembler.h"
