// CTQCode: the Rijndael block cipher, encrypting direction only, for the
// login's challenge response.
//
// Key and block sizes of 16, 24 or 32 bytes; with a 16-byte block it is
// AES. Each EncryptBlock call is one block in electronic-codebook fashion:
// there is no chaining mode and no decryption. The chain block given when
// keying is kept but never used.
//
// Threads: an object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CTQString;

class CTQCode {
public:
    CTQCode();
    virtual ~CTQCode();

    // key: keyLength bytes; chain: blockSize bytes or null. 0 (and not
    // keyed) for a null key or a length or block size other than 16, 24, 32.
    int MakeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize);
    // Encrypts one block of the block size from in to out (they may be the
    // same buffer). 0 when not keyed (nothing written), else 1.
    int EncryptBlock(const uint8_t* in, uint8_t* out) const;

    int GetBlockSize() const { return m_blockSize; }
    int GetRounds() const { return m_rounds; }

private:
    static constexpr int kMaxRoundKeyWords = 8 * 15; // 8 columns, 14 rounds + 1

    bool m_keyed = false;
    int m_keyLength = 0;
    int m_blockSize = 0;
    int m_rounds = 0;
    uint8_t m_chain[32] = {};
    uint32_t m_roundKeys[kMaxRoundKeyWords] = {};
};

// The text's 8-bit bytes (the string is made 8-bit) followed by pad bytes up
// to the smallest multiple of 16 that is at least the text length and at
// least 16. length receives that size.
std::unique_ptr<uint8_t[]> PadToBlock(CTQString& text, int* length, uint8_t pad);
