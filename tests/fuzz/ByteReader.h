#pragma once

#include <cstddef>
#include <cstdint>

/** Reads a fuzzer's input in order. Past the end it reads zeros, so that any
    input, however short, decodes to a whole sequence of operations. */
class ByteReader
{
public:
    ByteReader (const uint8_t* d, size_t n) : data (d), size (n) {}

    int byte()               { return position < size ? data[position++] : 0; }
    int word()               { const int low = byte(); return low | (byte() << 8); }
    uint32_t quad()          { const uint32_t low = (uint32_t) word(); return low | ((uint32_t) word() << 16); }
    bool isExhausted() const { return position >= size; }

private:
    const uint8_t* data;
    size_t size, position = 0;
};
