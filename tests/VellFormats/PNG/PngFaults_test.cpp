// Hostile and broken PNG input: every fault is the library's exception, raised where it is met.
#include "ByteStream.h"
#include "PngTestSupport.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/PNG/PngFormatCodec.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using PngTest::Bytes;
using Codec = Vell::FormatCodecException;

// PNG stores numbers with the highest byte first, whatever the byte order of the machine. The
// shifts run 24, 16, 8, 0 and the cast keeps the low eight bits of each result, so 1610612760
// (0x60000018) is appended as 60 00 00 18.
void putWord(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends one PNG chunk: length, four-letter type, data, CRC. The length and the CRC are worked
// out here from what is passed in, so a chunk made this way is well formed even when its contents
// make no sense. `type` needs at least four characters; its terminating null is not copied.
void putChunk(Bytes& out, char const* type, Bytes const& data)
{
    putWord(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the length counts the data alone while the CRC
    // covers the type and the data but not the length itself.
    std::size_t const start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putWord(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A file with the given header and a little image data, far too little for a large image, after
// the chunks `extra` holds.
Bytes handMade(std::uint32_t width, std::uint32_t height, int depth, int colorType, int interlace,
               Bytes const& extra = Bytes())
{
    // The eight-byte PNG signature. With the IHDR chunk after it (4 length, 4 type, 13 data, 4
    // CRC) the header part of such a file ends at byte 33.
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putWord(header, width);
    putWord(header, height);
    // The depth, colour type and interlace bytes go in unchecked, which lets a caller ask for a
    // forbidden value such as depth 3. The two zeros are the compression and filter methods, zero
    // being the one value PNG defines for each.
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colorType), 0, 0,
                                 static_cast<std::uint8_t>(interlace)});
    putChunk(out, "IHDR", header);
    out.insert(out.end(), extra.begin(), extra.end());
    // 64 zero bytes do not even fill an 8 x 8 gray image at 8 bits, which needs 8 rows of 1 filter
    // byte and 8 samples, 72 bytes in all.
    Bytes raw(64, 0);
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    // Goes into compress() as the room available and comes back as the length used. Without the
    // resize after the call, the unused tail of the buffer would end up in the IDAT chunk.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", Bytes());
    return out;
}

// The exception a call raises, or null.
template <class F>
std::unique_ptr<Codec> raised(F&& f)
{
    return VellTest::caught<Codec>(std::forward<F>(f));
}

// Where reading a source stops: at opening, at the frame, at the iterator, or at a row call.
enum class Stop { kNone, kOpen, kFrame, kIterator, kRows };

// `type` stays -1 when nothing was raised, so it says something only when `stop` is not kNone.
struct Outcome {
    Stop stop = Stop::kNone;
    int type = -1;
};

// Opens with `open`, then reads every row; the first library exception ends it.
Outcome readThrough(std::function<Vell::ReadImageFileInterface*()> const& open)
{
    Outcome outcome;
    auto note = [&](Stop stop, std::unique_ptr<Codec> const& e) {
        outcome.stop = stop;
        outcome.type = static_cast<int>(e->getExceptionType());
    };
    std::unique_ptr<Vell::ReadImageFileInterface> file;
    if (auto e = raised([&] { file.reset(open()); })) {
        note(Stop::kOpen, e);
        return outcome;
    }
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
    if (auto e = raised([&] { frame.reset(file->getFrame(0)); })) {
        note(Stop::kFrame, e);
        return outcome;
    }
    std::unique_ptr<Vell::RowIteratorInterface> rows;
    if (auto e = raised([&] { rows.reset(frame->getRowIterator()); })) {
        note(Stop::kIterator, e);
        return outcome;
    }
    auto e = raised([&] {
        Vell::DataBuffer row(rows->rowBytes());
        rows->beginReadingRows();
        for (int y = 0; y < rows->numRows(); ++y) {
            rows->getRow(&row);
            // No step is taken after the last row: 48 rows mean 48 calls of getRow and 47 of
            // incrementRowPointer. What happens beyond the end is tested on its own in
            // RowCallsOutOfOrderOrTooSmallAreRefused.
            if (y + 1 < rows->numRows())
                rows->incrementRowPointer();
        }
    });
    if (e != nullptr) {
        note(Stop::kRows, e);
        // The decoder is not called again: every row call raises the same.
        Vell::DataBuffer row(rows->rowBytes());
        EXPECT_NE(raised([&] { rows->getRow(&row); }), nullptr);
        EXPECT_NE(raised([&] { rows->incrementRowPointer(); }), nullptr);
        // Called outside raised(), so an exception here would fail the test: an iterator that has
        // met a fault must still be able to finish.
        rows->doneReadingRows();
    }
    return outcome;
}

// Feeds the same bytes to the codec in three ways: from a file by name, from a plain stream, and
// from a seekable stream. The plain stream cannot tell its size, so checks that weigh the image
// against the file length cannot work there, and some faults show up later. The sources are locals
// of each helper and outlive the objects readThrough makes, which are gone when it returns.
class PngFaultsTest : public VellTest::SessionTest {
protected:
    Outcome byName(Bytes const& bytes)
    {
        // The same name is used for each call, so the previous case's file is overwritten.
        std::string const path = dir.file("fault.png");
        PngTest::writeFile(path, bytes);
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        return readThrough([&] { return codec.openImage(&spec); });
    }
    Outcome byStream(Bytes const& bytes)
    {
        VellTest::ByteStream stream(bytes);
        return readThrough([&] { return codec.openImage(&stream); });
    }
    Outcome bySeekableStream(Bytes const& bytes)
    {
        VellTest::SeekableByteStream stream(bytes);
        return readThrough([&] { return codec.openImage(&stream); });
    }

    PngFormatCodec const codec;
};

TEST_F(PngFaultsTest, EachFaultIsRaisedWhereItIsMet)
{
    Bytes const good = PngTest::encode(PngTest::randomImage(64, 48, PNG_COLOR_TYPE_RGB, 8, 21));
    // Made with the same arguments as the plain image above, then switched to Adam7, so that the
    // two cases differ in their layout.
    PngTest::Image adam7Image = PngTest::randomImage(64, 48, PNG_COLOR_TYPE_RGB, 8, 21);
    adam7Image.interlaced = true;
    Bytes const adam7 = PngTest::encode(adam7Image);
    // Takes its argument by value, so `good` and `adam7` stay whole. The 8 skips the chunk's
    // length and type, and the 100 lands inside the compressed data, well after its start; one bit
    // is changed there.
    auto flipped = [](Bytes bytes) {
        std::size_t const idat = PngTest::findChunk(bytes, "IDAT");
        bytes[idat + 8 + 100] ^= 0x20;
        return bytes;
    };
    // 8 bytes of signature and 25 of IHDR: the header is complete and its CRC is right, but
    // nothing follows it.
    Bytes const cutAfterHeader(good.begin(), good.begin() + 33);
    // A zTXt chunk whose length says 1.6 GB, in a file of a hundred bytes.
    Bytes hugeText;
    // Written by hand because putChunk would put the true size of the data into the length field.
    putWord(hugeText, 1610612760u);
    for (char const c : std::string("zTXtWarning\0\0x\x9c"))
        hugeText.push_back(static_cast<std::uint8_t>(c));
    struct Case {
        char const* what;
        Bytes bytes;
        // Where reading by name or through a seekable stream stops, and where reading through a
        // stream that cannot tell its size does.
        Stop stop;
        Stop unsized;
    };
    // The two 100000 x 100000 cases show why a case has two expected stops. Their 40 GB of samples
    // cannot come from so small a file, which is noticed at the frame if the file size is known.
    // Without a size, the plain image goes on until its data runs out at a row call, while the
    // Adam7 one already fails when the iterator is made. A width of 1000001 stops at opening, but
    // a later test takes a width of 1000000 as far as the frame.
    Case const cases[] = {
        {"a whole file", good, Stop::kNone, Stop::kNone},
        {"a flipped byte in the image data", flipped(good), Stop::kRows, Stop::kRows},
        {"a flipped byte in Adam7 image data", flipped(adam7), Stop::kRows, Stop::kRows},
        {"cut after the header", cutAfterHeader, Stop::kOpen, Stop::kOpen},
        {"the signature alone", Bytes(good.begin(), good.begin() + 8), Stop::kOpen, Stop::kOpen},
        {"no signature", Bytes(good.begin() + 8, good.end()), Stop::kOpen, Stop::kOpen},
        {"a million and one columns", handMade(1000001, 1, 8, PNG_COLOR_TYPE_GRAY, 0), Stop::kOpen, Stop::kOpen},
        {"too little data for the size", handMade(100000, 100000, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0), Stop::kFrame,
         Stop::kRows},
        {"Adam7 larger than a buffer", handMade(100000, 100000, 8, PNG_COLOR_TYPE_RGB_ALPHA, 1), Stop::kFrame,
         Stop::kIterator},
        {"a palette image without a palette", handMade(8, 8, 8, PNG_COLOR_TYPE_PALETTE, 0), Stop::kOpen, Stop::kOpen},
        {"bit depth 3", handMade(8, 8, 3, PNG_COLOR_TYPE_GRAY, 0), Stop::kOpen, Stop::kOpen},
        {"a text chunk that claims 1.6 GB", handMade(8, 8, 8, PNG_COLOR_TYPE_GRAY, 0, hugeText), Stop::kOpen,
         Stop::kOpen},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        struct Source {
            char const* what;
            std::function<Outcome(Bytes const&)> read;
            Stop stop;
        };
        // Name and seekable stream share one expected stop, as both can tell their size; the plain
        // stream has its own. With twelve cases this makes 36 reads.
        Source const sources[] = {{"name", [&](Bytes const& b) { return byName(b); }, c.stop},
                                  {"seekable stream", [&](Bytes const& b) { return bySeekableStream(b); }, c.stop},
                                  {"stream", [&](Bytes const& b) { return byStream(b); }, c.unsized}};
        for (Source const& source : sources) {
            SCOPED_TRACE(source.what);
            Outcome const outcome = source.read(c.bytes);
            EXPECT_EQ(outcome.stop, source.stop);
            // A whole file leaves the type at -1, so the type is compared only where a fault is
            // expected.
            if (source.stop != Stop::kNone) {
                EXPECT_EQ(outcome.type, Codec::kCorruptImageFile);
            }
        }
    }
}

// Every cut inside the image data, its CRC included, raises from a row call; a seeded sample of
// cut points of a plain and an Adam7 file.
TEST_F(PngFaultsTest, CutsInsideTheImageDataRaiseFromTheRows)
{
    // A fixed seed gives the same cut points in each run, so a failure can be repeated.
    VellTest::SplitMix64 random(0xC075);
    for (bool const interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "Adam7" : "plain");
        PngTest::Image image = PngTest::randomImage(80, 60, PNG_COLOR_TYPE_RGB_ALPHA, 16, 22);
        image.interlaced = interlaced;
        Bytes const whole = PngTest::encode(image);
        std::size_t const idat = PngTest::findChunk(whole, "IDAT");
        std::size_t const iend = PngTest::findChunk(whole, "IEND");
        // The subtraction below is unsigned: with the chunks in the wrong order, or one of them
        // not found, it could wrap to a huge range.
        ASSERT_LT(idat, iend);
        std::size_t const first = idat + 8;
        for (int i = 0; i < 40; ++i) {
            // The remainder runs from 0 to iend - first - 1. The earliest cut therefore leaves the
            // IDAT chunk's length and type with no data at all, and the latest one lacks just the
            // last byte before IEND.
            std::size_t const cut = first + random.next() % (iend - first);
            SCOPED_TRACE(cut);
            // Read through the stream that has no size. The image needs 80 x 60 x 8 = 38400 bytes
            // of samples, and an early cut leaves so few bytes that a source with a known size
            // could be refused at the frame instead of at a row.
            Outcome const outcome = byStream(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
            EXPECT_EQ(outcome.stop, Stop::kRows);
            EXPECT_EQ(outcome.type, Codec::kCorruptImageFile);
        }
    }
}

// Deflate cannot give more than 1032 bytes for one, so the file size sets an upper limit on the
// image it can hold. For RGBA at 100000 x 100000 the rows with their filter bytes come to about 40
// GB, which needs some 38.8 MB of compressed data; the files made here have less than 200 bytes.
TEST_F(PngFaultsTest, ImagesLargerThanTheirFileCouldInflateToAreRefusedAtTheFrame)
{
    char const* const message = "PNG file too small for the image it claims";
    struct Case {
        char const* what;
        Bytes bytes;
    };
    Case const cases[] = {
        {"RGBA, 100000 x 100000", handMade(100000, 100000, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0)},
        {"RGBA, 100000 x 100000, Adam7", handMade(100000, 100000, 8, PNG_COLOR_TYPE_RGB_ALPHA, 1)},
        // 125 MB of filtered rows, at least 121 kB of compressed data.
        {"1-bit gray, 1000000 x 1000", handMade(1000000, 1000, 1, PNG_COLOR_TYPE_GRAY, 0)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = dir.file("claims.png");
        PngTest::writeFile(path, c.bytes);
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        // Opening stands outside the exception check on purpose: it has to succeed, and the
        // refusal has to come from getFrame.
        std::unique_ptr<Vell::ReadImageFileInterface> byName(codec.openImage(&spec));
        // The caller owns the frame it gets, so `delete` frees it should the call return one after
        // all.
        EXPECT_VELL_THROW(delete byName->getFrame(0), Codec, message, Codec::kCorruptImageFile);
        VellTest::SeekableByteStream stream(c.bytes);
        std::unique_ptr<Vell::ReadImageFileInterface> streamed(codec.openImage(&stream));
        EXPECT_VELL_THROW(delete streamed->getFrame(0), Codec, message, Codec::kCorruptImageFile);
        // The host's way in refuses as the frame does: no image is made, no row paged.
        EXPECT_VELL_THROW(Vell::FileReadDescriptor descriptor(spec, &codec), Codec, message, Codec::kCorruptImageFile);
    }
}

// The other side of the size check: files that come as close to deflate's limit as zlib can get
// must still be accepted. A check that is slightly too strict would turn away valid images here.
TEST_F(PngFaultsTest, WholeFilesOfZerosAtTheBestCompressionAreNotRefused)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        std::uint32_t side;
        int colorType;
        int depth;
        bool interlaced;
    };
    // zlib gives about 1028 bytes for one on such rows, deflate's best being 1032.
    Case const cases[] = {
        {"gray, 4000 x 4000", 4000, PNG_COLOR_TYPE_GRAY, 8, false},
        {"gray, 4000 x 4000, Adam7", 4000, PNG_COLOR_TYPE_GRAY, 8, true},
        {"1-bit gray, 4000 x 4000", 4000, PNG_COLOR_TYPE_GRAY, 1, false},
        {"16-bit RGBA, 2000 x 2000", 2000, PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PngTest::Image image;
        image.width = c.side;
        image.height = c.side;
        image.colorType = c.colorType;
        image.depth = c.depth;
        image.interlaced = c.interlaced;
        // The cast comes first so that the product is formed in std::size_t. There is one entry
        // for each sample, not for each byte, so the 1-bit image also takes 4000 x 4000 = 16000000
        // entries.
        image.samples.assign(static_cast<std::size_t>(c.side) * c.side * static_cast<std::size_t>(image.channels()), 0);
        // Level 9 makes the file as small as zlib can, which brings it nearest to the limit.
        Bytes const bytes = PngTest::encode(image, [](png_structp png, png_infop) { png_set_compression_level(png, 9); });
        std::printf("%s: %zu bytes\n", c.what, bytes.size());
        std::string const path = dir.file("zeros.png");
        PngTest::writeFile(path, bytes);
        Vell::FileSpecifier const spec = VellTest::pathSpec(path);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        int rows = 0;
        int columns = 0;
        frame->dimensions(rows, columns);
        EXPECT_EQ(rows, static_cast<int>(c.side));
        VellTest::SeekableByteStream stream(bytes);
        std::unique_ptr<Vell::ReadImageFileInterface> streamed(codec.openImage(&stream));
        // No exception is expected here; one would fail the test. This repeats the check for a
        // size learned from a stream instead of a file.
        delete streamed->getFrame(0);
        // Reading back is done for the plain 8-bit gray image, where one pixel is one byte and the
        // expected count is simply width times height.
        if (c.depth == 8 && !c.interlaced) {
            Bytes const read = PngTest::readRows(*frame);
            EXPECT_EQ(std::count(read.begin(), read.end(), 0), 4000 * 4000);
            // The bound is that tight: a tenth less data cannot hold the image.
            Bytes const cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 9 / 10));
            // The rows take 4000 x 4001 = 16004000 bytes, about 15.6 kB at 1028 to one. Nine
            // tenths of that is about 14 kB, which inflates to 14.5 MB at the very most. The path
            // is reused, which is possible because the first file's rows have already been read.
            PngTest::writeFile(path, cut);
            std::unique_ptr<Vell::ReadImageFileInterface> cutFile(codec.openImage(&spec));
            EXPECT_VELL_THROW(delete cutFile->getFrame(0), Codec, "PNG file too small for the image it claims",
                              Codec::kCorruptImageFile);
        }
    }
}

