// The MrSID frame, row iterator and properties over synthetic readers: the data-model table, the
// levels and sizes of reduced reads, strips, failures, the codec mutex and the georeference.

#include "InternalFormats/InternalFormatsMutex.h"
#include "InternalFormats/MrSID/MrSidCorrelation.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidPropertySetIterator.h"
#include "InternalFormats/MrSID/MrSidReadFileFrame.h"
#include "InternalFormats/MrSID/MrSidRowIterator.h"
#include "InternalFormats/MrSID/MrSidSampleFormat.h"
#include "SyntheticImageReader.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/Geometry.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using DororoDire::LTIColorSpace;
using DororoDire::LTIDataType;
using Vell::Size;
using VellTest::SyntheticImageDesc;
using VellTest::SyntheticImageReader;

std::unique_ptr<SyntheticImageReader> makeReader(SyntheticImageDesc desc)
{
    // The caller owns the reader. Frames, iterators and correlations in these tests get it as a
    // raw pointer, so it has to be declared before them and outlive them. A failed initialize() is
    // recorded but does not stop the test.
    std::unique_ptr<SyntheticImageReader> reader(new SyntheticImageReader(std::move(desc)));
    EXPECT_EQ(reader->initialize(), 0u);
    return reader;
}

SyntheticImageDesc described(unsigned width, unsigned height, LTIColorSpace space, LTIDataType type, int levels = 0)
{
    SyntheticImageDesc desc;
    desc.width = width;
    desc.height = height;
    desc.colorSpace = space;
    desc.dataType = type;
    // The smallest magnification is 2^-levels, so three levels give 1/8, and the default of none
    // gives 1.
    desc.minMag = std::ldexp(1.0, -levels);
    return desc;
}

// A window and output size of an iterator: region corners inclusive, scaled (0 x 0: none).
struct Read {
    // The corners run row first, then column, while the Size below is width first. {3, 5, 90, 77}
    // is rows 3 to 90 and columns 5 to 77, that is 73 wide and 88 high.
    int firstRow, firstColumn, lastRow, lastColumn;
    Size scaled;
};

// Every row the iterator delivers, each rowBytes() long.
std::vector<std::vector<unsigned char>> readRows(MrSidRowIteratorUC& rows, Read const& read)
{
    // Only 0 x 0 means unscaled. A size with one empty side, such as 0 x 5, is still passed on,
    // which the test of empty rows depends on. When the call is skipped, a scaled size set earlier
    // on the iterator stays in force.
    if (read.scaled.width != 0 || read.scaled.height != 0)
        rows.setScaledSize(read.scaled);
    rows.setStart(read.firstRow, read.firstColumn);
    rows.setEnd(read.lastRow, read.lastColumn);
    rows.beginReadingRows();
    std::vector<std::vector<unsigned char>> out;
    // The row length depends on both the region and the scaled size, so the buffer is sized only
    // after these are set.
    Vell::DataBuffer buffer(rows.scaledRowBytes());
    int const count = rows.numRows();
    for (int r = 0; r < count; ++r) {
        // getRow() does not move on by itself: without the increment below, the same row would be
        // delivered again. The bytes are copied out in between because the one buffer is reused
        // for each row.
        rows.getRow(&buffer);
        out.emplace_back(buffer.dataPtr(), buffer.dataPtr() + rows.scaledRowBytes());
        rows.incrementRowPointer();
    }
    rows.doneReadingRows();
    return out;
}

// The sample of band b at output pixel (c, r) of a row of the given pixel bits.
unsigned sampleAt(std::vector<unsigned char> const& row, int pixelBits, int c, int b)
{
    // 16-bit rows hold a single band, so b plays no part there, and memcpy reads the value without
    // an alignment requirement. In the other layouts the bands are neighbouring bytes: at 32 bits,
    // band 1 of pixel 2 is byte 2 x 4 + 1 = 9.
    if (pixelBits == 16) {
        std::uint16_t v;
        std::memcpy(&v, row.data() + 2 * c, 2);
        return v;
    }
    return row[static_cast<std::size_t>(c * (pixelBits / 8) + b)];
}

// Counts claims of the process-wide codec mutex while it is installed.
class CountingLock : public Vell::MutexLock {
public:
    void claim() override
    {
        // The count changes only once the mutex is held, so claims from several threads cannot
        // lose an increment.
        mMutex.lock();
        ++claims;
    }
    void release() override { mMutex.unlock(); }
    int claims = 0;

private:
    std::mutex mMutex;
};

// Swaps the process-wide codec mutex for a counting one during its own lifetime and puts the
// former one back at the end. The swap is not itself locked, so no other thread may be using the
// codec mutex when an object of this class is made or destroyed.
class InstalledCountingLock {
public:
    InstalledCountingLock()
    {
        { InternalFormats::AutoMutexLocker made; }
        // The temporary locker above is gone before this line, so it does not hold the lock while
        // the lock is being replaced. The global pointer owns the new CountingLock; mLock only
        // refers to it, and the destructor's assignment deletes it.
        mSaved = std::move(InternalFormats::sgoMutexLock);
        InternalFormats::sgoMutexLock.reset(mLock = new CountingLock);
    }
    ~InstalledCountingLock() { InternalFormats::sgoMutexLock = std::move(mSaved); }
    CountingLock& lock() { return *mLock; }

private:
    std::unique_ptr<Vell::MutexLock> mSaved;
    CountingLock* mLock = nullptr;
};

using MrSidFrame = VellTest::SessionTest;

} // namespace

