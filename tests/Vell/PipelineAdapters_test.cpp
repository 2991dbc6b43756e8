/*
 * Sends small hand-made rows through the clipping, key colour and row reading adapters and
 * compares bytes, sizes and read counts with values worked out by hand. A FakeRows provider is the
 * source, a filter is built on top of it, and the test pulls one row at a time into a DataBuffer.
 * The filter takes over the provider, so a test keeps a borrowed pointer to ask how many rows were
 * pulled, or a counter that rises on deletion. The last tests turn to row iterators: the neutral
 * defaults of one, and who deletes an iterator when its provider is unusable or fails to start.
 */
#include "Vell/BitonalModel.h"
#include "Vell/BoundingBox.h"
#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ImageFilter.h"
#include "Vell/ImagePixel.h"
#include "Vell/InputClipFilter.h"
#include "Vell/KeyColorMapper.h"
#include "Vell/ReadRowProviderImp.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/VELLSession.h"
#include "Vell/WriteRowIteratorImp.h"

#include "RowFakes.h"
#include "TestSupport.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace Vell;
using VellTest::FakeRows;

namespace {

using DMA = DataModelAttributes;
using Bytes = std::vector<unsigned char>;
using Rows = std::vector<Bytes>;

// Rows travel in DataBuffers, whose memory comes from the session.
class PipelineAdapters : public VellTest::SessionTest {};

// A provider of RGBA pixels (row, column, 7, 255), each row padded as the model pads it.
FakeRows* labelledRgba(int width, int height, int* destroyed = nullptr)
{
    auto* rows = new FakeRows(RgbModel(), Size(width, height), destroyed);
    Rows content;
    for (int r = 0; r < height; ++r) {
        // The row starts as zeros at its padded length, so the bytes after the last pixel are 0.
        // Row and column go into single bytes, which keeps the labels distinct up to 256 of each.
        Bytes row(static_cast<std::size_t>(DataModel::bytesPerRow(width, DMA::kBits32)), 0);
        for (int c = 0; c < width; ++c) {
            row[static_cast<std::size_t>(4 * c)] = static_cast<unsigned char>(r);
            row[static_cast<std::size_t>(4 * c + 1)] = static_cast<unsigned char>(c);
            row[static_cast<std::size_t>(4 * c + 2)] = 7;
            row[static_cast<std::size_t>(4 * c + 3)] = 255;
        }
        content.push_back(row);
    }
    rows->setRows(content);
    return rows;
}

// The buffer may be longer than a row, but it must not be shorter than the provider asks for. Each
// row is copied out before the next call overwrites the buffer, and without its padding, so the
// result does not depend on the buffer's size.
Rows pullAdapted(RowProviderInterface& provider, int bufferBytes, int pixelBytes)
{
    Rows out;
    DataBuffer buffer(bufferBytes);
    while (provider.rowsRemaining() > 0) {
        provider.getNextRow(buffer);
        out.emplace_back(buffer.dataPtr(), buffer.dataPtr() + provider.size().width * pixelBytes);
    }
    return out;
}

// The labelled pixels a clip should deliver: input rows from `top`, pixels from `left`.
Rows labelledWindow(int top, int left, int rows, int columns)
{
    Rows out;
    for (int r = 0; r < rows; ++r) {
        Bytes row;
        for (int c = 0; c < columns; ++c)
            row.insert(row.end(), {static_cast<unsigned char>(top + r), static_cast<unsigned char>(left + c), 7, 255});
        out.push_back(row);
    }
    return out;
}

TEST_F(PipelineAdapters, ClipFilterCutsAProviderToTheImage)
{
    // Box corners are inclusive. Placed at (-3, -2), a 10 x 10 input covers x -3 to 6 and y -2 to
    // 7, so the clip keeps 0 to 6 and 0 to 7 and starts at input row 2, pixel 3. It delivers 8
    // rows but pulls 10, as the two rows above must be read to get past them. At (95, 95) it pulls
    // 5 and leaves the rest unread.
    struct Case {
        char const* what;
        Offset at;
        bool valid;
        BoundingBox clipped;
        int top, left;       // first input row and pixel delivered
        int pulled;          // input rows read in all
    } const cases[] = {
        {"above and left", Offset(-3, -2), true, BoundingBox(0, 0, 6, 7), 2, 3, 10},
        {"below and right: rows below are never read", Offset(95, 95), true, BoundingBox(95, 95, 99, 99), 0, 0, 5},
        {"wholly inside", Offset(10, 20), true, BoundingBox(10, 20, 19, 29), 0, 0, 10},
        {"left and below", Offset(-4, 96), true, BoundingBox(0, 96, 5, 99), 0, 4, 4},
        {"off to the right", Offset(200, 5), false, BoundingBox(200, 5, 209, 14), 0, 0, 0},
        {"far above: nothing is read", Offset(0, -50), false, BoundingBox(0, -50, 9, -41), 0, 0, 0},
    };
    BoundingBox const image(0, 0, 99, 99);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The delivered pixels must not depend on how much room the consumer offers. In the second
        // case 5 clipped pixels need 20 bytes plus padding, while a whole input row has 40.
        for (bool roomy : {false, true}) {
            SCOPED_TRACE(roomy ? "consumer row holds a whole input row" : "consumer row of the clipped width");
            FakeRows* input = labelledRgba(10, 10);
            // The constructor clips this box in place, so it is made afresh for each filter and
            // compared afterwards.
            BoundingBox box(c.at.x, c.at.y, c.at.x + 9, c.at.y + 9);
            InputClipFilter clip(image, input, box);
            EXPECT_EQ(clip.isValid(), c.valid);
            EXPECT_EQ(box, c.clipped);
            int const width = c.clipped.maxX - c.clipped.minX + 1;
            int const height = c.clipped.maxY - c.clipped.minY + 1;
            EXPECT_EQ(clip.size(), Size(width, height));
            // With nothing in common with the image the box stays as it was given and size() still
            // reports 10 x 10. A caller has to go by isValid() or rowsRemaining(), not by the
            // size.
            if (!c.valid) {
                EXPECT_EQ(clip.rowsRemaining(), 0);
                EXPECT_EQ(input->pulled(), 0);
                continue;
            }
            EXPECT_EQ(clip.rowsRemaining(), height);
            int const bytes = roomy ? input->bytesPerRow() : clip.bytesPerRow();
            EXPECT_EQ(pullAdapted(clip, bytes, 4), labelledWindow(c.top, c.left, height, width));
            EXPECT_EQ(input->pulled(), c.pulled);

            // The buffer is filled with 0x77 first, so a 0 in its first byte shows that the extra
            // call cleared it and did not just leave it alone.
            DataBuffer past(bytes);
            std::memset(past.dataPtr(), 0x77, static_cast<std::size_t>(bytes));
            clip.getNextRow(past);
            EXPECT_EQ(input->pulled(), c.pulled) << "nothing is read past the last row";
            EXPECT_EQ(past.dataPtr()[0], 0);
        }
    }
}