// A damaged file of ordinary content must not be mistaken for one that claims too much. The 300 x
// 200 RGB image has 180200 bytes of filtered rows, for which 175 compressed bytes could be enough
// in theory. Half of a file of random samples is far more than that, so the frame and the iterator
// are given out and the fault appears at the row where the data ends.
TEST_F(PngFaultsTest, OrdinaryFilesCutInHalfOpenAndReadToTheCut)
{
    for (bool const interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "Adam7" : "plain");
        PngTest::Image image = PngTest::randomImage(300, 200, PNG_COLOR_TYPE_RGB, 8, 26);
        image.interlaced = interlaced;
        Bytes const whole = PngTest::encode(image);
        Bytes const half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
        // The three reads are done in this order before the loop body first runs; the loop merely
        // compares their results.
        for (Outcome const& outcome : {byName(half), bySeekableStream(half), byStream(half)}) {
            EXPECT_EQ(outcome.stop, Stop::kRows);
            EXPECT_EQ(outcome.type, Codec::kCorruptImageFile);
        }
    }
}

// libpng allocates the whole declared length of a chunk it was warned about; beyond the budget
// its allocations fail, and an ancillary chunk that does not fit is passed over. A plain text
// whose block cannot be had is not passed over by libpng (its data would be read as the next
// chunk), so a text beyond libpng's own 8 MB limit but within the budget must still be read.
TEST_F(PngFaultsTest, LibpngMemoryIsHeldToTheBudget)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    struct Case {
        char const* what;
        std::size_t textBytes;
        int compression;
        std::size_t budget;
        int texts;
    };
    // `texts` is the number of text entries libpng should still hold after reading the header. The
    // second case has the same text as the first but only 1048576 bytes to spend on 3145728, so
    // the text is dropped while the image stays readable.
    Case const cases[] = {
        {"3 MB zTXt within the budget", 3 << 20, PNG_TEXT_COMPRESSION_zTXt, PngLocal::MemoryBudget::kReaderBytes, 1},
        {"3 MB zTXt beyond a 1 MB budget", 3 << 20, PNG_TEXT_COMPRESSION_zTXt, 1 << 20, 0},
        {"9 MB tEXt in one block", 9 << 20, PNG_TEXT_COMPRESSION_NONE, PngLocal::MemoryBudget::kReaderBytes, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const text(c.textBytes, 'a');
        Bytes const bytes = PngTest::encode(PngTest::randomImage(4, 4, PNG_COLOR_TYPE_GRAY, 8, 25), [&](png_structp png, png_infop info) {
            // Value-initialised, so the fields not set below are zero. libpng takes the length
            // from the null-terminated text itself and copies both strings, hence the const_casts
            // do not lead to writes.
            png_text entry{};
            entry.compression = c.compression;
            entry.key = const_cast<char*>("Comment");
            entry.text = const_cast<char*>(text.c_str());
            png_set_text(png, info, &entry, 1);
        });
        if (c.compression == PNG_TEXT_COMPRESSION_zTXt) {
            // Three million equal letters shrink to a few kilobytes. This makes sure that the
            // memory is asked for when the text is inflated, and not for the chunk as it lies in
            // the file.
            ASSERT_LT(bytes.size(), 20000u) << "the text is compressed";
        }
        PngLocal::MemoryBudget budget;
        budget.left = c.budget;
        {
            // The reader lives in a block of its own: it has to be destroyed, and its memory
            // returned, before the budget is compared again below.
            PngTest::Reader const reader(bytes, &budget);
            png_textp texts = nullptr;
            int count = 0;
            png_get_text(reader.png, reader.info, &texts, &count);
            EXPECT_EQ(count, c.texts);
            EXPECT_EQ(png_get_image_width(reader.png, reader.info), 4u);
            // Shows that libpng's allocations really were charged to this budget; otherwise the
            // final comparison would hold without proving anything.
            EXPECT_LT(budget.left, c.budget);
        }
        EXPECT_EQ(budget.left, c.budget) << "every block is given back";
    }
}

