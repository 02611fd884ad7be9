/*
 * Reads a session description line by line into structures that hold their own copies of the text.
 * Two walks share the small helpers: ParseStream gathers the parameter sets and feedback types of
 * the first video stream, while ParseSdpStreams lists the streams with their formats, from which
 * ChooseSdpStream picks one by index. In both, lines before the first m= line belong to the
 * session, and a control value found there fills in for a stream without one. That value is kept
 * as written until ResolveControlUrl joins it to a base URL. No state is kept between calls.
 */
#include "tq_media/rtsp/sdp.h"

#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/rtsp/rtsp_reply.h"

#include <algorithm>

namespace {

constexpr int kCodecH264 = 2;
constexpr int kCodecH265 = 9;

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // The URL-safe alphabet's '-' and '_' are taken as well as '+' and '/', so text in either form
    // decodes.
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Lines are cut at '\n' only, so the '\r' of a CRLF line end is still there and goes here.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value of `name=` in an fmtp parameter list ("a; b=c; ..."); empty
// when there is none.
std::string_view FmtpValue(std::string_view parameters, std::string_view name)
{
    size_t at = 0;
    while (at < parameters.size()) {
        size_t end = parameters.find(';', at);
        if (end == std::string_view::npos)
            end = parameters.size();
        const std::string_view item = Trim(parameters.substr(at, end - at));
        // The '=' must follow right after the name, so a longer name with the same beginning does
        // not match. The size test comes first and keeps the index inside the item. Only this
        // first '=' is cut off, so Base64 padding at the end of the value survives.
        if (item.size() > name.size() && item[name.size()] == '=' && StartsNoCase(item, name))
            return Trim(item.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

// Each comma-separated Base64 unit of value, behind a start code.
void AddUnits(std::string_view value, std::vector<uint8_t>* out)
{
    size_t at = 0;
    while (at < value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string_view::npos)
            end = value.size();
        std::vector<uint8_t> unit;
        // A unit that does not decode, or decodes to nothing, is left out with its start code, and
        // the units after it are still added. "Z0IA,aM4=" gives 4 + 3 and 4 + 2 bytes, 13 in all.
        if (DecodeBase64(value.substr(at, end - at), &unit) && !unit.empty()) {
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            out->insert(out->end(), kStart, kStart + 4);
            out->insert(out->end(), unit.begin(), unit.end());
        }
        at = end + 1;
    }
}

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view line)
{
    // The words are views into the line, so they are valid only as long as the text behind it. A
    // run of blanks yields no empty word.
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // With equal sizes, a matching beginning is a match of the whole text.
    return a.size() == b.size() && StartsNoCase(a, b);
}

} // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out)
{
    // On a false return, out keeps the bytes decoded before the bad character, so a caller must
    // look at the result before using them.
    out->clear();
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        const int v = Base64Value(c);
        if (v < 0)
            return false;
        // Each character adds six bits at the low end, and count says how many of them are not
        // written out yet. Older bits run off the top or are cut by the uint8_t cast. For "TQ", 19
        // and 16 give 1232 with count 12; count falls to 4 and 1232 >> 4 is 77, one byte. Bits
        // left over at the end are dropped.
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(uint8_t(bits >> count));
        }
    }
    return true;
}

