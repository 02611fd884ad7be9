/*
 * Parses RTSP reply text and decides what the client does next. Every header lookup goes through
 * FindHeaderValue, which searches the header block only, or the whole text while the blank line
 * has not arrived. On top of it sit the body length, the test for answers without a closing blank
 * line, and the choice of an authentication challenge. JudgeRtspReply joins status, method and
 * challenge into one verdict. Nothing is kept between calls; results go out through return values
 * and the callers' pointers.
 */
#include "tq_media/rtsp/rtsp_reply.h"

#include <cctype>

#include "tq_core/util/tqreport.h"

namespace {

// The casts to unsigned char matter: tolower is undefined for the negative values a plain char can
// hold.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view HeaderBlock(std::string_view reply)
{
    // With no blank line yet, the whole text counts as headers. RtspAnswerStandsAsItIs depends on
    // this to look up headers in an unfinished answer.
    const size_t end = RtspHeaderEnd(reply);
    return end == 0 ? reply : reply.substr(0, end);
}

// Keeps at most kRtspMaxValueChars of a value; a longer one is reported.
void KeepValue(std::string_view text, std::string* out)
{
    if (text.size() > kRtspMaxValueChars) {
        ReportAssert("rtsp", 29, 1);
        text = text.substr(0, kRtspMaxValueChars);
    }
    out->assign(text);
}

// The value of the header `name` (the index-th of that name), leading
// blanks skipped; false when there is none.
bool FindHeaderValue(std::string_view reply, std::string_view name, int index, std::string_view* value)
{
    std::string_view block = HeaderBlock(reply);
    // The status line is not a header: start at the second line.
    size_t at = block.find('\n');
    // Here at is the newline before the line to be examined, so each round starts one character
    // behind it.
    while (at != std::string_view::npos && at + 1 < block.size()) {
        std::string_view line = block.substr(at + 1);
        const size_t end = line.find_first_of("\r\n");
        if (end != std::string_view::npos)
            line = line.substr(0, end);
        // The colon must follow the name directly, so "Session" does not match "Session-Id: 5".
        // The index test comes last, so index drops only on lines of the right name: with index 1
        // the first match lowers it to 0 and the second is returned.
        if (line.size() > name.size() && line[name.size()] == ':' && StartsNoCase(line, name) && index-- == 0) {
            std::string_view v = line.substr(name.size() + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
                v.remove_prefix(1);
            *value = v;
            return true;
        }
        at = block.find('\n', at + 1);
    }
    return false;
}

} // namespace

bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

size_t RtspHeaderEnd(std::string_view data)
{
    const size_t at = data.find("\r\n\r\n");
    // 0 can stand for "not found" because a real end is at least 4, the length of the blank line's
    // own mark.
    return at == std::string_view::npos ? 0 : at + 4;
}

int RtspStatus(std::string_view reply)
{
    // The prefix takes characters 0 to 8 and the code 9 to 11, hence the minimum of 12. "RTSP/1.0
    // 200 OK" builds 2, 20, 200.
    if (!reply.starts_with("RTSP/1.0 ") || reply.size() < 12)
        return -1;
    int code = 0;
    for (size_t i = 9; i < 12; i++) {
        if (!std::isdigit(static_cast<unsigned char>(reply[i])))
            return -1;
        code = code * 10 + (reply[i] - '0');
    }
    // The code must end after three digits: "RTSP/1.0 2000" gives -1, while a reply that stops
    // right after the code is accepted.
    if (reply.size() > 12 && reply[12] != ' ' && reply[12] != '\r')
        return -1;
    return code;
}

bool GetHeaderValue(std::string_view reply, std::string_view name, std::string* value, int index)
{
    std::string_view v;
    if (!FindHeaderValue(reply, name, index, &v))
        return false;
    KeepValue(v, value);
    return true;
}

bool GetUrlHeaderValue(std::string_view reply, std::string_view name, std::string* value)
{
    std::string_view v;
    if (!FindHeaderValue(reply, name, 0, &v))
        return false;
    value->assign(v);
    return true;
}

bool GetQuotedParam(std::string_view value, std::string_view name, std::string* out)
{
    // The name must stand on its own (",realm=" and not "xrealm=").
    size_t at = 0;
    for (;;) {
        at = value.find(name, at);
        if (at == std::string_view::npos)
            return false;
        // Looking for "nonce" inside cnonce="x" finds a match preceded by "c"; it is rejected and
        // the search goes on one character later. The name is compared with case.
        const bool alone = at == 0 || value[at - 1] == ' ' || value[at - 1] == ',' || value[at - 1] == '\t';
        const size_t eq = at + name.size();
        if (alone && eq < value.size() && value[eq] == '=')
            break;
        at++;
    }
    const size_t open = value.find('"', at);
    if (open == std::string_view::npos)
        return false;
    const size_t close = value.find('"', open + 1);
    if (close == std::string_view::npos)
        return false;
    KeepValue(value.substr(open + 1, close - open - 1), out);
    return true;
}

long GetNumberAfter(std::string_view value, std::string_view key, long fallback)
{
    // An empty key is found at position 0, so the number is then read from the start of the value;
    // the CSeq check uses this. The digits must follow the key at once and end at the first other
    // character: "server_port=6970-6971" gives 6970.
    const size_t at = value.find(key);
    if (at == std::string_view::npos)
        return fallback;
    size_t i = at + key.size();
    if (i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i])))
        return fallback;
    long n = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); i++) {
        n = n * 10 + (value[i] - '0');
        if (n > 0x7FFFFFFF)
            return fallback;
    }
    return n;
}