TEST_F(PipelineAdapters, ClipFilterOfOneBitRowsStartsMidByte)
{
    // 20 bits a row placed at x = -3 on a 10 x 4 image: pixels 3..12 of each row.
    auto* input = new FakeRows(BitonalModel(), Size(20, 2));
    Rows content(2, Bytes(8, 0));
    // Pixels 3 to 7 are the low five bits of the first byte, 10110, and pixels 8 to 12 the high
    // five of the second, 01011. The delivered row must start 10110010 11, so each output byte is
    // put together from two input bytes.
    content[0][0] = 0b10110110;
    content[0][1] = 0b01011100;
    content[1][0] = 0b00011111;
    content[1][1] = 0b11100000;
    input->setRows(content);
    BoundingBox box(-3, 0, 16, 1);
    InputClipFilter clip(BoundingBox(0, 0, 9, 3), input, box);
    EXPECT_EQ(box, BoundingBox(0, 0, 9, 1));
    DataBuffer row(clip.bytesPerRow());
    auto bits = [&](Bytes const& source) {
        std::vector<int> out;
        // The leftmost pixel is the highest bit of a byte: pixel 3 is byte 0 shifted right by 4,
        // pixel 12 is byte 1 shifted right by 3.
        for (int x = 3; x < 13; ++x)
            out.push_back((source[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1);
        return out;
    };
    for (auto const& source : content) {
        clip.getNextRow(row);
        std::vector<int> delivered;
        for (int x = 0; x < 10; ++x)
            delivered.push_back((row.dataPtr()[x / 8] >> (7 - x % 8)) & 1);
        EXPECT_EQ(delivered, bits(source));
    }
}

TEST_F(PipelineAdapters, ClipFilterRefusesAShortRowAndHandsTheChainOnWithItself)
{
    int destroyed = 0;
    {
        // The inner block ends the filter's life, so the counter can be checked after it. The
        // failed getNextRow() must not upset that: the provider is still deleted exactly once.
        BoundingBox box(-2, 0, 7, 9);
        InputClipFilter clip(BoundingBox(0, 0, 99, 99), labelledRgba(10, 10, &destroyed), box);
        // Eight pixels remain after clipping, 32 bytes a row, so this buffer has 24 and the call
        // must throw instead of writing past its end.
        DataBuffer tooShort(clip.bytesPerRow() - 8);
        EXPECT_VELL_THROW(clip.getNextRow(tooShort), ImageFilterException, "ImageFilter::getNextRow: row buffer too small",
                          ImageFilterException::kInvalidInput);
    }
    EXPECT_EQ(destroyed, 1);
    BoundingBox box(0, 0, 9, 9);
    EXPECT_VELL_THROW(InputClipFilter(BoundingBox(0, 0, 9, 9), nullptr, box), ImageFilterException, "No valid inputs",
                      ImageFilterException::kNoValidInputs);
}

TEST(InputClipContainment, BothCornersInsideTheImage)
{
    // The far corner is the offset plus the size minus 1: 90 + 10 - 1 = 99 still fits a width of
    // 100, 91 does not. In the last case the sum exceeds the 32-bit range; if it wrapped to a
    // negative number, the provider would look as if it were inside.
    struct Case {
        Size image, provider;
        Offset at;
        bool contained;
    } const cases[] = {
        {Size(100, 100), Size(10, 10), Offset(0, 0), true},
        {Size(100, 100), Size(10, 10), Offset(90, 90), true},
        {Size(100, 100), Size(10, 10), Offset(91, 90), false},
        {Size(100, 100), Size(10, 10), Offset(90, 91), false},
        {Size(100, 100), Size(10, 10), Offset(-1, 0), false},
        {Size(10, 10), Size(11, 1), Offset(0, 0), false},
        {Size(100, 100), Size(10, 10), Offset(INT32_MAX - 2, 0), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(InputClipFilter::contained(c.image, c.provider, c.at), c.contained) << c.at.x << "," << c.at.y;
}

TEST(KeyColorMapperModels, WhichModelsCarryAlpha)
{
    RgbGrayModel opaqueGray, keyedGray;
    keyedGray.setTransparent(5);
    RgbPaletteModel opaquePalette(4), keyedPalette(4);
    keyedPalette.setAlpha(2, 0);
    // Each entry is made with new or clone(), so the loop can hand every model to a unique_ptr,
    // including those copied from the local gray and palette models.
    struct Case {
        char const* what;
        DataModel const* model;
        bool alpha;
    } const cases[] = {
        {"RGBA", new RgbModel(32), true},
        {"RGB without alpha", new RgbModel(24), false},
        {"opaque gray", opaqueGray.clone(), false},
        {"gray with a transparent level", keyedGray.clone(), true},
        {"opaque palette", opaquePalette.clone(), false},
        {"palette with a transparent entry", keyedPalette.clone(), true},
        {"bitonal", new BitonalModel(), false},
        {"plain", new DataModel(DMA::kDataTypeUnsigned, DMA::kBits32, 32), false},
    };
    for (auto const& c : cases) {
        std::unique_ptr<DataModel const> owned(c.model);
        EXPECT_EQ(KeyColorMapper::hasAlpha(c.model), c.alpha) << c.what;
    }
    EXPECT_FALSE(KeyColorMapper::hasAlpha(nullptr));
}

ImagePixel rgbaOf(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    // The bytes go in channel by channel, so the pixel is the same on a machine of either byte
    // order.
    ImagePixel pixel(DMA::kPixelRgba);
    unsigned char const bytes[4] = {r, g, b, a};
    std::memcpy(pixel.data(), bytes, 4);
    return pixel;
}

TEST_F(PipelineAdapters, KeyColorMapperOverRgba)
{
    auto* input = new FakeRows(RgbModel(), Size(5, 1));
    // Five pixels and four bytes of padding. Alpha 128 becomes 255, and the clear (5, 5, 5)
    // becomes the key (0, 1, 0, 0). The two visible pixels that have the key's colour, with alpha
    // 255 and 7, move to (0, 0, 0, 255), so that afterwards the key colour stands for clear pixels
    // alone.
    input->setRows({{10, 20, 30, 128, 0, 1, 0, 255, 5, 5, 5, 0, 0, 1, 0, 7, 9, 9, 9, 255, 0, 0, 0, 0}});
    KeyColorMapper mapper(input);
    EXPECT_EQ(mapper.getKeyColor(), rgbaOf(0, 1, 0, 0));
    EXPECT_EQ(mapper.rowsRemaining(), 1);
    DataBuffer row(mapper.bytesPerRow());
    mapper.getNextRow(row);
    EXPECT_EQ(mapper.rowsRemaining(), 0);
    EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + 20),
              (Bytes{10, 20, 30, 255, 0, 0, 0, 255, 0, 1, 0, 0, 0, 0, 0, 255, 9, 9, 9, 255}));

    ImagePixel transparent = rgbaOf(40, 50, 60, 0);
    // A single colour follows the same rules as a pixel in a row and is changed in place: a clear
    // one becomes the key, and a visible one that looks like the key turns black.
    mapper.convertColor(transparent);
    EXPECT_EQ(transparent, rgbaOf(0, 1, 0, 0));
    ImagePixel lookalike = rgbaOf(0, 1, 0, 255);
    mapper.convertColor(lookalike);
    EXPECT_EQ(lookalike, rgbaOf(0, 0, 0, 255));
    // A gray pixel is not of the type this mapper works on, so it must come back unchanged.
    ImagePixel other(DMA::kPixelGray);
    mapper.convertColor(other);
    EXPECT_EQ(other, ImagePixel(DMA::kPixelGray));
}

TEST_F(PipelineAdapters, KeyColorMapperOverIndices)
{
    // Two entries are clear. The first of them, 3, serves as the key, and each 7 is rewritten to
    // 3, so a consumer has a single index to compare with.
    RgbPaletteModel palette(8);
    palette.setAlpha(3, 0);
    palette.setAlpha(7, 0);
    auto* input = new FakeRows(palette, Size(6, 1));
    // Index 255 is far above the clear entries and must pass through unchanged. The last two bytes
    // are padding.
    input->setRows({{3, 7, 1, 7, 0, 255, 0, 0}});
    KeyColorMapper mapper(input);
    ImagePixel key = mapper.getKeyColor();
    EXPECT_EQ(key.pixelType(), DMA::kPixelPaletteIndex);
    EXPECT_EQ(key.data()[0], 3);
    DataBuffer row(mapper.bytesPerRow());
    mapper.getNextRow(row);
    EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + 6), (Bytes{3, 3, 1, 3, 0, 255}));

    ImagePixel index(DMA::kPixelPaletteIndex);
    index.data()[0] = 7;
    mapper.convertColor(index);
    EXPECT_EQ(index.data()[0], 3);
    ImagePixel bit(DMA::kPixelBitonal);
    bit.data()[0] = 7;
    mapper.convertColor(bit);
    EXPECT_EQ(bit.data()[0], 7) << "bitonal pixels are left alone";
}

