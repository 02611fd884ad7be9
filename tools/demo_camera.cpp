/*
 * Streams a generated moving picture as RTP/JPEG inside an RTSP connection on loopback, to one
 * viewer at a time. A single thread runs the loop in Run: it polls the listener and the viewer,
 * HandleInput cuts the received bytes into requests, Answer replies and switches playing on or
 * off, and SendPicture draws, encodes, packs and sends a frame when it is due. Start opens the
 * listener before the thread exists and Stop joins the thread before closing it. m_lock guards
 * m_stop and m_client, through which Stop reaches into the loop; the rest of the connection's
 * state is local to Run.
 */
#include "tools/demo_camera.h"

#include "tq_core/util/byteorder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <strings.h>

namespace kestrel_demo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kPayloadType = 26; // RTP/JPEG
constexpr int kClockRate = 90000;    // RTP video clock
constexpr char kSession[] = "4B657374";
constexpr double kPi = 3.14159265358979323846;
// A request larger than this is no RTSP request of a viewer: the link
// closes instead of the buffer growing.
constexpr size_t kMaxRequestBytes = 16 * 1024;

// ---- the picture ----------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};

void Fill(std::vector<uint8_t>* rgb, int x0, int y0, int x1, int y1, Rgb c)
{
    // The rectangle is half-open (x1 and y1 are not painted) and is cut to the picture, so callers
    // may pass edges outside it. The buffer must already have the full picture size.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kCameraWidth);
    y1 = std::min(y1, kCameraHeight);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = rgb->data() + (size_t(y) * kCameraWidth + size_t(x0)) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
}

// Seven-segment digits: bit 0 top, 1 top right, 2 bottom right, 3 bottom,
// 4 bottom left, 5 top left, 6 middle.
const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void Digit(std::vector<uint8_t>* rgb, int x, int y, int digit, Rgb c)
{
    const int w = 22, h = 40, t = 5;
    // The modulo keeps a non-negative number inside the table of ten.
    const uint8_t s = kSegments[digit % 10];
    if (s & 0x01)
        Fill(rgb, x, y, x + w, y + t, c);
    if (s & 0x02)
        Fill(rgb, x + w - t, y, x + w, y + h / 2, c);
    if (s & 0x04)
        Fill(rgb, x + w - t, y + h / 2, x + w, y + h, c);
    if (s & 0x08)
        Fill(rgb, x, y + h - t, x + w, y + h, c);
    if (s & 0x10)
        Fill(rgb, x, y + h / 2, x + t, y + h, c);
    if (s & 0x20)
        Fill(rgb, x, y, x + t, y + h / 2, c);
    // Splitting t this way keeps the stroke 5 rows thick although 5 is odd: rows 18 up to, not
    // including, 23 of 40.
    if (s & 0x40)
        Fill(rgb, x, y + h / 2 - t / 2, x + w, y + h / 2 + t - t / 2, c);
}

void PutBe16(std::vector<uint8_t>* out, uint32_t v)
{
    // High byte first, as RTP and the interleaved framing need: 0x1234 gives 0x12, 0x34. Bits
    // above the low 16 are dropped.
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

void PutBe32(std::vector<uint8_t>* out, uint32_t v)
{
    PutBe16(out, v >> 16);
    PutBe16(out, v & 0xFFFF);
}

// ---- RTSP -----------------------------------------------------------------

std::string HeaderValue(const std::string& request, const char* name)
{
    const size_t n = std::strlen(name);
    // Starting at the first line break skips the request line. The first matching header wins, and
    // a missing one gives an empty string.
    size_t at = request.find("\r\n");
    while (at != std::string::npos && at + 2 < request.size()) {
        const size_t start = at + 2;
        const size_t end = request.find("\r\n", start);
        const std::string line = request.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The colon must follow the name directly, so a longer header name with the same beginning
        // does not match. Case is ignored, as RTSP header names require.
        if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) {
            size_t v = n + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        at = end;
    }
    return "";
}

} // namespace