// Runs each combination of colour space and sample type through three places that must agree on
// whether it can be delivered: layoutOf(), decodability() and the frame's constructor. For those
// that can, it then checks everything the frame reports about its pixels.
TEST_F(MrSidFrame, DataModelTable)
{
    using Vell::DataModelAttributes;
    struct Case {
        char const* what;
        LTIColorSpace space;
        LTIDataType type;
        // Refused combinations fill in the fields only up to this one. The defaults after it are
        // never compared, because the loop moves on once the refusal is checked.
        bool delivered;
        DataModelAttributes::DataModelType model = DataModelAttributes::kPlainDataModel;
        DataModelAttributes::BitsPerPixel bits = DataModelAttributes::kBits8;
        int bitsUsed = 0;
        // Bytes in a row of the 10-pixel-wide image: 10 for 8-bit gray, 20 for 16-bit gray and 40
        // for RGB, whose pixels take 32 bits although only 24 of them count as used.
        int rowBytesOf10 = 0;
        bool sampleFormat = false;
    };
    Case const cases[] = {
        {"gray 8", LTIColorSpace::Gray, LTIDataType::Uint8, true, DataModelAttributes::kRgbGrayModel,
         DataModelAttributes::kBits8, 8, 10, false},
        {"gray 16", LTIColorSpace::Gray, LTIDataType::Uint16, true, DataModelAttributes::kPlainDataModel,
         DataModelAttributes::kBits16, 16, 20, true},
        {"RGB 8", LTIColorSpace::RGB, LTIDataType::Uint8, true, DataModelAttributes::kRgbModel,
         DataModelAttributes::kBits32, 24, 40, false},
        {"RGB 16", LTIColorSpace::RGB, LTIDataType::Uint16, false},
        {"gray signed 16", LTIColorSpace::Gray, LTIDataType::Sint16, false},
        {"gray float", LTIColorSpace::Gray, LTIDataType::Float32, false},
        {"CMYK", LTIColorSpace::FourColor, LTIDataType::Uint8, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = makeReader(described(10, 7, c.space, c.type));
        MrSidReadFileFrame::Layout layout;
        ASSERT_EQ(MrSidReadFileFrame::layoutOf(*reader, layout), c.delivered);
        EXPECT_EQ(MrSidFormatCodec::decodability(*reader, false) == Vell::ImageFormatCodec::kDecodable, c.delivered);
        if (!c.delivered) {
            // The constructor itself has to throw, so that no frame exists for pixels that cannot
            // be delivered.
            auto refused = VellTest::caught<Vell::FormatCodecException>(
                [&] { MrSidReadFileFrame frame(reader.get(), nullptr); });
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused->getExceptionType(), Vell::FormatCodecException::kUnsupportedDataModel);
            continue;
        }
        MrSidReadFileFrame frame(reader.get(), nullptr);
        int rows = 0, columns = 0;
        frame.dimensions(rows, columns);
        EXPECT_EQ(rows, 7);
        EXPECT_EQ(columns, 10);
        EXPECT_EQ(frame.dataModel(), c.model);
        EXPECT_EQ(frame.bitsPerPixel(), c.bits);
        EXPECT_EQ(frame.bitsUsedPerPixel(), c.bitsUsed);
        EXPECT_EQ(frame.dataType(), DataModelAttributes::kDataTypeUnsigned);
        EXPECT_EQ(frame.bitFields(), DataModelAttributes::kNoBitFields);
        EXPECT_EQ(frame.index(), 0);
        EXPECT_EQ(frame.numPaletteEntries(), 0);
        EXPECT_FALSE(frame.canProvideTileSize(256, nullptr));
        // Goes through the access methods by number: 0, 2 and 3 must be supported, 1 and 4 must
        // not.
        for (int method = 0; method <= 4; ++method)
            EXPECT_EQ(frame.isSupportedAccessMethod(
                          static_cast<Vell::ReadImageFileFrameInterface::AccessMethod>(method)),
                      method == 0 || method == 2 || method == 3);
        std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
        EXPECT_EQ(iterator->rowBytes(), c.rowBytesOf10);
        std::unique_ptr<Vell::FormatCodecPropertyInterface> format(
            frame.getProperty(Vell::FormatCodecPropertyInterface::kSampleFormat));
        // Only 16-bit gray carries a sample format property. For the 8-bit layouts the pointer is
        // null, and the property set checked further down is empty rather than missing.
        EXPECT_EQ(format != nullptr, c.sampleFormat);
        if (format) {
            auto* sample = dynamic_cast<Vell::FormatCodecSampleFormatProperty*>(format.get());
            ASSERT_NE(sample, nullptr);
            EXPECT_EQ(sample->getValue(), Vell::FormatCodecSampleFormatProperty::kUnsignedInteger);
            EXPECT_EQ(sample->getUsage(), 1);
        }
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame.newPropertySetIterator());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->numProperties(), c.sampleFormat ? 1 : 0);
        EXPECT_EQ(frame.getProperty(Vell::FormatCodecPropertyInterface::kTransparency), nullptr);
        EXPECT_EQ(frame.getProperty(Vell::AsciiStringBuffer("Correlation")), nullptr);
    }
}

