#include "tq_media/rtsp/sdp.h"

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
    return a.size() == b.size() && StartsNoCase(a, b);
}

} // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out)
{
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

// The first stream of the description (the first video stream unless
// anyMedia), as ParseSdpVideo reads one.
bool ParseStream(std::string_view sdp, int codec, bool anyMedia, SdpVideo* out)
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
            if (found) {
                done = true;
                continue;
            }
            inSession = false;
            inVideo = anyMedia || line.starts_with("m=video");
            found = inVideo;
            if (inVideo)
                formats = Words(line);
            continue;
        }
        if (inVideo && StartsNoCase(line, "a=rtcp-fb:")) {
            // "a=rtcp-fb:<format or *> <type> [<parameter>]"
            const std::vector<std::string_view> words = Words(line.substr(10));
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
            if (inVideo)
                out->control.assign(value);
            else if (inSession)
                sessionControl.assign(value);
            continue;
        }
        if (!inVideo || !line.starts_with("a=fmtp:"))
            continue;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        const std::string_view parameters = line.substr(space + 1);
        if (codec == kCodecH264) {
            AddUnits(FmtpValue(parameters, "sprop-parameter-sets"), &out->parameterSets);
        } else if (codec == kCodecH265) {
            for (const char* name : {"sprop-vps", "sprop-sps", "sprop-pps"})
                AddUnits(FmtpValue(parameters, name), &out->parameterSets);
        }
    }
    if (found && out->control.empty())
        out->control = sessionControl;
    return found;
}

} // namespace

bool ParseSdpVideo(std::string_view sdp, int codec, SdpVideo* out)
{
    return ParseStream(sdp, codec, false, out);
}

bool SdpStreamControl(std::string_view sdp, std::string* control)
{
    SdpVideo stream;
    if (!ParseStream(sdp, 0, false, &stream) && !ParseStream(sdp, 0, true, &stream))
        return false;
    *control = stream.control;
    return true;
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
