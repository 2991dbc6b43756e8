// PNG fixtures made at run time with libpng, a plain libpng reader for oracles, and row reading.
#ifndef VELL_TESTS_VELLFORMATS_PNG_PNGTESTSUPPORT_H
#define VELL_TESTS_VELLFORMATS_PNG_PNGTESTSUPPORT_H

#include "SplitMix64.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/PNG/PngLocal.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PngTest {

using Bytes = std::vector<std::uint8_t>;

// libpng's errors in the tests' own writers and readers are test failures.
[[noreturn]] inline void libpngError(png_structp, png_const_charp message)
{
    // libpng requires its error handler not to return. Throwing leaves libpng by unwinding the
    // stack, so the writer and reader below need no setjmp.
    throw std::runtime_error(std::string("libpng: ") + message);
}
// Replaces libpng's default handler, which would print each warning to stderr.
inline void libpngWarning(png_structp, png_const_charp) {}

// Samples a pixel for a PNG colour type. Gray and palette both take the default: a palette pixel
// is one index, however many bytes its colour has.
inline int channelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// An image as PNG samples: `channels` samples of `depth` bits a pixel, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colorType = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    bool interlaced = false;
    // Interleaved by pixel, one element a sample whatever the depth, with the value in the low
    // bits. Packing into PNG bytes waits until Writer::finish.
    std::vector<std::uint16_t> samples;
    // Stays empty for other colour types; Writer::header writes a PLTE chunk just when it has
    // entries.
    std::vector<png_color> palette;

    int channels() const { return channelsOf(colorType); }
    // The index is (y * width + x) * channels + c: in an RGB image 20 wide, x 2, y 1, c 1 is
    // element 67. Nothing checks the range, and samples must have been sized first.
    std::uint16_t& at(std::uint32_t x, std::uint32_t y, int c)
    {
        return samples[(static_cast<std::size_t>(y) * width + x) * static_cast<std::size_t>(channels()) +
                       static_cast<std::size_t>(c)];
    }
};

// Samples drawn from a seeded generator; palette images get a palette of 2^depth colours (at
// most 200, so that some indexes stay unused).
inline Image randomImage(std::uint32_t width, std::uint32_t height, int colorType, int depth, std::uint64_t seed)
{
    VellTest::SplitMix64 random(seed);
    Image image;
    image.width = width;
    image.height = height;
    image.colorType = colorType;
    image.depth = depth;
    std::uint32_t top = (1u << depth) - 1;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Depth 8 gives 200 entries and lowers top to 199, so no sample points outside the
        // palette; depth 4 keeps all 16.
        std::uint32_t const entries = std::min<std::uint32_t>(top + 1, 200);
        for (std::uint32_t i = 0; i < entries; ++i) {
            // One draw supplies all three colour bytes. Changing the number or order of draws
            // changes every image made from a given seed.
            std::uint64_t const v = random.next();
            image.palette.push_back(png_color{static_cast<png_byte>(v), static_cast<png_byte>(v >> 8),
                                              static_cast<png_byte>(v >> 16)});
        }
        top = entries - 1;
    }
    image.samples.resize(static_cast<std::size_t>(width) * height * static_cast<std::size_t>(image.channels()));
    for (auto& sample : image.samples)
        sample = static_cast<std::uint16_t>(random.next() % (top + 1));
    return image;
}

// Sets chunks on the writer's info record between the header and png_write_info.
using Chunks = std::function<void(png_structp, png_infop)>;

class Writer {
public:
    Writer()
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, libpngError, libpngWarning);
        info = png != nullptr ? png_create_info_struct(png) : nullptr;
        if (info == nullptr)
            throw std::runtime_error("libpng writer");
        // libpng keeps the address of out and hands it back to append, so a Writer must stay where
        // it was built; hence the deleted copies.
        png_set_write_fn(png, &out, append, nullptr);
    }
    ~Writer() { png_destroy_write_struct(&png, &info); }
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    // Call this before any chunk is set and before finish, because libpng reads the colour type
    // and depth from this record when it handles other chunks.
    void header(Image const& image)
    {
        png_set_IHDR(png, info, image.width, image.height, image.depth, image.colorType,
                     image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        if (!image.palette.empty())
            png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    }

    // png_write_info, the image (interlaced as the header says) and png_write_end.
    Bytes finish(Image const& image)
    {
        png_write_info(png, info);
        // Rounds the bits of a row up to whole bytes: 37 gray pixels of 4 bits are 148 bits, so 19
        // bytes.
        std::size_t const rowBytes =
            (static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels() * image.depth) + 7) / 8;
        // The zeros matter: narrow samples are merged in with |=, and unused bits at the end of a
        // row stay 0.
        std::vector<png_byte> pixels(rowBytes * image.height, 0);
        std::size_t i = 0;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            png_byte* row = pixels.data() + rowBytes * y;
            std::size_t bit = 0;
            for (std::uint32_t n = 0; n < image.width * static_cast<std::uint32_t>(image.channels()); ++n) {
                std::uint16_t const s = image.samples[i++];
                if (image.depth == 16) {
                    // PNG stores 16-bit samples high byte first, so 0x1234 becomes 0x12, 0x34 on
                    // any host.
                    row[2 * n] = static_cast<png_byte>(s >> 8);
                    row[2 * n + 1] = static_cast<png_byte>(s);
                } else {
                    // The leftmost sample takes the highest bits. At depth 4 the first is shifted
                    // by 4 and the second by 0; at depth 2 the third is shifted by 2. A sample of
                    // 2^depth or more would spill into its neighbours.
                    row[bit / 8] |= static_cast<png_byte>(s << (8 - image.depth - bit % 8));
                    bit += static_cast<std::size_t>(image.depth);
                }
            }
        }
        std::vector<png_bytep> rows(image.height);
        for (std::uint32_t y = 0; y < image.height; ++y)
            rows[y] = pixels.data() + rowBytes * y;
        // Takes pointers to all rows at once, since libpng goes over the image seven times when
        // the header asks for Adam7.
        png_write_image(png, rows.data());
        png_write_end(png, info);
        return out;
    }

    png_structp png = nullptr;
    png_infop info = nullptr;