// The two sizes around a wanted size are halvings of the full one, and the side with the smaller
// ratio decides. For 300 x 300 out of 1000 x 800 the ratios are 3.33 and 2.67, so the upper size
// is one halving, 500 x 400, and the lower is two, 250 x 200. When the ratio is an exact power of
// two, or the coarsest level is reached, both sizes are the same.
TEST(MrSidFrameSizes, AvailableResolutions)
{
    struct Case {
        char const* what;
        Size full, wanted;
        int coarsest;
        Size lower, upper;
    };
    // Halving drops the remainder, so 1001 x 999 becomes 500 x 499 and then 250 x 249. An empty or
    // negative wanted size gives the coarsest size. No side may fall to zero: 1000 x 800 ends at 1
    // x 1 after nine halvings whatever the level count, and an image of one row is not halved at
    // all.
    Case const cases[] = {
        {"ratio 4 exactly", {1000, 800}, {250, 200}, 2, {250, 200}, {250, 200}},
        {"ratio 2.67", {1000, 800}, {300, 300}, 2, {250, 200}, {500, 400}},
        {"ratio 1.6", {1000, 800}, {600, 500}, 2, {500, 400}, {1000, 800}},
        {"full width", {1000, 800}, {1000, 100}, 5, {1000, 800}, {1000, 800}},
        {"above full height", {1000, 800}, {10, 900}, 5, {1000, 800}, {1000, 800}},
        {"beyond the coarsest", {1000, 800}, {50, 40}, 2, {250, 200}, {250, 200}},
        {"no levels", {1000, 800}, {500, 400}, 0, {1000, 800}, {1000, 800}},
        {"odd size, ratio 2", {1001, 999}, {500, 499}, 3, {250, 249}, {500, 499}},
        {"odd size, ratio 8", {1001, 999}, {125, 124}, 3, {125, 124}, {125, 124}},
        {"no pixels wanted", {1000, 800}, {0, 0}, 3, {125, 100}, {125, 100}},
        {"negative height", {1000, 800}, {10, -4}, 3, {125, 100}, {125, 100}},
        {"more levels than halvings", {1000, 800}, {1, 1}, 1000, {1, 1}, {1, 1}},
        {"one row", {101, 1}, {50, 0}, 3, {101, 1}, {101, 1}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // No expected size is negative, so an output left unset would show up as a mismatch.
        Size lower(-1, -1), upper(-1, -1);
        MrSidReadFileFrame::availableResolution(c.full, c.wanted, c.coarsest, lower, upper);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
    // The frame asks its image for the coarsest level.
    auto reader = makeReader(described(1000, 800, LTIColorSpace::Gray, LTIDataType::Uint8, 2));
    // The smallest magnification here is 1/4, which allows two levels. The wanted 10 x 10 lies far
    // beyond them, so both answers stop at 1000 / 4 by 800 / 4.
    MrSidReadFileFrame frame(reader.get(), nullptr);
    Size lower, upper;
    EXPECT_TRUE(frame.getAvailableResolution(Size(1000, 800), Size(10, 10), lower, upper));
    EXPECT_EQ(lower, Size(250, 200));
    EXPECT_EQ(upper, Size(250, 200));
}

// Checks the three calculations behind a reduced read separately, without decoding: which level to
// read, how many levels an image has, and how many rows go into one strip.
TEST(MrSidFrameSizes, LevelAndStripRules)
{
    struct LevelCase {
        char const* what;
        Size region, scaled;
        int coarsest, level;
    };
    // The level is the deepest one at which the halved region is still at least as large as the
    // wanted size both ways. 300 rows halve to 150, enough for 100, but 75 would be too few, hence
    // level 1. With 1000 x 64 to 125 x 16 the width would allow level 3, but the height allows
    // only 2. The result stays between 0 and the coarsest level, and a negative coarsest level
    // counts as none.
    LevelCase const levels[] = {
        {"100 rows to 50", {100, 100}, {50, 50}, 5, 1},
        {"300 rows to 100", {300, 300}, {100, 100}, 5, 1},
        {"1001 rows to 500", {1001, 1001}, {500, 500}, 5, 1},
        {"1001 to 250, halved twice with the remainder dropped", {1001, 999}, {250, 249}, 5, 2},
        {"the narrower side decides", {1000, 64}, {125, 16}, 5, 2},
        {"capped by the coarsest level", {1024, 1024}, {1, 1}, 3, 3},
        {"no levels", {1024, 1024}, {512, 512}, 0, 0},
        {"negative coarsest level", {1024, 1024}, {512, 512}, -2, 0},
        {"enlarged", {100, 100}, {200, 50}, 5, 0},
    };
    for (LevelCase const& c : levels)
        EXPECT_EQ(MrSidRowIteratorUC::levelFor(c.region, c.scaled, c.coarsest), c.level) << c.what;

    struct CoarsestCase {
        double minMag;
        int level;
    };
    // A level counts only if its magnification is not below the minimum. With 0.3, one half is
    // allowed and one quarter is not, giving 1; with 0.24, one quarter still is, giving 2. The
    // tiny minimum shows the cap of 30, the largest shift of 1 that fits a 32-bit int.
    CoarsestCase const coarsest[] = {{1.0 / 8, 3}, {1.0, 0}, {0.3, 1}, {0.24, 2}, {2.0, 0}, {1e-300, 30}};
    for (CoarsestCase const& c : coarsest) {
        auto desc = described(16, 16, LTIColorSpace::Gray, LTIDataType::Uint8);
        desc.minMag = c.minMag;
        // Keeps the maximum above the largest minimum in the table, 2.0.
        desc.maxMag = 4.0;
        auto reader = makeReader(std::move(desc));
        EXPECT_EQ(MrSidRowIteratorUC::coarsestLevel(*reader), c.level) << c.minMag;
    }

    struct StripCase {
        char const* what;
        long long rowBytes;
        int rows, strip;
    };
    // The budget of a strip is 209715200 bytes. It is divided by the row length, raised to at
    // least 10 rows, then limited to the rows wanted. At 100 bytes a row that makes 2097152 rows.
    // At 80000000 bytes only two rows would fit, so the minimum of 10 applies, unless only 4 rows
    // are wanted.
    StripCase const strips[] = {
        {"gray, 100 columns, many rows", 100, 5000000, 2097152},
        {"gray, 100 columns, few rows", 100, 300, 300},
        {"RGB, 20,000,000 columns", 80000000, 1000, 10},
        {"at least 10 rows", 20971520, 1000, 10},
        {"10 rows but fewer wanted", 80000000, 4, 4},
        {"11 rows", 209715200 / 11, 1000, 11},
        {"no rows", 100, 0, 0},
    };
    for (StripCase const& c : strips)
        EXPECT_EQ(MrSidRowIteratorUC::stripRowsFor(c.rowBytes, c.rows), c.strip) << c.what;
}

// Reads windows at the full size and at the sizes the frame itself offers for ratios 2, 4 and 8,
// then compares each sample with the reader's formula. At these sizes the rows must be the
// decoder's own samples of a level, with no further resampling.
TEST_F(MrSidFrame, RowsOfEveryLayoutWindowAndOfferedSize)
{
    struct Layout {
        LTIColorSpace space;
        LTIDataType type;
        int pixelBits, bands;
    };
    Layout const layouts[] = {{LTIColorSpace::Gray, LTIDataType::Uint8, 8, 1},
                              {LTIColorSpace::Gray, LTIDataType::Uint16, 16, 1},
                              {LTIColorSpace::RGB, LTIDataType::Uint8, 32, 3}};
    // Windows of a 101 x 99 image (inclusive corners), whole and odd ones.
    Read const windows[] = {{0, 0, 98, 100, {}}, {3, 5, 90, 77, {}}, {1, 0, 1, 100, {}}, {50, 51, 98, 100, {}}};
    for (Layout const& layout : layouts) {
        auto desc = described(101, 99, layout.space, layout.type, 3);
        auto reader = makeReader(std::move(desc));
        MrSidReadFileFrame frame(reader.get(), nullptr);
        for (Read window : windows) {
            Size const region(window.lastColumn - window.firstColumn + 1, window.lastRow - window.firstRow + 1);
            for (int ratio : {1, 2, 4, 8}) {
                SCOPED_TRACE(::testing::Message() << "bits " << layout.pixelBits << " window " << window.firstColumn
                                                  << "," << window.firstRow << " " << region.width << "x"
                                                  << region.height << " ratio " << ratio);
                Size lower, upper;
                frame.getAvailableResolution(region, Size(region.width / ratio, region.height / ratio), lower, upper);
                // At ratio 1 the region is read as it is and the frame's answer is ignored.
                // Otherwise the upper size is taken, the smallest offered one that is not below
                // the wanted size unless the levels run out.
                Size const offered = ratio == 1 ? region : upper;
                if (offered.width < 1 || offered.height < 1)
                    continue;
                // A new iterator for each ratio, because a scaled size set for one read would
                // carry over to the next.
                std::unique_ptr<MrSidRowIteratorUC> rows(dynamic_cast<MrSidRowIteratorUC*>(frame.getRowIterator()));
                ASSERT_NE(rows, nullptr);
                Read read = window;
                read.scaled = ratio == 1 ? Size() : offered;
                auto const out = readRows(*rows, read);
                // The level comes from the iterator and not from the ratio, because the two can
                // differ: the window of a single row cannot be halved, so it stays at level 0 for
                // each ratio.
                int const level = rows->level();
                // Fatal, because the loops below index the rows and their bytes by the offered
                // size.
                ASSERT_EQ(static_cast<int>(out.size()), offered.height);
                ASSERT_EQ(rows->scaledRowBytes(), offered.width * layout.pixelBits / 8);
                // The sizes a frame offers are its halvings, read as the decoder's samples of
                // that level, the window's corner projected.
                EXPECT_EQ(offered, Size(region.width >> level, region.height >> level));
                // The corner is rounded down to the grid of the level. For the window starting at
                // column 51, level 3 gives 51 >> 3 = 6, so the first output pixel is the sample of
                // column 48, left of the window itself.
                int const x0 = window.firstColumn >> level;
                int const y0 = window.firstRow >> level;
                // Mismatches are counted so that a wrong read gives one failure for the case and
                // not one for each sample.
                int bad = 0;
                for (int r = 0; r < offered.height; ++r)
                    for (int c = 0; c < offered.width; ++c)
                        for (int b = 0; b < layout.bands; ++b) {
                            double const want = reader->expected((x0 + c) << level, (y0 + r) << level,
                                                                 static_cast<unsigned short>(b));
                            if (sampleAt(out[static_cast<std::size_t>(r)], layout.pixelBits, c, b) != want)
                                ++bad;
                        }
                EXPECT_EQ(bad, 0);
                // RGB pixels are padded to four bytes, and the fourth must be 255 in each
                // delivered pixel.
                if (layout.pixelBits == 32) {
                    int opaque = 0;
                    for (auto const& row : out)
                        for (int c = 0; c < offered.width; ++c)
                            opaque += row[static_cast<std::size_t>(4 * c + 3)] == 255;
                    EXPECT_EQ(opaque, offered.width * offered.height);
                }
            }
        }
        EXPECT_TRUE(reader->violations.empty());
    }
}

// Covers scaled sizes that are not halvings, where the iterator has to pick samples from a decoded
// level. Exact positions are not prescribed. What must hold is that the samples lie on the grid of
// the expected level, do not run backwards, and stay within the window.
TEST_F(MrSidFrame, OtherScaledSizesSampleInsideTheWindow)
{
    // Each sample names its full-resolution place: x + 256 y.
    auto desc = described(200, 150, LTIColorSpace::Gray, LTIDataType::Uint16, 4);
    // The largest value is 199 + 256 x 149 = 38343, which fits 16 bits, and x stays below 256, so
    // both coordinates can be recovered from a sample.
    desc.formula = [](double x, double y, unsigned short) { return std::floor(x) + 256.0 * std::floor(y); };
    auto reader = makeReader(std::move(desc));
    MrSidReadFileFrame frame(reader.get(), nullptr);
    struct Case {
        Read read;
        int level;
    };
    // In the fourth case the window is 172 x 134. Three halvings leave 21 x 16, enough for 17 x 9,
    // while a fourth would leave only 10 columns. In the last case 3 x 2 would allow a deeper
    // level, but the image has four.
    Case const cases[] = {
        {{0, 0, 149, 199, {60, 45}}, 1},      // between halvings
        {{0, 0, 149, 199, {199, 149}}, 0},    // just below full size
        {{10, 21, 30, 90, {100, 50}}, 0},     // a window enlarged
        {{7, 9, 140, 180, {17, 9}}, 3},       // odd corner and sizes
        {{0, 0, 149, 199, {3, 2}}, 4},        // beyond the coarsest level
    };
    for (Case const& c : cases) {
        Read const& read = c.read;
        SCOPED_TRACE(::testing::Message() << read.scaled.width << "x" << read.scaled.height);
        std::unique_ptr<MrSidRowIteratorUC> rows(dynamic_cast<MrSidRowIteratorUC*>(frame.getRowIterator()));
        auto const out = readRows(*rows, read);
        EXPECT_EQ(rows->level(), c.level);
        ASSERT_EQ(static_cast<int>(out.size()), read.scaled.height);
        int const step = 1 << c.level;
        int lastY = -1;
        for (auto const& row : out) {
            ASSERT_EQ(static_cast<int>(row.size()), 2 * read.scaled.width);
            int lastX = -1;
            // The row number is taken from the first sample, and the others in the row must agree
            // with it, so a row never mixes samples of two source rows.
            int const y = static_cast<int>(sampleAt(row, 16, 0, 0)) / 256;
            for (int col = 0; col < read.scaled.width; ++col) {
                unsigned const v = sampleAt(row, 16, col, 0);
                int const x = static_cast<int>(v % 256);
                EXPECT_EQ(static_cast<int>(v / 256), y);
                // Equal neighbours are allowed, because enlarging 70 columns to 100 has to repeat
                // some.
                EXPECT_GE(x, lastX);
                // The lower bound is the window's corner rounded down to the level's grid, not the
                // corner itself. With step 8 and first column 9, 9 & ~7 is 8, so column 8 is
                // accepted.
                EXPECT_GE(x, read.firstColumn & ~(step - 1));
                EXPECT_LE(x, read.lastColumn);
                EXPECT_EQ(x % step, 0);
                lastX = x;
            }
            EXPECT_GE(y, lastY);
            EXPECT_GE(y, read.firstRow & ~(step - 1));
            EXPECT_LE(y, read.lastRow);
            EXPECT_EQ(y % step, 0);
            lastY = y;
        }
    }
}

// The strip budget is lowered so that small images need several strips, and the reader's and the
// mutex's counters then show that each strip is decoded once, under one claim of its own.
TEST_F(MrSidFrame, StripsAreDecodedOnceEachUnderTheCodecMutex)
{
    // RGB rows of 3 x 64 samples, 256 bytes each: 10 rows a strip at a budget of 2560 bytes.
    auto reader = makeReader(described(64, 47, LTIColorSpace::RGB, LTIDataType::Uint8, 2));
    MrSidReadFileFrame frame(reader.get(), nullptr);
    struct Case {
        Read read;
        int strips;
    };
    // The budget is divided by the length of a delivered row, so reduced reads get more rows into
    // a strip. In the second case 58 columns take 232 bytes, 11 rows fit, and 30 rows need three
    // strips.
    Case const cases[] = {
        {{0, 0, 46, 63, {}}, 5},        // 47 rows: 10, 10, 10, 10, 7
        {{5, 3, 34, 60, {}}, 3},        // 30 rows
        {{0, 0, 46, 63, {32, 23}}, 2},  // level 1, 23 rows of 128 bytes: 20, 3
        {{0, 0, 46, 63, {16, 11}}, 1},  // level 2, 11 rows of 64 bytes fit one strip
    };
    for (Case const& c : cases) {
        // Installed anew for each case so that the claims start at zero, and declared before the
        // iterator so that the iterator is destroyed while this lock is still in place.
        InstalledCountingLock counting;
        std::unique_ptr<MrSidRowIteratorUC> rows(dynamic_cast<MrSidRowIteratorUC*>(frame.getRowIterator()));
        // Making the iterator claims the mutex once. That claim is subtracted below, leaving one
        // for each strip.
        EXPECT_EQ(counting.lock().claims, 1);
        rows->setStripBytes(2560);
        // The reader's counters run on over all the cases, so only the differences are compared.
        int const before = reader->strips;
        int const begun = reader->begun;
        readRows(*rows, c.read);
        EXPECT_EQ(reader->begun - begun, c.strips);
        EXPECT_EQ(counting.lock().claims - 1, c.strips);
        // Only a lower bound: the reader may hand over one begun read in several strips of its
        // own.
        EXPECT_GE(reader->strips - before, c.strips);
    }
    EXPECT_TRUE(reader->violations.empty());
}

// Checks that getRow() throws instead of delivering a row whenever it has no decoded data for it,
// and that the iterator can still be used after a failure. The steps build on each other's row
// position, so their order matters.
TEST_F(MrSidFrame, FailedStripsThrowAndNeverHandOutRows)
{
    auto reader = makeReader(described(40, 30, LTIColorSpace::RGB, LTIDataType::Uint8));
    MrSidReadFileFrame frame(reader.get(), nullptr);
    std::unique_ptr<MrSidRowIteratorUC> rows(dynamic_cast<MrSidRowIteratorUC*>(frame.getRowIterator()));
    Vell::DataBuffer buffer(160);

    // Outside a read.
    auto early = VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(&buffer); });
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);

    // Makes the first strip of a read fail with this status code, which has to appear in the
    // message of the exception. An index of -1 switches the failure off.
    reader->failStripIndex = 0;
    reader->failStrip = 50042;
    // Rows are 40 x 4 = 160 bytes, so this budget makes strips of 10 rows.
    rows->setStripBytes(1600);
    rows->beginReadingRows();
    // The second attempt shows that a failed strip is not taken for a decoded one: asking again
    // decodes again and throws again. The filled buffer shows that its first byte is left alone on
    // failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::memset(buffer.dataPtr(), 0x5A, 160);
        auto failed = VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(&buffer); });
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->getExceptionType(), Vell::FormatCodecException::kCorruptImageFile);
        EXPECT_NE(VellTest::text(failed->getMessage()).find("50042"), std::string::npos);
        EXPECT_EQ(buffer.dataPtr()[0], 0x5A);
    }
    // Once the strip decodes, rows come; a later strip failing throws in turn.
    reader->failStripIndex = -1;
    // The failed attempts did not move the row pointer, so this is still row 0.
    rows->getRow(&buffer);
    EXPECT_EQ(buffer.dataPtr()[0], reader->expected(0, 0, 0));
    // Rows 1 to 9 come from the strip already decoded. Row 10 is the first that needs a new one,
    // and therefore the first to meet the failure set below.
    for (int r = 1; r < 10; ++r) {
        rows->incrementRowPointer();
        rows->getRow(&buffer);
    }
    reader->failStripIndex = 0;  // counted within each read
    rows->incrementRowPointer();
    EXPECT_NE(VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(&buffer); }), nullptr);

    // A buffer shorter than a row, or none.
    reader->failStripIndex = -1;
    // One byte short of a row. The strip failure is switched off first, so that the refusal can
    // only come from the buffer.
    Vell::DataBuffer shortBuffer(159);
    auto refused = VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(&shortBuffer); });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->getExceptionType(), Vell::FormatCodecException::kInvalidParameter);
    EXPECT_NE(VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(nullptr); }), nullptr);
    rows->doneReadingRows();
    EXPECT_NE(VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(&buffer); }), nullptr);

    // Past the last row.
    rows->setStart(29, 0);
    // The region now holds only row 29, so a single increment leads past its end.
    rows->beginReadingRows();
    rows->getRow(&buffer);
    rows->incrementRowPointer();
    EXPECT_NE(VellTest::caught<Vell::FormatCodecException>([&] { rows->getRow(&buffer); }), nullptr);
    rows->doneReadingRows();

    // A stage whose pixels do not fit the iterator's rows.
    MrSidRowIteratorUC gray(reader.get(), 30, 40, 8);
    auto unfit = VellTest::caught<Vell::FormatCodecException>([&] { gray.beginReadingRows(); });
    ASSERT_NE(unfit, nullptr);
    EXPECT_EQ(unfit->getExceptionType(), Vell::FormatCodecException::kUnsupportedDataModel);
}

