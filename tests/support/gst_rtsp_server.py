#!/usr/bin/python3
"""A real RTSP server for the camera-stream tests: GStreamer's rtsp-server
serving a live test picture on a loopback port.

    gst_rtsp_server.py PORT CODEC AUTH [USER PASSWORD [TIMEOUT]]

CODEC is h264, h265, h265_444_12 (4:4:4 in 12 bits), mjpeg, mjpeg_restart (still colour bars as JPEG
pictures with a restart marker after every block row, which the payloader
sends as RTP/JPEG types 64-127), h264_bframes (numbered pictures with B
pictures, sent in bursts: below), mjpeg_numbered or mjpeg_numbered_slow
(numbered pictures as Motion JPEG, 25 or 2 a second: below), opus (a
440 Hz tone at 16 kHz), l16 or l16_44100_stereo (the tone as L16 at 16 kHz
mono, or at 44.1 kHz in two channels), or the colour bars as H.264 with
the tone beside them, the sound stream second or first in the
description: h264_pcmu, pcmu_h264 (mu-law at 8 kHz), h264_opus,
opus_h264, or flash_beep (a picture that turns from black to white or back
every whole second as H.264, and a 100 ms beep of 1 kHz at each turn as
mu-law at 8 kHz, on the same clock); AUTH is none,
basic or digest; TIMEOUT, when above 0, is the sessions' time-out in
seconds (expired sessions are ended every half second). The stream is at rtsp://127.0.0.1:PORT/test. The server runs until it is ended by a signal.
Needs /usr/bin/python3 with gi (python3-gi) and the GStreamer packages that
scripts/install-deps installs.
"""
import os
import signal
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import GLib, Gst, GstController, GstRtsp, GstRtspServer  # noqa: E402

# SMPTE colour bars (320 x 240) with a moving ball in an 80 x 60 box at the
# bottom right, so that pictures change while the bars stay where they are.
SOURCE = ("compositor name=mix sink_1::xpos=240 sink_1::ypos=180 ! "
          "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! {encoder} "
          "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! mix.sink_0 "
          "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=80,height=60,framerate=25/1 ! "
          "mix.sink_1")

ENCODERS = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! rtph264pay name=pay0 pt=96",
    "h265": "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
            "rtph265pay config-interval=-1 name=pay0 pt=96",
    "mjpeg": "jpegenc ! rtpjpegpay name=pay0 pt=26",
    # x265enc's own first choice of layout: 4:4:4 in 12 bits.
    "h265_444_12": "videoconvert ! video/x-raw,format=Y444_12LE ! "
                   "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
                   "rtph265pay config-interval=-1 name=pay0 pt=96",
}

# Numbered pictures with two B pictures between reference pictures, 30 s of
# them. Each picture's number (0, 1, 2 ...) is written in its top 32 rows,
# bit i (of NUMBER_BITS) as block i from the left, 32 pixels wide: white
# for 1, black for 0; colour bars fill the rest. The payloader gets the
# pictures without their decode times, so the server sends each when its
# presentation time comes: a reference picture and the two B pictures
# before it go out together, three pictures in a burst every three picture
# intervals, as a camera sends the pictures its encoder hands out. The
# clip is encoded before the server starts: a server that encoded while it
# served fell behind on a loaded machine and then sent what it owed at
# once, so the bursts no longer kept their pace.
NUMBER_BITS = 10
NUMBERED_SECONDS = 30
BFRAMES = ("filesrc location={clip} ! qtdemux ! h264parse ! "
           "rtph264pay config-interval=-1 name=pay0 pt=96")


def number_boxes():
    """The filters that write each picture's number into its top rows."""
    return "drawbox=x=0:y=0:w=320:h=32:color=black:t=fill," + ",".join(
        "drawbox=x={x}:y=0:w=32:h=32:color=white:t=fill:enable='mod(floor(n/{w})\\,2)'"
        .format(x=32 * i, w=2 ** i) for i in range(NUMBER_BITS))


