#ifndef VELL_TESTS_VELLFORMATS_TIFF_TIFFHANDFILES_H
#define VELL_TESTS_VELLFORMATS_TIFF_TIFFHANDFILES_H

// Classic TIFF files built byte by byte, in either byte order: directories whose every value a
// test chooses (loops, impossible sizes, huge byte counts) and blocks the tags point to.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace TiffTest {

// One directory entry; a value of up to 4 bytes sits in the entry (SHORT values in its first two).
struct Field {
    std::uint16_t tag;
    std::uint16_t type;   // 3 SHORT, 4 LONG
    std::uint32_t count;
    std::uint32_t value;
};

class TiffBytes {
public:
    explicit TiffBytes(bool bigEndian) : mBig(bigEndian)
    {
        bytes.push_back(mBig ? 'M' : 'I');
        bytes.push_back(mBig ? 'M' : 'I');
        put16(42);
        put32(0);
    }

    std::uint32_t size() const { return std::uint32_t(bytes.size()); }
    void put16(std::uint16_t v) { putBytes(v, 2); }
    void put32(std::uint32_t v) { putBytes(v, 4); }
    void putDouble(double d)
    {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        putBytes(v, 8);
    }
    void set32(std::uint32_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + std::uint32_t(i)] = std::uint8_t(v >> (mBig ? 8 * (3 - i) : 8 * i));
    }
    void align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
    // Appends a directory (its fields sorted by tag) with a next-directory offset of 0; answers
    // its offset, and where its next-directory offset lies in `nextAt`.
    std::uint32_t directory(std::vector<Field> fields, std::uint32_t* nextAt = nullptr)
    {
        align();
        std::sort(fields.begin(), fields.end(), [](Field const& a, Field const& b) { return a.tag < b.tag; });
        std::uint32_t const at = size();
        put16(std::uint16_t(fields.size()));
        for (Field const& f : fields) {
            put16(f.tag);
            put16(f.type);
            put32(f.count);
            if (f.type == 3 && f.count == 1) {
                put16(std::uint16_t(f.value));
                put16(0);
            } else {
                put32(f.value);
            }
        }
        if (nextAt != nullptr)
            *nextAt = size();
        put32(0);
        return at;
    }
    void firstDirectoryAt(std::uint32_t at) { set32(4, at); }
    void save(std::string const& path) const
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()),
                                                   std::streamsize(bytes.size()));
    }

    std::vector<std::uint8_t> bytes;

private:
    void putBytes(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(std::uint8_t(v >> (mBig ? 8 * (n - 1 - i) : 8 * i)));
    }

    bool mBig;
};

// The fields of an uncompressed 8-bit gray image in one strip at `data`.
inline std::vector<Field> grayFields(std::uint32_t width, std::uint32_t height, std::uint32_t data,
                                     std::uint32_t byteCount)
{
    return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},         {259, 3, 1, 1}, {262, 3, 1, 1},
            {273, 4, 1, data},  {277, 3, 1, 1},      {278, 4, 1, height},    {279, 4, 1, byteCount}};
}

// An 8-bit gray file of one directory, pixels (x + y) & 0xFF, the fields given replacing or
// joining the plain ones.
inline TiffBytes grayFile(bool bigEndian, std::uint32_t width, std::uint32_t height, std::vector<Field> const& extra = {})
{
    TiffBytes t(bigEndian);
    std::uint32_t const data = t.size();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            t.bytes.push_back(std::uint8_t(x + y));
    std::vector<Field> fields = grayFields(width, height, data, width * height);
    for (Field const& e : extra) {
        auto same = std::find_if(fields.begin(), fields.end(), [&](Field const& f) { return f.tag == e.tag; });
        if (same != fields.end())
            *same = e;
        else
            fields.push_back(e);
    }
    t.firstDirectoryAt(t.directory(fields));
    return t;
}

} // namespace TiffTest

#endif
