// The entry function of the command-line fuzz program (cmdline_fuzz.cpp):
// the option text a parent program (or anyone who can start the viewer)
// hands over, read as the start-up reads it. The replay test
// (tests/kestrel_ts_opengl/cmdline_corpus_test.cpp) runs the committed
// corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrel_ts_opengl/cmdline.h"

namespace cmdlinefuzz {

inline void CommandLineText(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    CommandLine line = ReadCommandLine(text.c_str());
    // Nothing read can be longer than the part of the text that is looked at.
    for (const CTQString* s : {&line.systemId, &line.password, &line.userId, &line.access})
        if (s->GetLength() > kOptionTextMax)
            std::abort();
    if (line.sockFile.size() > size_t(kOptionTextMax))
        std::abort();
    // The lower-level readers on keys taken from the text itself.
    char value[kOptionValueBytes];
    CTQString out;
    for (const char* key : {"/", "-", "=\"", text.c_str()}) {
        GetOptionValue(text.c_str(), key, value);
        GetOptionString(text.c_str(), key, out);
        GetQuotedOption(text.c_str(), key, out);
    }
    ParseOptionNumber(text.c_str());
}

} // namespace cmdlinefuzz