long RtspContentLength(std::string_view reply)
{
    std::string text;
    if (!GetHeaderValue(reply, "Content-Length", &text))
        return 0;
    // The header lookup strips only leading blanks, and a trailing one would fail the digit test
    // below.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    // Nine digits at most keep n within even a 32-bit long. The size limit is applied at the end:
    // 65536 passes, 65537 gives -1.
    if (text.empty() || text.size() > 9)
        return -1;
    long n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        n = n * 10 + (c - '0');
    }
    return n > long(kRtspMaxBodyBytes) ? -1 : n;
}

bool RtspAnswerStandsAsItIs(std::string_view held, std::string_view method, int cseq)
{
    // The prefix test must come first: it proves held is not empty, which back() requires. A last
    // line without its newline may still be growing, and an answer with its blank line does not
    // need this test.
    if (!held.starts_with("RTSP/") || held.back() != '\n' || RtspHeaderEnd(held) != 0)
        return false;
    std::string value;
    // A CSeq line without a leading number reads as -1, so it does not match a request numbered
    // from 0 up.
    if (!GetHeaderValue(held, "CSeq", &value) || GetNumberAfter(value, "", -1) != cseq)
        return false;
    if (RtspContentLength(held) != 0)
        return false;
    const int status = RtspStatus(held);
    // A challenge or a redirect is nothing without its line.
    if (status == 401)
        return GetHeaderValue(held, "WWW-Authenticate", &value);
    if (IsRtspRedirect(status))
        return GetHeaderValue(held, "Location", &value);
    // Other statuses outside 2xx need no further header; an unreadable status line (-1) ends here
    // too.
    if (status < 200 || status > 299)
        return true;
    if (EqualNoCase(method, "DESCRIBE"))
        return false;
    if (EqualNoCase(method, "SETUP"))
        return GetHeaderValue(held, "Session", &value) && GetHeaderValue(held, "Transport", &value);
    return true;
}

// The return value is the offset of the first byte not skipped: the start of a reply, of an
// incomplete frame, or n. Bytes behind a "$" are not examined singly, so a payload that contains
// "$" or reply text does no harm.
size_t SkipInterleavedFrames(const uint8_t* data, size_t n, bool* incomplete)
{
    size_t at = 0;
    *incomplete = false;
    while (at < n && data[at] == '$') {
        if (n - at < 4) {
            *incomplete = true;
            break;
        }
        // The length counts the payload alone, so the four header bytes are added: length bytes
        // 0x05 0x78 mean 1400, a frame of 1404 bytes.
        const size_t frame = 4 + ((size_t(data[at + 2]) << 8) | data[at + 3]);
        // Comparing with what is left keeps at from passing n, so n - at cannot wrap around.
        if (frame > n - at) {
            *incomplete = true;
            break;
        }
        at += frame;
    }
    return at;
}