namespace {

// The first video stream of the description, as ParseSdpVideo reads one.
bool ParseStream(std::string_view sdp, int codec, SdpVideo* out)
{
    *out = SdpVideo();
    std::string sessionControl;
    // The words of the video stream's m= line: media, port, protocol, then
    // its formats (payload types).
    std::vector<std::string_view> formats;
    bool inVideo = false;
    bool found = false;
    bool done = false;
    // Session-level lines come before the first stream's m= line.
    bool inSession = true;
    size_t at = 0;
    while (at < sdp.size() && !done) {
        size_t end = sdp.find('\n', at);
        if (end == std::string_view::npos)
            end = sdp.size();
        const std::string_view line = Trim(sdp.substr(at, end - at));
        at = end + 1;
        if (line.starts_with("m=")) {
            // Once the video stream was found, the next m= line of whatever kind ends the walk, so
            // later streams cannot add to its values. Streams before it are passed over.
            if (found) {
                done = true;
                continue;
            }
            inSession = false;
            inVideo = line.starts_with("m=video");
            found = inVideo;
            if (inVideo)
                formats = Words(line);
            continue;
        }
        if (inVideo && StartsNoCase(line, "a=rtcp-fb:")) {
            // "a=rtcp-fb:<format or *> <type> [<parameter>]"
            const std::vector<std::string_view> words = Words(line.substr(10));
            // The words of "m=video 0 RTP/AVP 96" include the "m=video" itself, so the formats
            // start at index 3. The min keeps the search start within a shorter m= line, where
            // only "*" can match.
            if (words.size() < 2 || (words[0] != "*" && std::find(formats.begin() + std::min<size_t>(3, formats.size()),
                                                                  formats.end(), words[0]) == formats.end()))
                continue;
            const std::string_view parameter = words.size() > 2 ? words[2] : std::string_view();
            if (EqualsNoCase(words[1], "nack") && EqualsNoCase(parameter, "pli"))
                out->pli = true;
            else if (EqualsNoCase(words[1], "ccm") && EqualsNoCase(parameter, "fir"))
                out->fir = true;
            continue;
        }
        if (line.starts_with("a=control:")) {
            const std::string_view value = Trim(line.substr(10));
            // A control line of a stream ahead of the video one is neither in the video stream nor
            // in the session part, and is dropped.
            if (inVideo)
                out->control.assign(value);
            else if (inSession)
                sessionControl.assign(value);
            continue;
        }
        if (!inVideo || !line.starts_with("a=fmtp:"))
            continue;
        // The part before the blank is "a=fmtp:<type>" and is cut off without comparing the type,
        // so each fmtp line of the video stream adds its sets.
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        const std::string_view parameters = line.substr(space + 1);
        if (codec == kCodecH264) {
            AddUnits(FmtpValue(parameters, "sprop-parameter-sets"), &out->parameterSets);
        } else if (codec == kCodecH265) {
            // Looking the names up in this fixed order puts VPS before SPS before PPS, whatever
            // order the line lists them in.
            for (const char* name : {"sprop-vps", "sprop-sps", "sprop-pps"})
                AddUnits(FmtpValue(parameters, name), &out->parameterSets);
        }
    }
    // This waits until the walk is over, because the stream's own control line may come anywhere
    // in its section and takes precedence.
    if (found && out->control.empty())
        out->control = sessionControl;
    return found;
}

} // namespace

bool ParseSdpVideo(std::string_view sdp, int codec, SdpVideo* out)
{
    return ParseStream(sdp, codec, out);
}