def numbered_clip(folder):
    """The numbered pictures (320 x 240, 25 a second) as H.264 with two B
    pictures between reference pictures, in an MP4 file."""
    path = os.path.join(folder, "numbered.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=320x240:rate=25",
                    "-t", str(NUMBERED_SECONDS), "-vf", number_boxes(),
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                    "-x264-params", "b-adapt=0:b-pyramid=none:keyint=25", "-profile:v", "main", "-b:v", "2M",
                    path], check=True)
    return path


def without_decode_times(pad, info):
    """Takes the decode time off a buffer on its way to the payloader."""
    info.get_buffer().dts = Gst.CLOCK_TIME_NONE
    return Gst.PadProbeReturn.OK


# Numbered pictures (320 x 240) under moving noise as Motion JPEG, about
# four packets of the payloader's each (RTP/JPEG type 1, the tables in the
# first packet, the marker on the last; the standard Huffman tables, the
# only ones RTP/JPEG knows), sent at the pictures' pace: 30 s
# of them at 25 a second, or 120 s at 2 a second.
NUMBERED_JPEG = "filesrc location={clip} ! avidemux ! jpegparse ! rtpjpegpay name=pay0 pt=26"


def numbered_jpeg_clip(folder, rate, seconds):
    """The numbered pictures as Motion JPEG in an AVI file."""
    path = os.path.join(folder, "numbered.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "smptebars=size=320x240:rate={},noise=alls=12:allf=t+u,{}".format(rate, number_boxes()),
                    "-t", str(seconds), "-c:v", "mjpeg", "-huffman", "default", "-q:v", "7",
                    "-pix_fmt", "yuvj420p", path], check=True)
    return path


# ffmpeg's colour bars made a JPEG picture by cjpeg with restart markers,
# sent 25 times a second.
RESTART_JPEG = ("multifilesrc location={jpeg} loop=true caps=image/jpeg,framerate=25/1 ! jpegparse ! "
                "rtpjpegpay name=pay0 pt=26")


def restart_jpeg(folder):
    """Colour bars (320 x 240) as a JPEG file with a restart interval of one block row."""
    path = os.path.join(folder, "bars.jpg")
    bars = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "smptebars=size=320x240",
                           "-frames:v", "1", "-c:v", "ppm", "-f", "image2pipe", "-"],
                          check=True, stdout=subprocess.PIPE).stdout
    with open(path, "wb") as out:
        subprocess.run(["cjpeg", "-restart", "1", "-quality", "90"], input=bars, stdout=out, check=True)
    return path


OPUS = ("audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=320 ! "
        "audio/x-raw,rate=16000,channels=1 ! opusenc ! rtpopuspay name=pay0 pt=96")


# The tone as L16 (network byte order) at a rate and in channels of its own.
L16 = ("audiotestsrc is-live=true wave=sine freq=440 ! audioconvert ! "
       "audio/x-raw,format=S16BE,rate={rate},channels={channels} ! rtpL16pay name=pay0 pt=96")

# The tone beside the H.264 picture; {n}: the sound's payloader number,
# which places its stream in the description.
SOUNDS = {
    "pcmu": ("audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=160 ! "
             "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay{n} pt=0"),
    "opus": ("audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=320 ! "
             "audio/x-raw,rate=16000,channels=1 ! opusenc ! rtpopuspay name=pay{n} pt=97"),
}


# A picture that turns at every whole second (videotestsrc's blink pattern
# at one picture a second, sent 25 times a second) and a beep at each turn:
# the beep's volume is stepped by a controller at the sound's own times, so
# that it starts on the sample of the turn (flash_beep_configure).
# Each stream is set up by a client of its own (a camera view and an audio
# receiver): a branch nobody has set up yet is not linked, which must not
# stop the other (tee's allow-not-linked).
FLASH_BEEP = ("compositor name=mix ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
              "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! tee allow-not-linked=true ! "
              "rtph264pay name=pay0 pt=96 "
              "videotestsrc is-live=true pattern=blink ! "
              "video/x-raw,format=I420,width=320,height=240,framerate=1/1 ! mix.sink_0 "
              "audiotestsrc is-live=true wave=sine freq=1000 samplesperbuffer=160 ! "
              "audio/x-raw,rate=8000,channels=1 ! volume name=beep ! mulawenc ! tee allow-not-linked=true ! "
              "rtppcmupay name=pay1 pt=0")