TEST_F(PipelineAdapters, KeyColorMapperLeavesModelsWithoutAlphaAlone)
{
    // Entry 0 is clear here, yet the rows must stay as they are: at 1 bit an index the byte 0xA5
    // holds eight pixels, and replacing whole bytes would damage them.
    RgbPaletteModel narrow(DMA::kRgbPaletteModel, DMA::kBits1, 2);
    narrow.setAlpha(0, 0);
    struct Case {
        char const* what;
        DataModel const* model;
        int width;
        Bytes row;
    } const cases[] = {
        {"opaque gray", new RgbGrayModel(), 8, {0, 9, 200, 255, 1, 2, 3, 4}},
        {"24-bit RGB", new RgbModel(24), 2, {1, 2, 3, 0, 0, 1, 0, 0}},
        {"packed 1-bit indices are not byte indices", narrow.clone(), 8, {0xA5}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DataModel const> owned(c.model);
        Size const size(c.width, 1);
        auto* input = new FakeRows(*c.model, size);
        // The input row is brought to the length the model asks for. The comparison below covers
        // the whole buffer, so the padding has to be passed on too.
        Bytes padded = c.row;
        padded.resize(static_cast<std::size_t>(DataModel::bytesPerRow(size.width, c.model->bitsPerPixel())), 0);
        input->setRows({padded});
        KeyColorMapper mapper(input);
        DataBuffer row(mapper.bytesPerRow());
        mapper.getNextRow(row);
        EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + row.numBytes()), padded);
        // Alpha 0 would turn this colour into the key in a mapper over RGBA. Here it must stay,
        // because the input model gives the mapper no key to use.
        ImagePixel pixel = rgbaOf(1, 2, 3, 0);
        mapper.convertColor(pixel);
        EXPECT_EQ(pixel, rgbaOf(1, 2, 3, 0));
    }
}