// Follows one iterator through a chain of region and scale settings. The state carries over from
// step to step: the region and the scaled size are kept apart, and changing one leaves the other
// in force.
TEST_F(MrSidFrame, RegionsAndScaledSizes)
{
    auto reader = makeReader(described(40, 30, LTIColorSpace::Gray, LTIDataType::Uint8, 3));
    MrSidRowIteratorUC rows(reader.get(), 30, 40, 8);
    int row = -1, column = -1;
    // Corners outside the image are moved to its nearest edge and not refused: row -5 becomes 0
    // and column 100 becomes 39.
    rows.setStart(-5, 100);
    rows.getStart(row, column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 39);
    rows.setEnd(1000, -1);
    rows.getEnd(row, column);
    EXPECT_EQ(row, 29);
    EXPECT_EQ(column, 0);
    // Start after end: nothing to read, nothing decoded.
    EXPECT_EQ(rows.numColumns(), 0);
    EXPECT_EQ(rows.numRows(), 0);
    rows.setScaledSize(Size(10, 10));
    EXPECT_EQ(rows.numColumns(), 0);
    EXPECT_EQ(rows.numRows(), 0);
    rows.setRegionToExtents();
    // The scaled size set while the region was empty takes effect now.
    EXPECT_EQ(rows.numColumns(), 10);
    EXPECT_EQ(rows.numRows(), 10);
    EXPECT_EQ(rows.rowBytes(), 10);
    // A scaled size not smaller than the image both ways is no scaling.
    rows.setScaledSize(Size(40, 10));
    EXPECT_EQ(rows.numColumns(), 40);
    EXPECT_EQ(rows.numRows(), 30);
    rows.setScaledSize(Size(20, 15));
    rows.resetScaleFactor();
    EXPECT_EQ(rows.numColumns(), 40);
    // Empty scaled sizes deliver empty rows without decoding.
    rows.setScaledSize(Size(0, 5));
    int const strips = reader->strips;
    // Five rows of zero bytes: the row count follows the scaled height, and the strip counter must
    // not move.
    auto const out = readRows(rows, {0, 0, 29, 39, Size(0, 5)});
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(reader->strips, strips);
}