namespace {

// A decimal number that is the whole of text; -1 otherwise.
int Number(std::string_view text)
{
    // Nine digits make at most 999999999, which fits an int, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9)
        return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The static payload types of RFC 3551 (Tables 4 and 5) that say the
// format of a stream whose description has no rtpmap for them.
SdpFormat StaticFormat(int payloadType)
{
    struct Entry {
        int type;
        const char* encoding;
        int rate;
        int channels;
    };
    static const Entry kTable[] = {
        {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
        {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
        {10, "L16", 44100, 2},  {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
        {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},  {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
        {18, "G729", 8000, 1},  {25, "CelB", 90000, 1}, {26, "JPEG", 90000, 1}, {28, "nv", 90000, 1},
        {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},  {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
    };
    // A type outside the table, such as 96, keeps its number with an empty encoding and a rate of
    // 0 until TakeRtpmap fills them in.
    SdpFormat format;
    format.payloadType = payloadType;
    for (const Entry& e : kTable) {
        if (e.type == payloadType) {
            format.encoding = e.encoding;
            format.rate = e.rate;
            format.channels = e.channels;
        }
    }
    return format;
}

// "a=rtpmap:<type> <encoding>/<rate>[/<channels>]" into the stream's
// format of that type.
void TakeRtpmap(std::string_view value, SdpStream* stream)
{
    const std::vector<std::string_view> words = Words(value);
    if (words.size() < 2)
        return;
    // Text that is no number gives -1, which matches no format, since ParseSdpStreams stores only
    // types from 0 to 127.
    const int type = Number(words[0]);
    for (SdpFormat& format : stream->formats) {
        if (format.payloadType != type)
            continue;
        const std::string_view map = words[1];
        const size_t slash = map.find('/');
        // For "L16/44100/2" the slash is at 3 and the rest is "44100/2", giving rate 44100 and 2
        // channels. Without a slash, the whole word is the name. The values of the static table
        // are overwritten in each case, so an rtpmap wins over it.
        format.encoding.assign(map.substr(0, slash));
        format.rate = 0;
        format.channels = 1;
        if (slash == std::string_view::npos)
            return;
        const std::string_view rest = map.substr(slash + 1);
        const size_t second = rest.find('/');
        // Number answers -1 for text that is no number; the max turns that into 0, so neither rate
        // nor channels is ever negative.
        format.rate = std::max(Number(rest.substr(0, second)), 0);
        if (second != std::string_view::npos)
            format.channels = std::max(Number(rest.substr(second + 1)), 0);
        return;
    }
}

// The encoding name a profile codec kind is carried in; empty for kinds
// no description names.
std::string_view CodecEncoding(int codec)
{
    switch (codec) {
    case kProfileCodecOpus:
        return "opus";
    case kProfileCodecMuLaw:
        return "PCMU";
    case kProfileCodecPCM16:
        return "L16";
    case kProfileCodecALaw:
        return "PCMA";
    default:
        return {};
    }
}

} // namespace

std::vector<SdpStream> ParseSdpStreams(std::string_view sdp)
{
    std::vector<SdpStream> streams;
    std::string sessionControl;
    size_t at = 0;
    while (at < sdp.size()) {
        size_t end = sdp.find('\n', at);
        if (end == std::string_view::npos)
            end = sdp.size();
        const std::string_view line = Trim(sdp.substr(at, end - at));
        at = end + 1;
        if (line.starts_with("m=")) {
            // "m=<media> <port> <protocol> <formats...>"
            const std::vector<std::string_view> words = Words(line.substr(2));
            SdpStream stream;
            if (!words.empty())
                stream.media.assign(words[0]);
            // Media, port and protocol are words 0 to 2 here, as the "m=" was cut off before the
            // split. Format names that are no number from 0 to 127 are skipped, so a stream may
            // end up with no formats but still keeps its place in the list.
            for (size_t i = 3; i < words.size(); ++i) {
                const int type = Number(words[i]);
                if (type >= 0 && type <= 127)
                    stream.formats.push_back(StaticFormat(type));
            }
            streams.push_back(std::move(stream));
            continue;
        }
        if (line.starts_with("a=control:")) {
            // While no m= line was seen the list is empty and the value is the session's;
            // afterwards it belongs to the stream read last.
            std::string& control = streams.empty() ? sessionControl : streams.back().control;
            control.assign(Trim(line.substr(10)));
            continue;
        }
        if (!streams.empty() && StartsNoCase(line, "a=rtpmap:"))
            TakeRtpmap(line.substr(9), &streams.back());
    }
    // Done after the walk, when it is settled which streams have no control line of their own.
    for (SdpStream& stream : streams) {
        if (stream.control.empty())
            stream.control = sessionControl;
    }
    return streams;
}

const SdpFormat* SdpFormatOfCodec(const SdpStream& stream, int codec)
{
    const std::string_view encoding = CodecEncoding(codec);
    if (encoding.empty())
        return nullptr;
    for (const SdpFormat& format : stream.formats) {
        // The result points into the stream's own format list, so it holds only while that stream
        // lives and its formats are not changed.
        if (EqualsNoCase(format.encoding, encoding))
            return &format;
    }
    return nullptr;
}

int ChooseSdpStream(const std::vector<SdpStream>& streams, bool audio, int codec)
{
    int first = -1;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (!EqualsNoCase(streams[i].media, audio ? "audio" : "video"))
            continue;
        // Video returns at the first match. Audio goes on past streams without the wanted encoding
        // and remembers the first one. With video, PCMA audio and PCMU audio, a PCMU receiver gets
        // index 2 and an Opus receiver falls back to index 1.
        if (!audio || SdpFormatOfCodec(streams[i], codec) != nullptr)
            return int(i);
        if (first < 0)
            first = int(i);
    }
    return first;
}

size_t UrlPathStart(std::string_view url)
{
    const size_t scheme = url.find("://");
    const size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    return std::min(url.find_first_of("/?#", authority), url.size());
}

std::string ResolveControlUrl(std::string_view base, std::string_view control)
{
    if (control.empty() || control == "*")
        return std::string(base);
    const size_t scheme = control.find("://");
    if (scheme != std::string_view::npos && control.find('/') > scheme)
        return std::string(control);
    if (control.front() == '/')
        return std::string(base.substr(0, UrlPathStart(base))) + std::string(control);
    std::string url(base);
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + std::string(control);
}