// A stream that counts what is done to it.
class CountingStream : public VellTest::ByteStream {
public:
    using ByteStream::ByteStream;
    // Counts the call and does not pass it on to ByteStream.
    void close() override { ++closes; }
    bool reset() override
    {
        ++resets;
        // With resetWorks off, the base class is not called at all, so the position in the stream
        // stays where it was.
        return resetWorks && ByteStream::reset();
    }
    int closes = 0;
    int resets = 0;
    bool resetWorks = true;
};

// The stream is owned by the read file once openImage has succeeded, and by the caller if it
// raises. The frame merely uses it: releasing the frame leaves the count of closes at 0, and
// releasing the file brings it to 1.
TEST_F(PngFaultsTest, ReadFilesOwnTheirSourceToTheEnd)
{
    Bytes const good = PngTest::encode(PngTest::randomImage(6, 5, PNG_COLOR_TYPE_GRAY, 8, 23));
    {
        CountingStream stream(good);
        std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
        PngTest::readRows(*frame);
        // Reading again needs the stream from its start; one that cannot go back refuses.
        stream.resetWorks = false;
        EXPECT_VELL_THROW(frame->getRowIterator(), Codec, "Corrupt image file", Codec::kCorruptImageFile);
        stream.resetWorks = true;
        // 6 x 5 one-byte samples make 30, so the second reading is complete and the refused
        // attempt before it did no lasting harm.
        EXPECT_EQ(PngTest::readRows(*frame).size(), 30u);
        frame.reset();
        EXPECT_EQ(stream.closes, 0);
        file.reset();
        EXPECT_EQ(stream.closes, 1) << "the read file closes its stream";
    }
    {
        // Twenty bytes end inside the IHDR data, which lies at bytes 16 to 28, so opening itself
        // fails.
        Bytes const cut(good.begin(), good.begin() + 20);
        CountingStream stream(cut);
        EXPECT_VELL_THROW(codec.openImage(&stream), Codec, "Corrupt image file", Codec::kCorruptImageFile);
        EXPECT_EQ(stream.closes, 0) << "a stream not taken stays the caller's";
    }

    // A file that cannot be opened gives no frames.
    Vell::FileSpecifier const missing = VellTest::pathSpec(dir.file("missing.png"));
    // A missing file does not raise. The result is an object without frames, so callers have to
    // look at numFrames or test the frame for null.
    std::unique_ptr<Vell::ReadImageFileInterface> none(codec.openImage(&missing));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->numFrames(), 0);
    EXPECT_EQ(none->getFrame(0), nullptr);
}