TEST_F(PipelineAdapters, KeyColorMapperConvertsColoursUpstreamFirst)
{
    // Gray level 9 is transparent; a gray-to-RGB stage turns it into alpha 0, then the key.
    RgbGrayModel gray;
    gray.setTransparent(9);
    auto* input = new FakeRows(gray, Size(3, 1));
    input->setRows({{9, 10, 0, 0, 0, 0, 0, 0}});
    // The filters nest: the mapper owns the conversion, which in turn reads from the gray
    // provider. The mapper therefore sees RGBA rows.
    KeyColorMapper mapper(new ConvertGrayTo(input, DMA::kRgbModel));
    // The order matters for this pixel. The conversion first makes level 9 a clear RGBA colour,
    // and then the mapper can replace it with the key. Taken the other way round, the mapper would
    // meet a gray pixel and leave it alone.
    ImagePixel level(DMA::kPixelGray);
    level.data()[0] = 9;
    mapper.convertColor(level);
    EXPECT_EQ(level, mapper.getKeyColor());
    DataBuffer row(mapper.bytesPerRow());
    mapper.getNextRow(row);
    EXPECT_EQ(Bytes(row.dataPtr(), row.dataPtr() + 12), (Bytes{0, 1, 0, 0, 10, 10, 10, 255, 0, 0, 0, 255}));
}

