#include "tq_graphics/opengl/glsl_controller.h"

#include <cctype>

namespace {

// GLSL 1.10 counts lines after "#line n" from n + 1, so n = 0 numbers the
// controller's first line 1.
constexpr char kESDefinitions[] = "#define lowp\n"
                                  "#define mediump\n"
                                  "#define highp\n"
                                  "#line 0\n";

bool IsIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

void BlankPrecisionStatements(std::string& text)
{
    static constexpr std::string_view kWord = "precision";
    size_t at = 0;
    while ((at = text.find(kWord, at)) != std::string::npos) {
        const size_t after = at + kWord.size();
        const bool wordStart = at == 0 || !IsIdentifierChar(text[at - 1]);
        const bool spaceAfter = after < text.size() && (text[after] == ' ' || text[after] == '\t');
        if (!wordStart || !spaceAfter) {
            at = after;
            continue;
        }
        size_t end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
            if (text[end] == ';') {
                ++end;
                break;
            }
            // A block comment that closes on this line stays closed.
            if (text.compare(end, 2, "*/") == 0)
                break;
            ++end;
        }
        for (size_t i = at; i < end; ++i)
            text[i] = ' ';
        at = end;
    }
}

} // namespace

std::string PrepareControllerGLSL(std::string_view text)
{
    std::string body(text);
    BlankPrecisionStatements(body);

    // A version directive must stay the first thing the compiler sees.
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && body[first] == '#') {
        size_t at = body.find_first_not_of(" \t", first + 1);
        if (at != std::string::npos && body.compare(at, 7, "version") == 0 &&
            (at + 7 >= body.size() || !IsIdentifierChar(body[at + 7]))) {
            const size_t lineEnd = body.find('\n', first);
            const size_t end = lineEnd == std::string::npos ? body.size() : lineEnd;
            size_t digits = body.find_first_not_of(" \t", at + 7);
            size_t digitsEnd = digits;
            while (digitsEnd < end && std::isdigit(static_cast<unsigned char>(body[digitsEnd])))
                ++digitsEnd;
            const std::string version = digits < end ? body.substr(digits, digitsEnd - digits) : std::string();
            if (version != "100")
                return body;
            // The line goes, its line break stays: the lines keep their
            // numbers.
            body.erase(first, end - first);
        }
    }
    return kESDefinitions + body;
}
