// The entry functions of the font fuzz programs (font_bundle_fuzz.cpp,
// font_download_fuzz.cpp). The corpus replay test
// (tests/corpus/corpus_replay_test.cpp) runs every committed input of
// tests/fuzz/corpus/font_bundle and font_download through them.
//
// Bundle input: a whole "KESTREL.FONT" file; or, when it starts with 'R',
// u32 font count and the unpacked font records, which are packed here with
// zlib so that the record reader sees what random bytes would rarely get
// past the inflate. A bundle that loads is measured and drawn (wrapped and
// cut) at sizes taken from its first bytes.
//
// Download input: a script of steps, each one operation byte (modulo 4),
// a u16 length and that many bytes:
//   0  8301 record, first word 3456; the bytes are its data
//   1  20123 record; the bytes are its data
//   2  a font request: the bytes are u32 checksum, then the file name
//   3  the link drops
// Files go to a folder of the program's own below the temporary folder.
#pragma once

#include "support/temp_folder.h"
#include "tq_core/util/byteorder.h"
#include "tq_graphics/font_download.h"
#include "tq_graphics/fontserver.h"
#include "tq_graphics/tqfontserver.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fontfuzz {

inline void Bundle(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file;
    if (size >= 5 && data[0] == 'R') {
        const uint32_t count = tqbytes::GetLE32(data + 1);
        const uint8_t* records = data + 5;
        const size_t n = size - 5;
        std::vector<uint8_t> packed(compressBound(uLong(n)));
        uLongf packedSize = packed.size();
        // Stored blocks: the reader's work, not the packing, is under test.
        if (compress2(packed.data(), &packedSize, records, uLong(n), 0) != Z_OK)
            return;
        const uint8_t head[] = {5, 0, 0, 0, 'A', 'r', 'i', 'a', 'l', 0, 0, 0, 0, 0, 0, 0, 0};
        file.assign(head, head + sizeof head);
        uint8_t words[12];
        tqbytes::PutLE32(words, count);
        tqbytes::PutLE32(words + 4, uint32_t(n));
        tqbytes::PutLE32(words + 8, uint32_t(packedSize));
        file.insert(file.end(), words, words + 12);
        file.insert(file.end(), packed.begin(), packed.begin() + long(packedSize));
        data = file.data();
        size = file.size();
    }
    CTQFontServer server;
    if (!server.LoadFontBundleBytes(data, size, 0))
        return;
    const char16_t* texts[] = {u"ab cd/ef-gh,ij kl", u"a\r\nb\r\nc", u"\u00E9\uFFFF\u0000x", u"WWWWWWWWWWWWWWWW"};
    for (size_t i = 0; i < 6; ++i) {
        const int sizeAsked = int(data[(i * 7) % size]) - 8;
        // Tall fonts draw the same code on more rows: drawn only up to 64
        // rows, so the fuzzer spends its time on the reader and the layout.
        const CTQFont* font = server.FindFont(sizeAsked);
        const bool draw = font != nullptr && font->lineHeight <= 64;
        server.SizeToIndex(sizeAsked);
        server.IndexToSize(sizeAsked / 8);
        for (const char16_t* t : texts) {
            CTQString text(t);
            server.MeasureText(sizeAsked, 0, text, 1, 0, 1);
            CTextParams r;
            r.size = uint32_t(sizeAsked);
            r.width = int(data[(i * 13 + 1) % size]) - 4;
            r.wrapMode = i % 2 == 0 ? kTextWrap : 0;
            r.maxLines = uint32_t(i);
            r.flags = uint32_t(i & 1);
            CTextBitmap b;
            if (draw)
                server.RenderCoverage(text, &r, &b);
        }
    }
}

inline void Download(const uint8_t* data, size_t size)
{
    static kestrel_test::TempFolder folder("kestrel-font-fuzz");
    SetFontFolder(folder.Path().c_str());
    CFontDownload download([](CTQMSG*) { return true; });
    size_t pos = 0;
    while (pos + 3 <= size) {
        const int op = data[pos] % 4;
        size_t n = tqbytes::GetLE16(data + pos + 1);
        pos += 3;
        n = std::min(n, size - pos);
        std::vector<uint8_t> bytes(data + pos, data + pos + n);
        pos += n;
        if (op == 0 || op == 1) {
            std::vector<uint8_t> record(8 + bytes.size());
            tqbytes::PutLE16(record.data(), op == 0 ? fontmsg::kSinkId : 0);
            tqbytes::PutLE16(record.data() + 2, op == 0 ? fontmsg::kFileChunk : fontmsg::kBundleChunk);
            tqbytes::PutLE32(record.data() + 4, uint32_t(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), record.begin() + 8);
            CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
            if (op == 0)
                download.OnDownloadData(&msg);
            else
                download.OnBundleChunk(&msg);
        } else if (op == 2 && bytes.size() >= 4) {
            std::string name(bytes.begin() + 4, bytes.end());
            download.BeginDownload(CTQString(name.c_str()), tqbytes::GetLE32(bytes.data()));
        } else if (op == 3) {
            download.Abort();
        }
    }
}

} // namespace fontfuzz