// The file places the centre of the upper-left pixel, while the correlation reports the lower-left
// corner of the image and positive cell sizes. The conversion moves half a pixel left and up, then
// down by the image height.
TEST(MrSidProperties, CorrelationFromTheFilesGeoreference)
{
    struct Case {
        char const* what;
        double x, y, xRes, yRes, xRot;
        unsigned height;
        bool valid;
        double insertionX = 0, insertionY = 0, resolutionX = 0, resolutionY = 0;
    };
    // North up: x is 1000.5 - 0.5 = 1000, and y is 2000.5 + 0.5 - 100 = 1901. Only the size of the
    // y step counts, so the positive step gives the same corner. The rotation is passed through
    // without turning the corner: 20 + 1 - 4 x 2 = 13. Values that are not finite make the
    // correlation invalid.
    Case const cases[] = {
        {"north up", 1000.5, 2000.5, 1, -1, 0, 100, true, 1000, 1901, 1, 1},
        {"positive y step", 1000.5, 2000.5, 1, 1, 0, 100, true, 1000, 1901, 1, 1},
        {"30 m cells", 500015, 4200000 - 15, 30, -30, 0, 10, true, 500000, 4200000 - 300, 30, 30},
        {"rotated", 10, 20, 2, -2, 0.5, 4, true, 9, 13, 2, 2},
        {"not a number", std::nan(""), 0, 1, -1, 0, 10, false},
        {"infinite step", 0, 0, 1, -HUGE_VAL, 0, 10, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto desc = described(50, c.height, LTIColorSpace::Gray, LTIDataType::Uint8);
        desc.geoCoord.reset(new DororoDire::LTIGeoCoord(c.x, c.y, c.xRes, c.yRes, c.xRot, 0));
        auto reader = makeReader(std::move(desc));
        MrSidCorrelation const correlation(reader.get());
        EXPECT_EQ(correlation.isValid(), c.valid);
        if (!c.valid)
            continue;
        std::unique_ptr<Vell::FormatCodecPropertyInterface> copy(correlation.clone());
        auto const* cloned = dynamic_cast<MrSidCorrelation const*>(copy.get());
        ASSERT_NE(cloned, nullptr);
        // The original and its clone go through the same checks, by way of the base class.
        for (Vell::FormatCodecCorrelation const* each : {static_cast<Vell::FormatCodecCorrelation const*>(&correlation),
                                                         static_cast<Vell::FormatCodecCorrelation const*>(cloned)}) {
            Vell::Point3d insertion;
            Vell::Vector2d resolution;
            double rotation = -1;
            each->getInsertionPoint(insertion);
            each->getResolution(resolution);
            each->getRotation(rotation);
            EXPECT_DOUBLE_EQ(insertion.x, c.insertionX);
            EXPECT_DOUBLE_EQ(insertion.y, c.insertionY);
            EXPECT_DOUBLE_EQ(resolution.x, c.resolutionX);
            EXPECT_DOUBLE_EQ(resolution.y, c.resolutionY);
            EXPECT_DOUBLE_EQ(rotation, c.xRot);
            EXPECT_EQ(each->getUsage(), 1);
            EXPECT_EQ(each->getIdentifier(), Vell::FormatCodecPropertyInterface::kCorrelation);
            EXPECT_TRUE(each->isValid());
        }
    }
    // The implicit grid of an image without georeference is none, and so is no image.
    auto plain = makeReader(described(50, 10, LTIColorSpace::Gray, LTIDataType::Uint8));
    EXPECT_FALSE(MrSidCorrelation(plain.get()).isValid());
    EXPECT_FALSE(MrSidCorrelation(nullptr).isValid());
    MrSidPropertySetIterator set(plain.get());
    // An invalid correlation is not listed, and 8-bit gray has no sample format either.
    EXPECT_EQ(set.numProperties(), 0);
}

// Checks where a frame's correlation comes from: the image's own georeference if there is one,
// otherwise the world file beside the image, otherwise nowhere.
TEST_F(MrSidFrame, SideFilesStandInForAMissingGeoreference)
{
    VellTest::TempDir files;
    std::string const image = files.file("plain.sid");
    std::ofstream(image) << "not read";
    // Pixel centre of the upper-left pixel at (100.5, 200.5), 1 x 2 pixels; 8 rows tall.
    std::ofstream(files.file("plain.sdw")) << "1\n0\n0\n-2\n100.5\n200.5\n";
    MrSidFormatCodec const codec;
    Vell::FileSpecifier const spec = VellTest::pathSpec(image);

    // 16-bit gray, so that the property set holds a sample format ahead of the correlation.
    auto plain = makeReader(described(20, 8, LTIColorSpace::Gray, LTIDataType::Uint16));
    {
        MrSidReadFileFrame frame(plain.get(),
                                 new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec, spec, nullptr));
        std::unique_ptr<Vell::FormatCodecPropertyInterface> property(
            frame.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
        auto* correlation = dynamic_cast<Vell::FormatCodecCorrelation*>(property.get());
        ASSERT_NE(correlation, nullptr);
        // The correlation must not be of the MrSID class, which would mean that it came from the
        // image.
        EXPECT_EQ(dynamic_cast<MrSidCorrelation*>(correlation), nullptr);
        Vell::Point3d insertion;
        correlation->getInsertionPoint(insertion);
        // Told the height (8 rows), not the width: lower-left corner at 200.5 + 1 - 8 x 2.
        EXPECT_DOUBLE_EQ(insertion.x, 100.0);
        // 200.5 + 1 - 16 = 185.5. With the width of 20 in place of the height, the result would be
        // 161.5.
        EXPECT_DOUBLE_EQ(insertion.y, 185.5);
        std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame.newPropertySetIterator());
        // The sample format of 16-bit gray, then the world file.
        ASSERT_EQ(set->numProperties(), 2);
        set->start();
        EXPECT_EQ(set->openProperty()->getIdentifier(), Vell::FormatCodecPropertyInterface::kSampleFormat);
        // An opened property is only borrowed from the set and is closed before stepping on,
        // whereas getProperty() returns an object the caller deletes.
        set->closeProperty();
        set->step();
        EXPECT_EQ(set->openProperty()->getIdentifier(), Vell::FormatCodecPropertyInterface::kCorrelation);
        set->closeProperty();
    }

    // The file's own georeference comes first.
    auto desc = described(20, 8, LTIColorSpace::Gray, LTIDataType::Uint8);
    desc.geoCoord.reset(new DororoDire::LTIGeoCoord(0.5, 7.5, 1, -1, 0, 0));
    auto placed = makeReader(std::move(desc));
    MrSidReadFileFrame frame(placed.get(),
                             new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kRead, codec, spec, nullptr));
    std::unique_ptr<Vell::FormatCodecPropertyInterface> own(frame.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    EXPECT_NE(dynamic_cast<MrSidCorrelation*>(own.get()), nullptr);
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame.newPropertySetIterator());
    // 8-bit gray adds no sample format, so the two entries are both correlations: the image's own,
    // then the world file's. The own one must come first in the set, just as getProperty() prefers
    // it.
    ASSERT_EQ(set->numProperties(), 2);
    set->start();
    EXPECT_NE(dynamic_cast<MrSidCorrelation*>(set->openProperty()), nullptr);
    set->closeProperty();

    // Without side files and georeference there is no correlation.
    MrSidReadFileFrame bare(plain.get(), nullptr);
    EXPECT_EQ(bare.getProperty(Vell::FormatCodecPropertyInterface::kCorrelation), nullptr);
}