void DrawTestPicture(uint32_t ms, std::vector<uint8_t>* rgb)
{
    // Sets the size that Fill relies on, whatever the caller's buffer held.
    rgb->assign(size_t(kCameraWidth) * kCameraHeight * 3, 0);
    // Seven bars at 75% over the top two thirds.
    const Rgb bars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    const int barsBottom = kCameraHeight * 2 / 3;
    // Neighbouring bars compute their shared edge by the same expression, so rounding leaves no
    // gap when the width is not a multiple of 7.
    for (int i = 0; i < 7; ++i)
        Fill(rgb, i * kCameraWidth / 7, 0, (i + 1) * kCameraWidth / 7, barsBottom, bars[i]);
    // A white ball running back and forth across the bars, 4 s a lap.
    const double phase = double(ms % 4000) / 4000.0;
    // A triangle wave: at 1000 ms the phase is 0.25 and the ball is halfway across; at 3000 ms it
    // is 0.75 and the ball is halfway again, on its way back.
    const double across = phase < 0.5 ? phase * 2 : 2 - phase * 2;
    const int radius = 22;
    const int cx = radius + int(across * (kCameraWidth - 2 * radius));
    // Two full vertical swings a lap. The amplitude leaves out the radius and 4 more pixels, so
    // the ball stays within the bars' area.
    const int cy = barsBottom / 2 + int(std::sin(phase * 4 * kPi) * (barsBottom / 2 - radius - 4));
    for (int y = cy - radius; y <= cy + radius; ++y) {
        const int dy = y - cy;
        // Half the disc's width on this row, by the circle's equation: 22 on the middle row (45
        // pixels painted), 0 on the top and bottom rows (1 pixel). dy never exceeds the radius, so
        // the root's argument is not negative.
        const int dx = int(std::sqrt(double(radius * radius - dy * dy)));
        Fill(rgb, cx - dx, y, cx + dx + 1, y + 1, {255, 255, 255});
    }
    // The lower third: dark, with the stream's running time and a bar that
    // fills once a second.
    Fill(rgb, 0, barsBottom, kCameraWidth, kCameraHeight, {24, 28, 36});
    const uint32_t tenths = ms / 100;
    // Two digits of minutes, two of seconds, one of tenths; the -1 ends the drawing loop. For
    // 754300 ms, tenths is 7543 and the digits are 1, 2, 3, 4, 3, shown as 12:34.3. The display
    // wraps to zero after an hour.
    const int digits[6] = {int(tenths / 6000 % 6), int(tenths / 600 % 10), int(tenths / 100 % 6),
                           int(tenths / 10 % 10),  int(tenths % 10),       -1};
    int x = 24;
    const int y = barsBottom + 24;
    for (int i = 0; digits[i] >= 0; ++i) {
        Digit(rgb, x, y, digits[i], {255, 255, 255});
        x += 30;
        if (i == 1 || i == 3) {
            // A colon, then a point before the tenths.
            if (i == 1) {
                Fill(rgb, x, y + 10, x + 5, y + 15, {255, 255, 255});
                Fill(rgb, x, y + 26, x + 5, y + 31, {255, 255, 255});
            } else {
                Fill(rgb, x, y + 35, x + 5, y + 40, {255, 255, 255});
            }
            x += 12;
        }
    }
    const int barLeft = x + 24;
    const int barRight = kCameraWidth - 24;
    Fill(rgb, barLeft, y + 14, barRight, y + 26, {60, 66, 80});
    // The filled part follows the milliseconds within the second: a quarter of the bar at 250 ms.
    Fill(rgb, barLeft, y + 14, barLeft + int((barRight - barLeft) * (ms % 1000) / 1000), y + 26, {255, 160, 40});
}

bool EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality, std::vector<uint8_t>* jpeg)
{
    // A shorter buffer would let the row pointers below run past its end.
    if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and may replace it as it grows; the pointer and size are final
    // after jpeg_finish_compress, and freeing it is left to this function.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space set beforehand, and overwrites coding options and tables, so the
    // settings below must come after it. Its default sampling for RGB input is 2x2 for luma, which
    // RtpJpegPackets maps to type 1.
    jpeg_set_defaults(&cinfo);
    // The receiver rebuilds the headers with the standard Huffman tables,
    // so the encoder must not optimise its own.
    cinfo.optimize_coding = FALSE;
    // TRUE limits the tables to baseline 8-bit values; RtpJpegPackets refuses 16-bit ones.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(cinfo.next_scanline) * size_t(width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    jpeg->assign(buffer, buffer + size);
    std::free(buffer);
    return !jpeg->empty();
}

