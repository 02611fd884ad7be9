// Base64Coder: standard Base64 (RFC 4648 alphabet, '=' padding, no line
// breaks) for the camera client's Basic authorisation and for texts carried
// in application links.
//
// The coder keeps a raw buffer and an encoded buffer that only grow and are
// reused from call to call. Each (re)allocation takes the next multiple of
// 4096 bytes strictly above the size asked for and zero-fills the whole
// buffer, so both buffers are NUL-terminated after their content.
//
// Decoding is lenient in the way the peers expect: the white-space bytes
// 7-13 and 32 are dropped from the input, '=' counts as zero bits, other
// characters outside the alphabet are not rejected, and a trailing group of
// one to three characters still yields three bytes (the raw length grows by
// the number of those characters).
//
// Threads: a coder belongs to one thread; the decoding table is shared and
// built once.
#pragma once

#include <cstddef>
#include <cstdint>

class Base64Coder {
public:
    Base64Coder() = default;
    virtual ~Base64Coder();
    Base64Coder(const Base64Coder&) = delete;
    Base64Coder& operator=(const Base64Coder&) = delete;

    // NUL-terminated text; null is ignored.
    virtual void Encode(const char* text);
    virtual void Encode(const uint8_t* bytes, size_t n);
    virtual void Decode(const char* text);
    virtual void Decode(const uint8_t* bytes, size_t n);

    // The raw bytes / the encoded text; a static empty text before the first
    // call that made a buffer.
    virtual const uint8_t* GetDecoded() const;
    virtual const char* GetEncoded() const;

    virtual bool AllocEncoded(size_t n);
    virtual bool AllocDecoded(size_t n);
    virtual bool SetEncodedInput(const uint8_t* bytes, size_t n);
    virtual bool SetDecodedInput(const uint8_t* bytes, size_t n);

    // count (1-3) bytes of group to four characters, '=' for the missing ones.
    virtual void EncodeGroup(const uint8_t* group, int count, char out[4]) const;
    // Four six-bit values to three bytes.
    virtual void DecodeGroup(const uint8_t values[4], uint8_t out[3]) const;
    virtual void SplitGroup(uint8_t out[4], const uint8_t bytes[3]) const;
    virtual void JoinGroup(uint8_t out[3], const uint8_t values[4]) const;
    virtual bool IsSkipped(uint8_t ch) const;

    size_t GetDecodedLength() const { return m_rawLength; }
    size_t GetEncodedLength() const { return m_encodedLength; }

private:
    static bool Grow(uint8_t** buffer, size_t* capacity, size_t n);

    uint8_t* m_raw = nullptr;
    size_t m_rawCapacity = 0;
    size_t m_rawLength = 0;
    uint8_t* m_encoded = nullptr;
    size_t m_encodedCapacity = 0;
    size_t m_encodedLength = 0;
};
