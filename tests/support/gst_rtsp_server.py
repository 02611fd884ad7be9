#!/usr/bin/python3
"""A real RTSP server for the camera-stream tests: GStreamer's rtsp-server
serving a live test picture on a loopback port.

    gst_rtsp_server.py PORT CODEC AUTH [USER PASSWORD]

CODEC is h264, mjpeg or opus (a 440 Hz tone at 16 kHz); AUTH is none, basic or digest. The stream is at
rtsp://127.0.0.1:PORT/test. The server runs until it is ended by a signal.
Needs /usr/bin/python3 with gi (python3-gi) and the GStreamer packages that
scripts/install-deps installs.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

PIPELINES = {
    "h264": "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! rtph264pay name=pay0 pt=96",
    "mjpeg": "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
             "jpegenc ! rtpjpegpay name=pay0 pt=26",
    "opus": "audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=320 ! "
            "audio/x-raw,rate=16000,channels=1 ! opusenc ! rtpopuspay name=pay0 pt=96",
}


def main():
    port, codec, auth = sys.argv[1], sys.argv[2], sys.argv[3]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( " + PIPELINES[codec] + " )")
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
    if server.attach(None) == 0:
        sys.exit("cannot listen on port " + port)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