std::vector<std::vector<uint8_t>> RtpJpegPackets(const std::vector<uint8_t>& jpeg, uint16_t* seq, uint32_t timestamp,
                                                 uint32_t ssrc, size_t maxPayload)
{
    // Walk the markers: the two 8-bit quantisation tables, the frame header
    // (size and the luma sampling, which gives the RTP/JPEG type) and the
    // start of the scan; the scan data runs to the end of the file.
    uint8_t tables[2][64] = {};
    bool haveTable[2] = {false, false};
    int type = -1, width = 0, height = 0;
    size_t scan = 0;
    // The first segment follows the two-byte start-of-image marker.
    size_t at = 2;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    while (at + 4 <= jpeg.size() && scan == 0) {
        if (jpeg[at] != 0xFF)
            return {};
        const uint8_t marker = jpeg[at + 1];
        const size_t length = tqbytes::GetBE16(&jpeg[at + 2]);
        // The length counts its own two bytes but not the marker. Below 2, the subtraction for
        // bodyLength would wrap around; past the end, the reads of the body would leave the
        // buffer.
        if (length < 2 || at + 2 + length > jpeg.size())
            return {};
        const uint8_t* body = &jpeg[at + 4];
        const size_t bodyLength = length - 2;
        if (marker == 0xDB) {
            // A segment may hold several tables, each an id byte and 64 values. The values stay in
            // the file's zigzag order, which is also the order RTP/JPEG sends.
            for (size_t t = 0; t + 65 <= bodyLength; t += 65) {
                const int precision = body[t] >> 4, id = body[t] & 0x0F;
                if (precision != 0 || id > 1)
                    return {};
                std::memcpy(tables[id], body + t + 1, 64);
                haveTable[id] = true;
            }
        } else if (marker == 0xC0) {
            // Six fixed bytes and three for each of the three components make 15.
            if (bodyLength < 15 || body[0] != 8 || body[5] != 3)
                return {};
            height = tqbytes::GetBE16(body + 1);
            width = tqbytes::GetBE16(body + 3);
            // The first component's sampling: 2x2 is type 1 (4:2:0), 2x1 is type 0 (4:2:2). With
            // another value the type stays -1 and the check after the loop refuses the picture.
            type = body[7] == 0x22 ? 1 : body[7] == 0x21 ? 0 : -1;
        } else if (marker == 0xDD ||
                   (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return {}; // restart intervals and other codings are not sent
        } else if (marker == 0xDA) {
            // A non-zero scan ends the loop, so the entropy-coded bytes are not read as segments.
            scan = at + 2 + length;
        }
        at += 2 + length;
    }
    // The end-of-image marker travels with the scan data: the viewer puts
    // back the headers only, as receivers of common senders expect.
    const size_t end = jpeg.size();
    // The payload header gives width and height in blocks of 8 pixels, one byte each: 640 is sent
    // as 80, and 2040 is the largest size that fits.
    if (scan == 0 || scan >= end || type < 0 || !haveTable[0] || !haveTable[1] || width % 8 != 0 || height % 8 != 0 ||
        width / 8 > 255 || height / 8 > 255)
        return {};

    std::vector<std::vector<uint8_t>> packets;
    for (size_t offset = 0; scan + offset < end;) {
        // maxPayload must be above zero or the loop makes no progress. It limits the scan bytes
        // alone; 20 header bytes come on top, and 132 more in the first packet. With 1400, a scan
        // of 3000 bytes is split at offsets 0, 1400 and 2800.
        const size_t n = std::min(maxPayload, end - scan - offset);
        const bool last = scan + offset + n == end;
        std::vector<uint8_t> p;
        p.push_back(0x80);
        // The marker bit on the last packet tells the receiver that the picture is complete.
        p.push_back(uint8_t((last ? 0x80 : 0) | kPayloadType));
        // The caller's counter runs on from picture to picture and wraps from 65535 to 0, while
        // the timestamp is the same in every packet of a picture.
        PutBe16(&p, (*seq)++);
        PutBe32(&p, timestamp);
        PutBe32(&p, ssrc);
        p.push_back(0); // type-specific
        // The fragment offset is a 24-bit field, high byte first.
        p.push_back(uint8_t(offset >> 16));
        PutBe16(&p, uint32_t(offset & 0xFFFF));
        p.push_back(uint8_t(type));
        p.push_back(255); // Q: the tables follow in the first packet
        p.push_back(uint8_t(width / 8));
        p.push_back(uint8_t(height / 8));
        if (offset == 0) {
            p.push_back(0); // MBZ
            p.push_back(0); // 8-bit tables
            // The byte count of the two 64-byte tables that follow.
            PutBe16(&p, 128);
            p.insert(p.end(), tables[0], tables[0] + 64);
            p.insert(p.end(), tables[1], tables[1] + 64);
        }
        p.insert(p.end(), jpeg.begin() + long(scan + offset), jpeg.begin() + long(scan + offset + n));
        packets.push_back(std::move(p));
        offset += n;
    }
    return packets;
}

// ---- the server -----------------------------------------------------------

struct CDemoCamera::Client {
    platform::Socket socket = platform::kNoSocket;
    // Bytes received but not yet used up; a request may arrive in pieces.
    std::string in;
    bool playing = false;
    Clock::time_point started;
    // When the next picture is due. SendPicture also takes the picture's content and timestamp
    // from it.
    Clock::time_point nextPicture;
};

CDemoCamera::~CDemoCamera()
{
    // Destroying a std::thread that is still joinable would end the program.
    Stop();
}

bool CDemoCamera::Start()
{
    // Already running: the call changes nothing and reports success.
    if (m_thread.joinable())
        return true;
    m_listen = platform::OpenTcp();
    if (m_listen == platform::kNoSocket)
        return false;
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.addr[0] = 127;
    addr.addr[3] = 1;
    platform::SockAddrV4 bound;
    if (!platform::Bind(m_listen, addr) || !platform::Listen(m_listen, 4) ||
        !platform::GetLocalAddress(m_listen, &bound)) {
        platform::Close(m_listen);
        m_listen = platform::kNoSocket;
        return false;
    }
    // The port is read back from the bound socket, in network byte order, for Url to use.
    m_port = platform::NetToHost16(bound.port);
    // Cleared so that the camera can start again after a Stop; no thread is running yet to race
    // with it.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CDemoCamera::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        // closeClient closes the socket under the same lock, so the shutdown cannot hit a
        // descriptor that was closed and given out again.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        // A send blocked on a viewer that stopped reading wakes up failed.
        if (m_client != platform::kNoSocket)
            platform::ShutdownBoth(m_client);
    }
    // Joined outside the lock, because Run needs it to see m_stop and to close its client. The
    // listener stays open until then, since Run polls it.
    m_thread.join();
    platform::Close(m_listen);
    m_listen = platform::kNoSocket;
}