// Goes through the WWW-Authenticate headers in order and returns at the first Digest it can
// answer. Basic is only remembered on the way, so a Digest listed after it still wins.
int ChooseChallenge(std::string_view reply, RtspChallenge* out)
{
    bool basic = false;
    bool basicOffered = false; // a Basic challenge itself, whose realm wins
    std::string basicRealm;
    std::string value;
    *out = RtspChallenge();
    for (int i = 0; GetHeaderValue(reply, "WWW-Authenticate", &value, i); i++) {
        if (StartsNoCase(value, "Digest")) {
            std::string n;
            // Only MD5 (and MD5-sess) is answered; a challenge for another
            // algorithm is passed by.
            bool sess = false;
            // A Digest challenge without an algorithm parameter skips this block and is answered
            // as plain MD5.
            const size_t alg = value.find("algorithm=");
            if (alg != std::string::npos) {
                std::string_view a = std::string_view(value).substr(alg + 10);
                if (!a.empty() && a.front() == '"')
                    a.remove_prefix(1);
                // The character after the eight of "MD5-sess" must not continue the word, so
                // "MD5-sess2" does not count; the MD5 test below then rejects it for its "-".
                // "SHA-256" fails both tests.
                sess =
                    StartsNoCase(a, "MD5-sess") && (a.size() == 8 || !std::isalnum(static_cast<unsigned char>(a[8])));
                if (!sess && (!StartsNoCase(a, "MD5") ||
                              (a.size() > 3 && (std::isalnum(static_cast<unsigned char>(a[3])) || a[3] == '-'))))
                    continue;
            }
            if (GetQuotedParam(value, "nonce", &n)) {
                out->mode = 2;
                out->nonce = n;
                GetQuotedParam(value, "realm", &out->realm);
                GetQuotedParam(value, "opaque", &out->opaque);
                out->sess = sess;
                std::string qop;
                if (GetQuotedParam(value, "qop", &qop)) {
                    // A list such as "auth,auth-int": "auth" is answered.
                    size_t at = 0;
                    // For "auth,auth-int" the tokens start at 0 and 5; the last one sets at to 14,
                    // past the size of 13, and the loop ends. A list of "auth-int" alone leaves
                    // qopAuth false.
                    while (at <= qop.size()) {
                        size_t end = qop.find(',', at);
                        if (end == std::string::npos)
                            end = qop.size();
                        std::string_view token = std::string_view(qop).substr(at, end - at);
                        while (!token.empty() && token.front() == ' ')
                            token.remove_prefix(1);
                        while (!token.empty() && token.back() == ' ')
                            token.remove_suffix(1);
                        if (EqualNoCase(token, "auth"))
                            out->qopAuth = true;
                        at = end + 1;
                    }
                }
                const size_t staleAt = value.find("stale=");
                if (staleAt != std::string::npos) {
                    // The value is accepted with or without its opening quote, in any case.
                    std::string_view st = std::string_view(value).substr(staleAt + 6);
                    if (!st.empty() && st.front() == '"')
                        st.remove_prefix(1);
                    out->stale = StartsNoCase(st, "true");
                }
                return 2;
            }
            // Without a nonce no Digest response can be made: such cameras
            // take Basic. A Basic challenge's own realm is kept if one follows.
            if (!basic && !GetQuotedParam(value, "realm", &basicRealm))
                basicRealm.clear();
            basic = true;
        } else if (StartsNoCase(value, "Basic") && !basicOffered) {
            // The first real Basic challenge replaces a realm taken from a Digest without a nonce;
            // later Basic ones are ignored.
            if (!GetQuotedParam(value, "realm", &basicRealm))
                basicRealm.clear();
            basic = basicOffered = true;
        }
    }
    if (!basic)
        return 0;
    // Only mode and realm are set for Basic; the other fields keep the defaults given at the
    // start.
    out->mode = 1;
    out->realm = basicRealm;
    return 1;
}

int ChooseChallenge(std::string_view reply, std::string* realm, std::string* nonce)
{
    RtspChallenge challenge;
    const int mode = ChooseChallenge(reply, &challenge);
    // When nothing usable is offered, the caller's strings stay as they were. For Basic the nonce
    // comes back empty.
    if (mode != 0) {
        *realm = challenge.realm;
        *nonce = challenge.nonce;
    }
    return mode;
}

bool RtspStatusFailsMethod(std::string_view method)
{
    return !EqualNoCase(method, "OPTIONS") && !EqualNoCase(method, "GET_PARAMETER");
}

bool IsRtspRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307;
}

RtspVerdict JudgeRtspReply(std::string_view method, std::string_view reply, bool authorised, bool haveCredentials,
                           RtspChallenge* challenge)
{
    const int status = RtspStatus(reply);
    if (status < 0)
        return RtspStatusFailsMethod(method) ? RtspVerdict::Fail : RtspVerdict::Accept;
    // This comes before any look at the method, so a second 401 fails even OPTIONS and
    // GET_PARAMETER.
    if (status == 401 && authorised)
        return RtspVerdict::Fail; // the credentials were refused
    if ((status == 401 || status == 400) && !authorised) {
        std::string value;
        const bool challenged = GetHeaderValue(reply, "WWW-Authenticate", &value);
        ChooseChallenge(reply, challenge);
        // Basic is assumed only when the header is absent altogether. If one is there but cannot
        // be answered, such as Digest with SHA-256 alone, mode stays 0: a 401 then fails below,
        // and a 400 is judged like any other error status.
        if (challenge->mode == 0 && !challenged && (status == 401 || haveCredentials)) {
            *challenge = RtspChallenge();
            challenge->mode = 1;
        }
        if (challenge->mode != 0)
            return RtspVerdict::Authorise;
        if (status == 401)
            return RtspVerdict::Fail; // only schemes the client cannot answer
    }
    if (status >= 200 && status <= 299)
        return RtspVerdict::Accept;
    return RtspStatusFailsMethod(method) ? RtspVerdict::Fail : RtspVerdict::Accept;
}