BEEP_SECONDS = 3600


def flash_beep_configure(factory_, media):
    """Beeps of 100 ms from every whole second of the stream's time."""
    beep = media.get_element().get_by_name("beep")
    steps = GstController.InterpolationControlSource()
    steps.set_property("mode", GstController.InterpolationMode.NONE)
    steps.set(0, 0.0)
    for k in range(1, BEEP_SECONDS):
        steps.set(k * Gst.SECOND, 1.0)
        steps.set(k * Gst.SECOND + 100 * Gst.MSECOND, 0.0)
    beep.add_control_binding(GstController.DirectControlBinding.new_absolute(beep, "volume", steps))


def picture_and_sound(sound, sound_first):
    """The colour bars as H.264 and the tone: pay0 is the first stream."""
    video = SOURCE.format(encoder=ENCODERS["h264"].replace("pay0", "pay1" if sound_first else "pay0"))
    return video + " " + SOUNDS[sound].format(n=0 if sound_first else 1)


def main():
    port, codec, auth = sys.argv[1], sys.argv[2], sys.argv[3]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    folder = tempfile.TemporaryDirectory()
    if codec == "opus":
        pipeline = OPUS
    elif codec == "l16":
        pipeline = L16.format(rate=16000, channels=1)
    elif codec == "l16_44100_stereo":
        pipeline = L16.format(rate=44100, channels=2)
    elif codec in ("h264_pcmu", "h264_opus"):
        pipeline = picture_and_sound(codec[5:], False)
    elif codec in ("pcmu_h264", "opus_h264"):
        pipeline = picture_and_sound(codec[:4], True)
    elif codec == "flash_beep":
        pipeline = FLASH_BEEP
        factory.connect("media-configure", flash_beep_configure)
    elif codec == "mjpeg_numbered":
        pipeline = NUMBERED_JPEG.format(clip=numbered_jpeg_clip(folder.name, 25, NUMBERED_SECONDS))
    elif codec == "mjpeg_numbered_slow":
        pipeline = NUMBERED_JPEG.format(clip=numbered_jpeg_clip(folder.name, 2, 120))
    elif codec == "mjpeg_restart":
        pipeline = RESTART_JPEG.format(jpeg=restart_jpeg(folder.name))
    elif codec == "h264_bframes":
        pipeline = BFRAMES.format(clip=numbered_clip(folder.name))

        def configure(factory_, media):
            pay = media.get_element().get_by_name("pay0")
            pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, without_decode_times)

        factory.connect("media-configure", configure)
    else:
        pipeline = SOURCE.format(encoder=ENCODERS[codec])
    factory.set_launch("( " + pipeline + " )")
    factory.set_shared(True)
    if auth != "none":
        user, password = sys.argv[4], sys.argv[5]
        checker = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "viewer")
        if auth == "basic":
            checker.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
            checker.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            checker.add_digest(user, password, token)
            checker.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(checker)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(
            Gst.Structure.from_string("viewer,media.factory.access=true,media.factory.construct=true")[0])
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory("/test", factory)
    timeout = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    if timeout > 0:
        def new_session(client, session):
            session.set_timeout(timeout)
            # GStreamer adds 5 s of its own; a camera ends the session on time.
            session.set_property("extra-timeout", 0)

        server.connect("client-connected", lambda srv, client: client.connect("new-session", new_session))

        def cleanup():
            server.get_session_pool().cleanup()
            return True

        GLib.timeout_add(500, cleanup)
    if server.attach(None) == 0:
        sys.exit("cannot listen on port " + port)
    loop = GLib.MainLoop()
    # Ended by SIGTERM: out of the loop, so that the picture's folder goes.
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    folder.cleanup()


if __name__ == "__main__":
    main()