std::string CDemoCamera::Url() const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/demo";
}

void CDemoCamera::Run()
{
    Client c;
    std::vector<char> buf(16 * 1024);
    const auto closeClient = [this, &c] {
        std::lock_guard<std::mutex> guard(m_lock);
        if (c.socket != platform::kNoSocket)
            platform::Close(c.socket);
        // Back to the defaults: no socket, no pending input, not playing. Calling this without a
        // client does no harm.
        c = Client();
        m_client = platform::kNoSocket;
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop)
                break;
        }
        // Wake for the next picture, and at least every 200 ms for Stop().
        int waitMs = 200;
        if (c.playing) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.nextPicture - Clock::now());
            // An overdue picture gives a negative time left, which becomes 0: poll without
            // waiting.
            waitMs = int(std::clamp<long long>(left.count(), 0, 200));
        }
        const platform::Socket ready = platform::PollEitherReadable(m_listen, c.socket, waitMs);
        if (ready == m_listen) {
            const platform::Socket s = platform::Accept(m_listen, nullptr);
            if (s == platform::kNoSocket)
                continue;
            // The new viewer replaces the old one. This must come before the guard below, as
            // closeClient takes the same non-recursive lock.
            closeClient();
            std::lock_guard<std::mutex> guard(m_lock);
            c.socket = s;
            m_client = s;
            continue;
        }
        if (ready != platform::kNoSocket) {
            const long n = platform::Recv(c.socket, buf.data(), buf.size());
            // Zero means that the viewer closed its side, a negative value that the read failed.
            if (n <= 0) {
                closeClient();
                continue;
            }
            c.in.append(buf.data(), size_t(n));
            if (!HandleInput(&c)) {
                closeClient();
                continue;
            }
        }
        if (c.playing && Clock::now() >= c.nextPicture) {
            if (!SendPicture(&c)) {
                closeClient();
                continue;
            }
            // Counted from the due time, not from now, so small delays do not add up.
            c.nextPicture += std::chrono::milliseconds(1000 / kCameraFps);
            // A late thread does not send a burst to catch up.
            if (c.nextPicture < Clock::now())
                c.nextPicture = Clock::now();
        }
    }
    closeClient();
}