TEST(WriteRowIterator, OperationsAreNeutral)
{
    // The subclass adds just numColumns(), so the other answers checked below come from
    // WriteRowIteratorImp itself: no bytes, no rows, a getRow() that accepts null, and an
    // increment that succeeds.
    struct Columns : WriteRowIteratorImp {
        using WriteRowIteratorImp::WriteRowIteratorImp;
        int numColumns() override { return 5; }
    };
    int destroyed = 0;
    // The provider stays with this unique_ptr, which outlives the iterator's block. The counter
    // after the block would be 1 if the iterator had deleted it, and the unique_ptr would then
    // delete it again.
    std::unique_ptr<RowProviderInterface> rows(
        new FakeRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8), Size(5, 5), &destroyed));
    {
        Columns iterator(rows.get());
        RowIteratorInterface& it = iterator;
        it.beginReadingRows();
        EXPECT_EQ(it.rowBytes(), 0);
        EXPECT_EQ(it.numRows(), 0);
        EXPECT_EQ(it.numColumns(), 5);
        it.getRow(nullptr);
        EXPECT_TRUE(it.incrementRowPointer());
        it.doneReadingRows();
    }
    EXPECT_EQ(destroyed, 0) << "the provider is not kept";
}

// An iterator for the provider's own edges: sizes it reports, and a begin that may fail.
class EdgeIterator : public RowIteratorInterface {
public:
    EdgeIterator(int rows, int columns, bool failToBegin, int* deleted)
        : mRows(rows), mColumns(columns), mFail(failToBegin), mDeleted(deleted)
    {
    }
    // The counter belongs to the test and must outlive the iterator; the pointer is used without a
    // null check.
    ~EdgeIterator() override { ++*mDeleted; }
    int rowBytes() override { return 8; }
    void getRow(DataBuffer*) override { ++rowsRead; }
    bool incrementRowPointer() override { return true; }
    int numRows() override { return mRows; }
    int numColumns() override { return mColumns; }
    void beginReadingRows() override
    {
        // The exception is thrown as a pointer to a heap object, so a handler has to catch a
        // pointer, and one for the object or a reference would not match.
        if (mFail)
            throw new FormatCodecException(AsciiStringBuffer("cannot begin"), FormatCodecException::kCorruptImageFile);
    }
    void doneReadingRows() override {}
    int rowsRead = 0;

private:
    int mRows, mColumns;
    bool mFail;
    int* mDeleted;
};

