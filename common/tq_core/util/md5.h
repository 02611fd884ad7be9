// CMD5: MD5 digests (RFC 1321) for checking downloaded and cached files and
// for digest authorisation. The digest is 16 bytes; callers that need text
// format it as 32 hexadecimal digits themselves.
//
// After Final(), further Update() and Final() calls do nothing.
// Threads: an object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CMD5 {
public:
    CMD5();
    void Update(const void* data, size_t n);
    void Final();
    // The 16 digest bytes (meaningful after Final()).
    const uint8_t* GetDigest() const { return m_digest; }

private:
    void Transform(const uint8_t* block);

    uint32_t m_state[4];
    uint64_t m_bitCount = 0;
    uint8_t m_block[64];
    uint8_t m_digest[16];
    bool m_finished = false;
};