// Three threads read at the same time, two of them through one reader, and each result must equal
// the same read done alone afterwards.
TEST_F(MrSidFrame, ThreadsReadOneImageAndTwoImagesTogether)
{
    auto first = makeReader(described(48, 40, LTIColorSpace::RGB, LTIDataType::Uint8, 2));
    auto second = makeReader(described(33, 50, LTIColorSpace::Gray, LTIDataType::Uint16, 2));
    MrSidReadFileFrame firstFrame(first.get(), nullptr);
    MrSidReadFileFrame secondFrame(second.get(), nullptr);
    struct Job {
        MrSidReadFileFrame* frame;
        SyntheticImageReader* reader;
        int pixelBits;
        Read read;
        std::vector<std::vector<unsigned char>> rows;
    };
    // Two iterators share the first image's reader; each strip holds 10 rows.
    std::vector<Job> jobs = {{&firstFrame, first.get(), 32, {0, 0, 39, 47, {}}, {}},
                             {&firstFrame, first.get(), 32, {4, 2, 39, 40, {19, 18}}, {}},
                             {&secondFrame, second.get(), 16, {0, 0, 49, 32, {}}, {}}};
    std::vector<std::thread> threads;
    for (Job& job : jobs)
        threads.emplace_back([&job] {
            for (int round = 0; round < 3; ++round) {
                // Iterators are not shared: each round makes its own, and only the frame and the
                // reader behind it are common to threads. Each round overwrites the rows, so the
                // last one is compared.
                std::unique_ptr<MrSidRowIteratorUC> rows(dynamic_cast<MrSidRowIteratorUC*>(job.frame->getRowIterator()));
                // The budget is worked out from the window's unscaled width. For the reduced job
                // it is 10 x 39 x 4 = 1560 bytes, while its delivered rows take 19 x 4 = 76.
                rows->setStripBytes(10 * (job.read.lastColumn - job.read.firstColumn + 1) * job.pixelBits / 8);
                job.rows = readRows(*rows, job.read);
            }
        });
    // The rows may be read only after the join, which is also why the threads contain no checks
    // themselves.
    for (std::thread& t : threads)
        t.join();
    for (Job const& job : jobs) {
        std::unique_ptr<MrSidRowIteratorUC> rows(dynamic_cast<MrSidRowIteratorUC*>(job.frame->getRowIterator()));
        // This read keeps the default strip budget, so it also shows that the rows do not depend
        // on how they are divided into strips.
        EXPECT_EQ(readRows(*rows, job.read), job.rows);
    }
    EXPECT_TRUE(first->violations.empty());
    EXPECT_TRUE(second->violations.empty());
}