bool CDemoCamera::HandleInput(Client* c)
{
    // One read may bring several requests or part of one. Returning true means wait for more
    // bytes; false makes Run close the link.
    for (;;) {
        if (c->in.empty())
            return true;
        if (c->in[0] == '$') {
            // An interleaved packet from the viewer (its receiver reports):
            // channel, 16-bit length, data; read and dropped.
            if (c->in.size() < 4)
                return true;
            // Four bytes of framing and the data: a length field of 28 makes 32 bytes to drop.
            const size_t n = 4 + tqbytes::GetBE16(reinterpret_cast<const uint8_t*>(c->in.data()) + 2);
            if (c->in.size() < n)
                return true;
            c->in.erase(0, n);
            continue;
        }
        const size_t end = c->in.find("\r\n\r\n");
        if (end == std::string::npos)
            return c->in.size() <= kMaxRequestBytes;
        std::string request = c->in.substr(0, end + 4);
        // Without the header atol gets an empty string and gives 0. A negative number turns huge
        // as size_t and fails the limit below.
        const size_t body = size_t(std::atol(HeaderValue(request, "Content-Length").c_str()));
        if (body > kMaxRequestBytes)
            return false;
        // Nothing has been erased yet, so the request is parsed again once the rest of its body is
        // here.
        if (c->in.size() < end + 4 + body)
            return true;
        // The body is dropped unread; Answer works on the copied header part.
        c->in.erase(0, end + 4 + body);
        if (!Answer(c, request))
            return false;
    }
}

bool CDemoCamera::Answer(Client* c, const std::string& request)
{
    const std::string method = request.substr(0, request.find(' '));
    // The viewer matches replies to requests by CSeq, so it is echoed. A method without a branch
    // below still gets this 200.
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + HeaderValue(request, "CSeq") + "\r\n";
    std::string body;
    if (method == "OPTIONS") {
        reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n";
    } else if (method == "DESCRIBE") {
        // The 26 here must agree with kPayloadType, which the RTP headers carry.
        body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Kestrel demo camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=video 0 RTP/AVP 26\r\na=control:stream=0\r\na=framerate:" +
               std::to_string(kCameraFps) + "\r\n";
        reply += "Content-Base: " + Url() + "/\r\nContent-Type: application/sdp\r\n";
    } else if (method == "SETUP") {
        const std::string transport = HeaderValue(request, "Transport");
        // Pictures travel inside the RTSP connection, so a request offering just UDP is answered
        // with 461.
        if (transport.find("TCP") == std::string::npos && transport.find("interleaved") == std::string::npos) {
            reply = "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + HeaderValue(request, "CSeq") + "\r\n";
        } else {
            reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
            reply += std::string("Session: ") + kSession + ";timeout=60\r\n";
        }
    } else if (method == "PLAY") {
        reply += std::string("Session: ") + kSession + "\r\nRange: npt=0.000-\r\n";
        // A repeated PLAY must not restart the clock, or the timestamps would jump back.
        if (!c->playing) {
            c->playing = true;
            c->started = Clock::now();
            c->nextPicture = c->started;
        }
    } else if (method == "TEARDOWN") {
        reply += std::string("Session: ") + kSession + "\r\n";
        // Pictures stop but the link stays open; a later PLAY begins again at time zero.
        c->playing = false;
    } else if (!HeaderValue(request, "Session").empty()) {
        reply += std::string("Session: ") + kSession + "\r\n";
    }
    if (!body.empty())
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "\r\n" + body;
    return platform::SendAll(c->socket, reply.data(), reply.size());
}

bool CDemoCamera::SendPicture(Client* c)
{
    // Time comes from the due moment rather than the clock, so a slightly late picture still shows
    // and carries its even step.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->nextPicture - c->started).count();
    std::vector<uint8_t> rgb, jpeg;
    DrawTestPicture(uint32_t(ms), &rgb);
    if (!EncodeJpeg(rgb, kCameraWidth, kCameraHeight, 80, &jpeg))
        return false;
    // 90 ticks a millisecond: 40 ms gives 3600. The cast lets the value wrap at 32 bits, as RTP
    // timestamps do.
    const uint32_t timestamp = uint32_t(ms * kClockRate / 1000);
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : RtpJpegPackets(jpeg, &m_seq, timestamp, 0x4B455354u)) {
        // Interleaved framing: a dollar sign, the channel offered in SETUP, a 16-bit length, then
        // the packet. The whole picture is gathered and sent with one call.
        out.push_back('$');
        out.push_back(0); // the RTP channel
        PutBe16(&out, uint32_t(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    // No packets means that the JPEG was refused; this counts as a failure, and Run closes the
    // link.
    return !out.empty() && platform::SendAll(c->socket, out.data(), out.size());
}

} // namespace kestrel_demo