TEST_F(PipelineAdapters, ReadRowProviderEdges)
{
    RgbGrayModel gray;
    {
        // Without an iterator the provider is invalid but still usable: size and remaining rows
        // are 0, and even a call for a row must return without touching the missing iterator.
        ReadRowProviderImp none(nullptr, &gray);
        EXPECT_FALSE(none.isValid());
        EXPECT_EQ(none.size(), Size(0, 0));
        EXPECT_EQ(none.rowsRemaining(), 0);
        DataBuffer row(8);
        none.getNextRow(row);
    }
    int deleted = 0;
    {
        // Counts below zero are reported as 0. Otherwise a consumer would compute buffer sizes
        // from a negative width.
        ReadRowProviderImp negative(new EdgeIterator(-4, -2, false, &deleted), &gray);
        EXPECT_EQ(negative.size(), Size(0, 0)) << "never a negative size";
        EXPECT_EQ(negative.rowsRemaining(), 0);
        EXPECT_EQ(negative.bytesPerRow(), 0);
        // The iterator was handed over although the null model makes the provider invalid, so it
        // must be deleted as well. Together with the one above that makes 2.
        ReadRowProviderImp modelless(new EdgeIterator(2, 2, false, &deleted), nullptr);
        EXPECT_FALSE(modelless.isValid());
    }
    EXPECT_EQ(deleted, 2);
    // When a constructor throws, the object's destructor does not run. The iterator must therefore
    // be released during construction itself, which brings the counter from 2 to 3.
    EXPECT_NE(VellTest::caught<FormatCodecException>([&] { ReadRowProviderImp failing(new EdgeIterator(2, 2, true, &deleted), &gray); }),
              nullptr);
    EXPECT_EQ(deleted, 3) << "an iterator that cannot begin is deleted all the same";
}

} // namespace