// One iterator goes through the whole test. The refused calls at the start must leave it usable,
// as the five rows are read with it afterwards.
TEST_F(PngFaultsTest, RowCallsOutOfOrderOrTooSmallAreRefused)
{
    Bytes const good = PngTest::encode(PngTest::randomImage(6, 5, PNG_COLOR_TYPE_RGB, 8, 24));
    VellTest::ByteStream stream(good);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file->getFrame(0));
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
    // Six RGB pixels have 18 bytes of samples, yet a row takes 24. Buffers must therefore be sized
    // by rowBytes and not by the width.
    EXPECT_EQ(rows->rowBytes(), 24);
    EXPECT_NE(raised([&] { rows->incrementRowPointer(); }), nullptr) << "before beginReadingRows";
    rows->beginReadingRows();
    // One byte short of a row, the closest size that must be refused.
    Vell::DataBuffer small(23);
    EXPECT_VELL_THROW(rows->getRow(&small), Codec, "PngRowIterator::getRow", Codec::kInvalidParameter);
    EXPECT_VELL_THROW(rows->getRow(nullptr), Codec, "PngRowIterator::getRow", Codec::kInvalidParameter);
    EXPECT_NE(raised([&] { rows->beginReadingRows(); }), nullptr) << "a second beginReadingRows";
    Vell::DataBuffer row(24);
    // Unlike readThrough, this also steps on after the fifth row, which leaves the iterator past
    // the end for the checks below.
    for (int y = 0; y < 5; ++y) {
        rows->getRow(&row);
        rows->incrementRowPointer();
    }
    // Past the last row there is nothing left to give.
    EXPECT_TRUE(rows->incrementRowPointer());
    // `row` still holds the random samples of the last row, so the zeros expected next must have
    // been written by this call.
    rows->getRow(&row);
    EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + 24), Bytes(24, 0));
    rows->doneReadingRows();
}

} // namespace