private:
    // Called by libpng many times for one file, so each piece is added at the end.
    static void append(png_structp png, png_bytep data, png_size_t length)
    {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
        bytes->insert(bytes->end(), data, data + length);
    }

    Bytes out;
};

inline Bytes encode(Image const& image, Chunks const& chunks = {})
{
    Writer writer;
    writer.header(image);
    // An empty std::function throws when called, so the default argument has to be tested for.
    if (chunks)
        chunks(writer.png, writer.info);
    return writer.finish(image);
}

// A plain libpng reader of the chunks before the image data, for oracles.
class Reader {
public:
    // With a budget, the reader's memory comes from it, as the codec's does.
    explicit Reader(Bytes const& bytes, PngLocal::MemoryBudget* budget = nullptr) : mBytes(bytes)
    {
        png = budget != nullptr ? PngLocal::createReader(budget, libpngError, libpngWarning)
                                : png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpngError, libpngWarning);
        info = png != nullptr ? png_create_info_struct(png) : nullptr;
        if (info == nullptr)
            throw std::runtime_error("libpng reader");
        // Passing this lets take advance mAt between calls.
        png_set_read_fn(png, this, take);
        // Stops at the first image data, so text or other chunks placed after the pixels do not
        // show up in info.
        png_read_info(png, info);
    }
    ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;

private:
    static void take(png_structp png, png_bytep data, png_size_t length)
    {
        auto* self = static_cast<Reader*>(png_get_io_ptr(png));
        // Asking for more than is left goes through png_error to libpngError, so a truncated file
        // ends in a C++ exception instead of a read past the vector.
        if (self->mAt + length > self->mBytes.size())
            png_error(png, "end of data");
        std::memcpy(data, self->mBytes.data() + self->mAt, length);
        self->mAt += length;
    }

    // A reference, not a copy: the bytes must outlive the Reader, so never pass a temporary.
    Bytes const& mBytes;
    std::size_t mAt = 0;
};

// A name as the codec's texts are held: multibyte, with the terminating zero.
inline Vell::StringBuffer multiByte(char const* text)
{
    return Vell::StringBuffer(static_cast<int>(std::strlen(text) + 1), reinterpret_cast<unsigned char const*>(text),
                              Vell::StringBuffer::kMultiByte);
}

inline void writeFile(std::string const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both opening
    // and writing.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an exception.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every row of a frame through one iterator, joined.
inline Bytes readRows(Vell::ReadImageFileFrameInterface& frame)
{
    // The caller owns the iterator. Reading has to be bracketed by beginReadingRows and
    // doneReadingRows.
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame.getRowIterator());
    Bytes image;
    Vell::DataBuffer row(rows->rowBytes());
    rows->beginReadingRows();
    int const count = rows->numRows();
    for (int y = 0; y < count; ++y) {
        rows->getRow(&row);
        image.insert(image.end(), row.dataPtr(), row.dataPtr() + rows->rowBytes());
        // The step is skipped after the last row, so the iterator is not moved past the end.
        if (y + 1 < count)
            rows->incrementRowPointer();
    }
    rows->doneReadingRows();
    return image;
}

// The offset of the first chunk of a type, or npos.
inline std::size_t findChunk(Bytes const& bytes, char const* type)
{
    // Starts after the 8-byte signature. The bound keeps the length and type fields inside the
    // data, and type must have four characters. The offset returned is that of the length field,
    // four bytes before the type.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        std::uint32_t const length = static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
                                     bytes[at + 2] << 8 | bytes[at + 3];
        if (std::memcmp(bytes.data() + at + 4, type, 4) == 0)
            return at;
        // The 12 covers length, type and CRC: IHDR at 8 holds 13 bytes, so the next chunk is at
        // 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    return std::string::npos;
}

} // namespace PngTest

#endif
