/*
 * Plays an image codec out of frames held in memory, and records how its callers behave. Opening
 * looks only at the leading bytes of a file or stream. The pixels then come from the codec's
 * frames, passed from read file to frame object to row iterator by reference, so the codec and its
 * frame list must outlive them all. Iterators note their calls in the codec's shared journal and
 * enter a breach of the calling order (set the window, begin, get and increment, done, delete) as
 * a violation instead of failing. Writing runs the other way: rows are pulled from an iterator and
 * kept in the codec with the frame's description.
 */
#include "ScriptedCodec.h"

#include "Vell/DataBuffer.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/Locks.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/RowRegion.h"
#include "Vell/StringBuffer.h"
#include "Vell/WriteImageFileInterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

using namespace Vell;

namespace VellTest {

char const* const ScriptedCodec::kNoteName = "Scripted.Note";

int CodecJournal::count(std::string const& event) const
{
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// Leaves the counts of live objects alone: objects made before the call still lower them when they
// are deleted.
void CodecJournal::clear()
{
    events.clear();
    violations.clear();
    rowBuffers.clear();
    rowBufferBytes.clear();
}

// Size and layout must be set first, as the raster is measured from them. The bytes depend on the
// seed alone, so a test can build the same frame twice. Padding and spare bits get the pattern
// too.
ScriptedFrame& ScriptedFrame::fillPattern(unsigned seed)
{
    raster.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride()), 0);
    // Unsigned arithmetic wraps, which the generator relies on. Seed 0 starts with state 1, whose
    // next value 1103527590 gives the byte 198.
    unsigned state = seed * 2654435761u + 1;
    for (auto& b : raster) {
        state = state * 1103515245u + 12345u;
        // Taken from the middle of the state, because the lowest bits of a power-of-two
        // congruential generator repeat after a few steps.
        b = static_cast<unsigned char>(state >> 16);
    }
    return *this;
}

ScriptedFrame frameOf(int rows, int columns, DataModelAttributes::DataModelType model,
                      DataModelAttributes::BitsPerPixel bpp, int bitsUsed, unsigned seed)
{
    ScriptedFrame frame;
    frame.rows = rows;
    frame.columns = columns;
    frame.model = model;
    frame.bpp = bpp;
    frame.bitsUsed = bitsUsed;
    frame.fillPattern(seed);
    return frame;
}

// One pixel as bytes of its own. A 1-bit pixel becomes a whole byte, 0 or 1, read from the high
// bit down: x = 10 is bit 5 of byte 1. Other depths must be a multiple of 8: at 24 bits, x = 2
// gives bytes 6 to 8.
std::vector<unsigned char> pixelOf(unsigned char const* row, int x, int bits)
{
    if (bits == 1)
        return {static_cast<unsigned char>((row[x / 8] >> (7 - x % 8)) & 1)};
    int const bytes = bits / 8;
    return std::vector<unsigned char>(row + static_cast<std::size_t>(x) * bytes,
                                      row + static_cast<std::size_t>(x + 1) * bytes);
}

// What a correct reader should deliver, worked out apart from the iterators: the window of `rows`
// by `columns` at (top, left), brought to `size` by taking the nearest source pixel below. The
// window must lie inside the frame, as nothing here checks it. A size of zero gives no rows and so
// divides by nothing.
PixelRows expectedWindow(ScriptedFrame const& frame, int top, int left, int rows, int columns, Size size)
{
    PixelRows out;
    for (int r = 0; r < size.height; ++r) {
        std::vector<unsigned char> row;
        // Five rows brought to two read source rows top + 0 and top + 2 (1 * 5 / 2). The product
        // is formed in 64 bits so that large images cannot overflow it.
        int const sourceRow = top + static_cast<int>(static_cast<long long>(r) * rows / size.height);
        unsigned char const* in = frame.raster.data() + static_cast<std::size_t>(sourceRow) * frame.stride();
        for (int c = 0; c < size.width; ++c) {
            auto const pixel =
                pixelOf(in, left + static_cast<int>(static_cast<long long>(c) * columns / size.width), frame.pixelBits());
            row.insert(row.end(), pixel.begin(), pixel.end());
        }
        out.push_back(row);
    }
    return out;
}

// Drains the provider into the form expectedWindow returns, so the two compare directly. Only
// pixels are kept: padding and the spare bits of a 1-bit row drop out. Each row is copied out
// before the next call, which reuses the buffer.
PixelRows pullPixels(RowProviderInterface& provider, DataBuffer& buffer, int bits)
{
    PixelRows out;
    int const width = provider.size().width;
    while (provider.rowsRemaining() > 0) {
        provider.getNextRow(buffer);
        std::vector<unsigned char> row;
        for (int c = 0; c < width; ++c) {
            auto const pixel = pixelOf(buffer.dataPtr(), c, bits);
            row.insert(row.end(), pixel.begin(), pixel.end());
        }
        out.push_back(row);
    }
    return out;
}

namespace {

std::string textOf(StringBuffer const& buffer)
{
    auto const* bytes = reinterpret_cast<char const*>(buffer.data());
    if (bytes == nullptr)
        return std::string();
    // The length stops at the first zero byte or at the buffer's end, so the text is the same
    // whether or not a terminator is counted or present.
    return std::string(bytes, strnlen(bytes, static_cast<std::size_t>(buffer.numDataBytes())));
}

// The codec's named property: an int with a name of its own.
class ScriptedNote : public FormatCodecClonableProperty<ScriptedNote, FormatCodecIntProperty> {
public:
    explicit ScriptedNote(int value) : FormatCodecClonableProperty(0, 1000, value)
    {
        // Both are needed: the identifier is shared by codec-specific properties, and the name is
        // what the lookup by name and isSupportedProperty compare.
        mIdentifier = kCodecSpecific;
        mName = AsciiStringBuffer(ScriptedCodec::kNoteName);
    }
};

// Pixel `x` of a packed row into pixel `to` of another.
void copyPixel(unsigned char const* from, int x, unsigned char* into, int to, int bits)
{
    // Changes the one target bit and leaves its neighbours, so a row can be built pixel by pixel.
    // Pixel 10 is mask 0x20 in byte 1.
    if (bits == 1) {
        int const bit = (from[x / 8] >> (7 - x % 8)) & 1;
        unsigned char const mask = static_cast<unsigned char>(0x80 >> (to % 8));
        into[to / 8] = static_cast<unsigned char>(bit != 0 ? into[to / 8] | mask : into[to / 8] & ~mask);
        return;
    }
    int const bytes = bits / 8;
    std::memcpy(into + static_cast<std::size_t>(to) * bytes, from + static_cast<std::size_t>(x) * bytes,
                static_cast<std::size_t>(bytes));
}

// The rows of a scripted frame, plain, over a window, or over a window at a reduced size,
// checking that whoever drives it keeps the calling order.
template <class Base>
class ScriptedIterator : public Base {
public:
    ScriptedIterator(ScriptedFrame const& frame, CodecJournal& journal)
        : mFrame(frame), mJournal(journal), mRegion(frame.rows, frame.columns)
    {
        ++mJournal.liveIterators;
    }
    ~ScriptedIterator() override
    {
        // An iterator that was never begun may be deleted freely; once begun, it must be told that
        // reading is done.
        if (mBegun && !mDone)
            mJournal.violate("iterator deleted without doneReadingRows");
        mJournal.note("delete");
        --mJournal.liveIterators;
    }

    // Follows the window or scaled size in force, so a buffer must be sized after those are set.
    // Ten 1-bit columns take 2 bytes, plus extraRowBytes.
    int rowBytes() override { return (numColumns() * mFrame.pixelBits() + 7) / 8 + mFrame.extraRowBytes; }

    // Delivers the current row without moving on; incrementRowPointer does that. The call and its
    // buffer are journaled before any check, a null buffer as -1 bytes. A call outside begin and
    // done is a violation but still delivers, while one past the last row or into a short buffer
    // returns with the buffer untouched.
    void getRow(DataBuffer* row) override
    {
        mJournal.note("row");
        mJournal.rowBuffers.push_back(row);
        mJournal.rowBufferBytes.push_back(row != nullptr ? row->numBytes() : -1);
        if (!mBegun || mDone)
            mJournal.violate("getRow outside begin and done");
        if (mCurrent >= numRows()) {
            mJournal.violate("getRow past the last row");
            return;
        }
        int const bytes = rowBytes();
        if (row == nullptr || row->numBytes() < bytes) {
            mJournal.violate("getRow into a buffer smaller than rowBytes()");
            return;
        }
        // Held in a pointer declared at function level, so that the lock, when the frame has one,
        // spans the copying below and the exception path too.
        std::unique_ptr<AutoMutexLocker> serialised;
        if (mFrame.readLock != nullptr)
            serialised.reset(new AutoMutexLocker(*mFrame.readLock));
        // Counted in output rows, not source rows. The throw comes before the first byte is
        // written and the row pointer stays, so a repeated call fails again.
        if (mCurrent == mFrame.failAtRow)
            throw new FormatCodecException(AsciiStringBuffer("ScriptedIterator::getRow"),
                                           FormatCodecException::kCorruptImageFile);
        unsigned char* out = row->dataPtr();
        int const columns = numColumns();
        int const bits = mFrame.pixelBits();
        // With a region of 5 rows starting at row 4 and scaled to 2, output row 1 reads source row
        // 4 + 1 * 5 / 2 = 6. Unscaled, it is the first row plus the current one.
        int const sourceRow = mRegion.firstRow() + scaled(mCurrent, numRows(), mRegion.numRows());
        unsigned char const* in = mFrame.raster.data() + static_cast<std::size_t>(sourceRow) * mFrame.stride();
        int const packed = (columns * bits + 7) / 8;
        if (!mScaled && bits % 8 == 0) {
            // Whole bytes at full resolution: the window's part of the row in one piece.
            std::memcpy(out, in + static_cast<std::size_t>(mRegion.firstColumn()) * (bits / 8),
                        static_cast<std::size_t>(packed));
        } else {
            // Pixel by pixel where one copy cannot do: a 1-bit window may start inside a byte, and
            // scaled columns are not adjacent in the source.
            std::memset(out, 0, static_cast<std::size_t>(packed));
            for (int c = 0; c < columns; ++c)
                copyPixel(in, mRegion.firstColumn() + scaled(c, columns, mRegion.numColumns()), out, c, bits);
        }
        // Bytes beyond the packed row, and the spare bits of a last 1-bit byte, carry nothing a
        // consumer may use.
        if (bits == 1 && columns % 8 != 0)
            out[packed - 1] = static_cast<unsigned char>(out[packed - 1] | (0xFF >> (columns % 8)));
        // With 10 one-bit columns and 3 extra bytes, the low 6 bits of byte 1 were set above and
        // bytes 2 to 4 become 0xEE. A consumer that reads padding as pixels then shows a
        // difference.
        std::memset(out + packed, 0xEE, static_cast<std::size_t>(bytes - packed));
    }

    // The result says whether the source can go on, not whether rows remain: with stopAfterRows
    // negative it stays true even past the end. With stopAfterRows 3, the third call returns
    // false, which plays a source that ends early.
    bool incrementRowPointer() override
    {
        mJournal.note("increment");
        if (mCurrent + 1 >= numRows())
            mJournal.violate("incrementRowPointer after the last row");
        ++mCurrent;
        return mFrame.stopAfterRows < 0 || mCurrent < mFrame.stopAfterRows;
    }

    // Once scaled, the output size is the requested one and the region only says where the pixels
    // come from.
    int numRows() override { return mScaled ? mScaledSize.height : mRegion.numRows(); }
    int numColumns() override { return mScaled ? mScaledSize.width : mRegion.numColumns(); }

    // Starts at the first row again but does not reset mDone, so an iterator serves one pass:
    // getRow after done stays a violation even when begun again.
    void beginReadingRows() override
    {
        mJournal.note("begin");
        if (mBegun)
            mJournal.violate("beginReadingRows twice");
        mBegun = true;
        mCurrent = 0;
    }

    void doneReadingRows() override
    {
        mJournal.note("done");
        if (!mBegun)
            mJournal.violate("doneReadingRows without beginReadingRows");
        mDone = true;
    }

protected:
    // Only records the breach; the setter that called it still applies its change. Reading counts
    // as begun even after done.
    void checkNotBegun(char const* what)
    {
        if (mBegun)
            mJournal.violate(std::string(what) + " after beginReadingRows");
    }

    // Source index of output index i of n taken from `count`: nearest below.
    int scaled(int i, int n, int count) const
    {
        // The second test keeps a size of zero from dividing by zero. Otherwise i = 3 of n = 4
        // over 10 gives 30 / 4 = 7, below `count` for any i below n.
        if (!mScaled || n <= 0)
            return i;
        return static_cast<int>(static_cast<long long>(i) * count / n);
    }

    ScriptedFrame const& mFrame;
    CodecJournal& mJournal;
    // In source pixels, also while scaling.
    RowRegion mRegion;
    bool mScaled = false;
    Size mScaledSize;
    bool mBegun = false;
    bool mDone = false;
    // The row of the output, before any mapping to the source.
    int mCurrent = 0;
};

using PlainIterator = ScriptedIterator<RowIteratorInterface>;

// One window implementation for both the sub-region and the sub-sampling interface. Members are
// reached through this-> because they sit in a base class that depends on the template argument.
template <class Base>
class RegionIterator : public ScriptedIterator<Base> {
public:
    using ScriptedIterator<Base>::ScriptedIterator;

    void setRegionToExtents() override { this->mRegion.setToExtents(); }
    void setStart(int row, int column) override
    {
        this->checkNotBegun("setStart");
        this->mRegion.setStart(row, column);
    }
    void getStart(int& row, int& column) override
    {
        row = this->mRegion.firstRow();
        column = this->mRegion.firstColumn();
    }
    void setEnd(int lastRow, int lastColumn) override
    {
        this->checkNotBegun("setEnd");
        this->mRegion.setEnd(lastRow, lastColumn);
    }
    void getEnd(int& lastRow, int& lastColumn) override
    {
        lastRow = this->mRegion.lastRow();
        lastColumn = this->mRegion.lastColumn();
    }
};

class SamplingIterator : public RegionIterator<SubSamplingRowIteratorInterface> {
public:
    using RegionIterator::RegionIterator;

    void setScaledSize(Size const& size) override
    {
        checkNotBegun("setScaledSize");
        mScaled = true;
        // A negative side becomes 0, so numRows() can be 0, and then any getRow counts as past the
        // last row.
        mScaledSize = Size(std::max(size.width, 0), std::max(size.height, 0));
    }
    void resetScaleFactor() override { mScaled = false; }
};

// A view of one frame of the codec, which copies no pixels. The index must be valid, which
// getFrame checks before it makes one.
class ScriptedFrameImp : public ReadImageFileFrameInterface {
public:
    ScriptedFrameImp(ScriptedCodec const& codec, int index, std::shared_ptr<int> fileFrames)
        : mCodec(codec), mFrame(codec.frames[static_cast<std::size_t>(index)]), mIndex(index),
          mFileFrames(std::move(fileFrames))
    {
        // Two counts: the codec's live frames over all files, and those of the one file that made
        // this frame.
        ++mCodec.journal.liveFrames;
        ++*mFileFrames;
    }
    ~ScriptedFrameImp() override
    {
        --mCodec.journal.liveFrames;
        --*mFileFrames;
    }

    bool isSupportedAccessMethod(AccessMethod method) const override
    {
        switch (method) {
        case kSequentialRows:
            return true;
        case kDirectTiles:
            return mFrame.tileEdge > 0;
        // Sub-sampling implies sub-regions, since the sampling iterator is a region iterator as
        // well.
        case kSubRegion:
            return mFrame.subRegion || mFrame.subSampling;
        case kSubSampling:
            return mFrame.subSampling;
        }
        return false;
    }
    int index() const override { return mIndex; }
    void dimensions(int& rows, int& columns) const override
    {
        rows = mFrame.rows;
        columns = mFrame.columns;
    }
    DataModelAttributes::DataModelType dataModel() const override { return mFrame.model; }
    DataModelAttributes::BitsPerPixel bitsPerPixel() const override { return mFrame.bpp; }
    int bitsUsedPerPixel() const override { return mFrame.bitsUsed; }
    DataModelAttributes::DataType dataType() const override { return mFrame.dataType; }
    DataModelAttributes::BitFields bitFields() const override { return mFrame.bitFields; }
    Orientation dataOrientation() override { return mFrame.orientation; }
    int numPaletteEntries() override { return static_cast<int>(mFrame.palette.size() / 3); }
    void getPaletteEntries(int count, unsigned char* bytes) override
    {
        // Copies no more entries than the palette has, leaving the rest of `bytes` as it was; a
        // count of zero or less copies nothing.
        int const n = std::min(count, numPaletteEntries());
        if (n > 0)
            std::memcpy(bytes, mFrame.palette.data(), static_cast<std::size_t>(n) * 3);
    }
    // Sub-sampling is tested first because its iterator also takes a region; the other order would
    // lose scaling for a frame with both. The caller owns the result.
    RowIteratorInterface* getRowIterator() override
    {
        if (mFrame.subSampling)
            return new SamplingIterator(mFrame, mCodec.journal);
        if (mFrame.subRegion)
            return new RegionIterator<SubRegionRowIteratorInterface>(mFrame, mCodec.journal);
        return new PlainIterator(mFrame, mCodec.journal);
    }
    bool canProvideTileSize(int, int*) const override { return mFrame.tileEdge > 0; }
    // The values follow the index so that a test can tell frames apart: frame 0 has x = 100 and
    // note 1, frame 2 has x = 102 and note 3.
    FormatCodecPropertySetIterator* newPropertySetIterator() override
    {
        auto* set = new FormatCodecPropertySetIterator(2);
        FormatCodecCorrelation correlation;
        correlation.setInsertionPoint(Point3d(100.0 + mIndex, 200.0, 0.0));
        set->appendProperty(&correlation);
        ScriptedNote note(mIndex + 1);
        set->appendProperty(&note);
        return set;
    }
    // Hands out a clone, owned by the caller, because the set searched here is deleted on return.
    // Null when the set has no such property.
    FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) override
    {
        std::unique_ptr<FormatCodecPropertySetIterator> set(newPropertySetIterator());
        FormatCodecPropertyInterface* found = set->openProperty(id);
        return found != nullptr ? found->clone() : nullptr;
    }
    FormatCodecPropertyInterface* getProperty(StringBuffer const& name) override
    {
        std::unique_ptr<FormatCodecPropertySetIterator> set(newPropertySetIterator());
        for (set->start(); !set->endOfList(); set->step()) {
            FormatCodecPropertyInterface* property = set->openProperty();
            if (!(property->getName() != name))
                return property->clone();
        }
        return nullptr;
    }

protected:
    ScriptedCodec const& mCodec;
    ScriptedFrame const& mFrame;
    int mIndex;
    // Frames still alive of the read file that made this one.
    std::shared_ptr<int> mFileFrames;
};

class ScriptedTiledFrame : public ScriptedFrameImp, public DirectTileReadInterface {
public:
    using ScriptedFrameImp::ScriptedFrameImp;

    int getTileSize(int) override { return mFrame.tileEdge; }
    // The buffer must hold a full tile, also at the image's edge, and is zeroed even when the
    // answer is false. False means a tile outside the image or the one the frame marks as
    // unreadable.
    bool getTileData(unsigned int tileRow, unsigned int tileColumn, unsigned char* buffer) override
    {
        int const edge = mFrame.tileEdge;
        int const tileBytes = DataModel::bytesPerRow(edge, mFrame.bpp);
        std::memset(buffer, 0, static_cast<std::size_t>(tileBytes) * edge);
        long long const top = static_cast<long long>(tileRow) * edge;
        long long const left = static_cast<long long>(tileColumn) * edge;
        if (top >= mFrame.rows || left >= mFrame.columns)
            return false;
        // Tiles are numbered along rows, a partial last column counting as one. With 100 columns
        // and an edge of 32 there are 4 to a row, so row 1, column 2 is tile 6.
        int const tileColumns = (mFrame.columns + edge - 1) / edge;
        if (static_cast<long long>(tileRow) * tileColumns + tileColumn == mFrame.unreadableTile)
            return false;
        // Stops at the image's edge: tile column 3 of that 100-column image starts at 96 and gets
        // 4 columns, the rest staying zero.
        for (int r = 0; r < edge && top + r < mFrame.rows; ++r) {
            unsigned char const* in = mFrame.raster.data() + static_cast<std::size_t>(top + r) * mFrame.stride();
            for (int c = 0; c < edge && left + c < mFrame.columns; ++c)
                copyPixel(in, static_cast<int>(left + c), buffer + static_cast<std::size_t>(r) * tileBytes, c,
                          mFrame.pixelBits());
        }
        return true;
    }
};

class ScriptedSampledFrame : public ScriptedFrameImp, public SubSamplingInterface {
public:
    using ScriptedFrameImp::ScriptedFrameImp;

    // Scales freely: any size below the region is available as it is.
    bool getAvailableResolution(Size const& region, Size const& wanted, Size& below, Size& above) override
    {
        // Both sides must shrink. For a region of 100 x 80, a wish for 50 x 80 is answered with
        // 100 x 80, and one for 50 x 40 with itself.
        bool const smaller = wanted.width < region.width && wanted.height < region.height;
        below = smaller ? wanted : region;
        above = below;
        return true;
    }
};

class ScriptedReadFile : public ReadImageFileInterface {
public:
    ScriptedReadFile(ScriptedCodec const& codec, FileSpecifier const& file) : mCodec(codec), mFile(file)
    {
        ++mCodec.journal.liveReadFiles;
    }
    ~ScriptedReadFile() override
    {
        // Frames have to go before their file. Deleting in the wrong order is recorded here, and
        // the codec must still be alive to take the record.
        if (*mFrames > 0)
            mCodec.journal.violate("read file deleted before its frames");
        --mCodec.journal.liveReadFiles;
    }

    ImageFormatCodec const* formatCodec() const override { return &mCodec; }
    FileSpecifier const* fileName() const override { return &mFile; }
    int numFilesInClosureSet() const override { return 1; }
    FileSpecifier getClosureSetMember(int index) const override { return index == 0 ? mFile : FileSpecifier(); }
    int numFrames() const override { return static_cast<int>(mCodec.frames.size()); }
    // Returns a new object for the caller to delete, or null for an index out of range. Tiles win
    // over sub-sampling in the choice of type: a frame with both offers no SubSamplingInterface,
    // though its row iterator still scales.
    ReadImageFileFrameInterface* getFrame(int index) override
    {
        if (index < 0 || index >= numFrames())
            return nullptr;
        ScriptedFrame const& frame = mCodec.frames[static_cast<std::size_t>(index)];
        if (frame.tileEdge > 0)
            return new ScriptedTiledFrame(mCodec, index, mFrames);
        if (frame.subSampling)
            return new ScriptedSampledFrame(mCodec, index, mFrames);
        return new ScriptedFrameImp(mCodec, index, mFrames);
    }

private:
    ScriptedCodec const& mCodec;
    FileSpecifier mFile;
    // Shared with the frames, so that one deleted after this file still has a count to lower.
    std::shared_ptr<int> mFrames = std::make_shared<int>(0);
};

class ScriptedWriteFrame : public WriteImageFileFrameInterface {
public:
    explicit ScriptedWriteFrame(ScriptedCodec const& codec) : mCodec(codec) {}

    void setDimensions(int r, int c) override
    {
        rows = r;
        columns = c;
    }
    void setDataModel(DataModelAttributes::DataModelType type) override { model = type; }
    void setBitsPerPixel(int bits) override { bitsPerPixel = bits; }
    void setBitsUsedPerPixel(int bits) override { bitsUsed = bits; }
    void setNumPaletteEntries(int count) override { paletteEntries = count; }
    void setPaletteEntries(unsigned char* bytes) override
    {
        // The call carries no length, so setNumPaletteEntries must come first; it decides how many
        // bytes are read. A negative count reads none.
        palette.assign(bytes, bytes + static_cast<std::size_t>(std::max(paletteEntries, 0)) * 3);
    }
    FormatCodecPropertySetIterator* newPropertySetIterator() override { return new FormatCodecPropertySetIterator(); }
    FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier) override
    {
        return nullptr;
    }
    FormatCodecPropertyInterface* getProperty(StringBuffer const&) override { return nullptr; }
    // Keeps the identifiers in the order they were set, not the values, and a property set twice
    // is listed twice. With refusesNote on, codec-specific properties are turned down, so that
    // callers can meet a refusal.
    bool setProperty(FormatCodecPropertyInterface const* property) override
    {
        if (property == nullptr)
            return false;
        if (mCodec.refusesNote && property->getIdentifier() == FormatCodecPropertyInterface::kCodecSpecific)
            return false;
        properties.push_back(property->getIdentifier());
        return true;
    }
    void resetProperties() override
    {
        ++mCodec.propertyResets;
        properties.clear();
    }
    bool requiredPropertiesSet() const override { return rows > 0 && columns > 0 && bitsPerPixel > 0; }

    // Public because writeImageFileFrame reads the description straight from them.
    int rows = 0;
    int columns = 0;
    DataModelAttributes::DataModelType model = DataModelAttributes::kPlainDataModel;
    int bitsPerPixel = 0;
    int bitsUsed = 0;
    int paletteEntries = 0;
    std::vector<unsigned char> palette;
    std::vector<int> properties;

private:
    ScriptedCodec const& mCodec;
};

class ScriptedWriteFile : public WriteImageFileInterface {
public:
    // A stream is a destination from the start, while a file has none until setFileName accepts a
    // name. Until then no frame description is handed out.
    ScriptedWriteFile(ScriptedCodec const& codec, bool toStream) : mCodec(codec), mBound(toStream) {}

    WriteImageFileFrameInterface* newWriteImageFileFrameInterface() override
    {
        return mBound ? new ScriptedWriteFrame(mCodec) : nullptr;
    }
    ImageFormatCodec const* formatCodec() const override { return &mCodec; }
    bool setFileName(FileSpecifier const& file) override
    {
        // A name of one byte or less counts as none.
        if (file.type() != FileSpecifier::kPath || file.string().numDataBytes() <= 1)
            return false;
        mFile = file;
        mBound = true;
        return true;
    }
    FileSpecifier const* fileName() const override { return &mFile; }
    int numFilesInClosureSet() override { return 1; }
    FileSpecifier getClosureSetMember(int index) override { return index == 0 ? mFile : FileSpecifier(); }
    // Plays the encoder: drives the iterator in full calling order and keeps what it delivers,
    // sending nothing to the file or stream. The description must be one made by this codec's
    // write file and its size must match the iterator's. These checks come before
    // beginReadingRows, so a refused call leaves the iterator unread.
    bool writeImageFileFrame(WriteImageFileFrameInterface* description, RowIteratorInterface* rows) override
    {
        auto* frame = dynamic_cast<ScriptedWriteFrame*>(description);
        if (frame == nullptr || rows == nullptr)
            return false;
        if (rows->numColumns() != frame->columns || rows->numRows() != frame->rows)
            return false;
        rows->beginReadingRows();
        int const count = rows->numRows();
        DataBuffer row(rows->rowBytes());
        std::vector<std::vector<unsigned char>> pixels;
        for (int r = 0; r < count; ++r) {
            rows->getRow(&row);
            // The whole buffer is kept, padding included, as a copy because the next row
            // overwrites it.
            pixels.emplace_back(row.dataPtr(), row.dataPtr() + row.numBytes());
            // Moves only between rows, as a step after the last is a violation. A false answer
            // ends the reading early but not in failure: an iterator that stops after 2 of 5 rows
            // leaves 2 rows recorded and the result true.
            if (r + 1 < count && !rows->incrementRowPointer())
                break;
        }
        rows->doneReadingRows();
        // Rows and description are added together, so the same index in `written` and
        // `writtenFrames` means the same frame.
        mCodec.written.push_back(std::move(pixels));
        ScriptedCodec::WrittenFrame described;
        described.rows = frame->rows;
        described.columns = frame->columns;
        described.model = frame->model;
        described.bitsPerPixel = frame->bitsPerPixel;
        described.bitsUsed = frame->bitsUsed;
        described.palette = frame->palette;
        described.properties = frame->properties;
        mCodec.writtenFrames.push_back(std::move(described));
        return true;
    }

private:
    ScriptedCodec const& mCodec;
    FileSpecifier mFile;
    bool mBound;
};

} // namespace

// The second magic is built from the member, since the parameter has been moved from by then. This
// needs `magic` declared ahead of `unreadableMagic`, as members are initialised in order of
// declaration.
ScriptedCodec::ScriptedCodec(std::string magicBytes, std::vector<ScriptedFrame> scriptedFrames)
    : magic(std::move(magicBytes)), unreadableMagic(magic + "?"), frames(std::move(scriptedFrames))
{
}

ScriptedCodec::~ScriptedCodec() = default;

void ScriptedCodec::writeFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

unsigned int ScriptedCodec::getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const
{
    major = 1;
    minor = 2;
    build = 3;
    return build;
}

unsigned int ScriptedCodec::getApiVersionInfo(unsigned int& major, unsigned int& minor) const
{
    major = apiMajor;
    minor = 0;
    return major;
}

int ScriptedCodec::codecCapability() const { return kDecode | kEncode; }

// Tries the name by creating the file and removing it again. O_EXCL makes an existing file a
// refusal, so the removal can only hit the file made here.
bool ScriptedCodec::isValidFileName(FileSpecifier const& name) const
{
    std::string const path = textOf(name.string());
    if (name.type() != FileSpecifier::kPath || path.empty())
        return false;
    int const fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    std::remove(path.c_str());
    return true;
}

ImageFormatCodec::DecodabilityType ScriptedCodec::getFormatDecodabilityType() const { return decodabilityType; }

ImageFormatCodec::FormatOrganization ScriptedCodec::getFormatOrganization() const { return kDefaultOrganization; }

ImageFormatCodec::FrameType ScriptedCodec::getFormatFrameType() const { return kDefaultFrameType; }

bool ScriptedCodec::isFormatFeature(FormatFeature feature) const
{
    return feature == kFeature0 || feature == kStreaming;
}

// A codec-specific property is known by its name only, so asking for one without a name gives
// false.
bool ScriptedCodec::isSupportedProperty(FormatCodecPropertyInterface::PropertyIdentifier id, StringBuffer* name) const
{
    if (id == FormatCodecPropertyInterface::kCodecSpecific)
        return name != nullptr && textOf(*name) == kNoteName;
    return id == FormatCodecPropertyInterface::kCorrelation;
}

int ScriptedCodec::getNumExtensions() const { return 2; }

void ScriptedCodec::getExtensionText(int index, StringBuffer& text) const
{
    text = AsciiStringBuffer(index == 1 ? ".scr" : ".script");
}

bool ScriptedCodec::getFormatName(StringBuffer& text) const
{
    text = AsciiStringBuffer("Scripted");
    return true;
}

bool ScriptedCodec::getDescriptionText(StringBuffer& text) const
{
    text = AsciiStringBuffer("Frames played from memory");
    return true;
}

bool ScriptedCodec::getCopyrightText(StringBuffer& text) const
{
    text = AsciiStringBuffer("");
    return true;
}

// The unreadable magic begins with the plain one and must be tried first, or it would pass as
// decodable. With magic "AB", "AB?x" is not decodable, "ABx" is decodable, and "A", too short to
// match, is not this format.
ImageFormatCodec::Decodability ScriptedCodec::judge(std::string const& head) const
{
    if (head.compare(0, unreadableMagic.size(), unreadableMagic) == 0)
        return kFormatNotDecodable;
    if (head.compare(0, magic.size(), magic) == 0)
        return kDecodable;
    return kNotThisFormat;
}

ImageFormatCodec::Decodability ScriptedCodec::isDecodableFile(FileSpecifier const& file, FindFileInterface*) const
{
    if (file.type() != FileSpecifier::kPath || file.string().numDataBytes() <= 1)
        return kNotThisFormat;
    // Counted before the file is opened, so a probe of a missing file counts too.
    ++fileProbes;
    std::ifstream in(textOf(file.string()), std::ios::binary);
    if (!in)
        return kNotThisFormat;
    // Long enough for the longer of the two magics, so judge can tell them apart.
    std::string head(unreadableMagic.size(), '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    // Cut to what was read: a short file is judged by its own bytes, not by the zeros the string
    // was filled with.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return judge(head);
}

// Takes a range of models, both ends included, and so depends on the order of the enumerators.
bool ScriptedCodec::isEncodableImage(DataModelAttributes const& model, Size size) const
{
    return size.width > 0 && size.height > 0 && model.dataModelType() >= DataModelAttributes::kRgbModel &&
           model.dataModelType() <= DataModelAttributes::kRgbGrayModel;
}

ReadImageFileInterface* ScriptedCodec::openImage(FileSpecifier const* file) const
{
    // A reference is opened without a look at its content, as isDecodableFile turns away
    // everything but paths. A path is probed again here and raises fileProbes as well; `opens`
    // counts successes only.
    if (file != nullptr && opensReferences && file->type() == FileSpecifier::kFileReference) {
        ++opens;
        return new ScriptedReadFile(*this, *file);
    }
    if (file == nullptr || isDecodableFile(*file, nullptr) != kDecodable)
        return nullptr;
    ++opens;
    return new ScriptedReadFile(*this, *file);
}

// The finder itself is not used; opensWithFinder only shows that the caller chose this overload.
ReadImageFileInterface* ScriptedCodec::openImage(FileSpecifier const* file, FindFileInterface&) const
{
    if (file != nullptr && opensReferences && file->type() == FileSpecifier::kFileReference) {
        ++opens;
        ++opensWithFinder;
        return new ScriptedReadFile(*this, *file);
    }
    if (file == nullptr || isDecodableFile(*file, nullptr) != kDecodable)
        return nullptr;
    ++opens;
    ++opensWithFinder;
    return new ScriptedReadFile(*this, *file);
}

WriteImageFileInterface* ScriptedCodec::writeImage() const { return new ScriptedWriteFile(*this, false); }

// Opens the same name anew, with its own probe and counts, so the clone shares the codec's frames
// but not the frame count of the first file.
ReadImageFileInterface* ScriptedCodec::cloneOpenImage(ReadImageFileInterface const* open) const
{
    return open != nullptr ? openImage(open->fileName()) : nullptr;
}

// Uses the stream for the magic alone and keeps no pointer to it: the rows come from the codec's
// frames. It does not close the stream, whether it succeeds or not.
ReadImageFileInterface* ScriptedCodec::openImage(DataStreamInterface* stream) const
{
    if (stream == nullptr || !stream->open(DataStreamInterface::kRead))
        return nullptr;
    std::string head(unreadableMagic.size(), '\0');
    int delivered = 0;
    stream->read(static_cast<int>(head.size()), reinterpret_cast<unsigned char*>(&head[0]), delivered);
    // A short delivery is judged as it is, and a negative count as nothing read.
    head.resize(static_cast<std::size_t>(std::max(delivered, 0)));
    if (judge(head) != kDecodable)
        return nullptr;
    ++opens;
    return new ScriptedReadFile(*this, FileSpecifier());
}

WriteImageFileInterface* ScriptedCodec::writeImage(DataStreamInterface* stream) const
{
    return stream != nullptr ? new ScriptedWriteFile(*this, true) : nullptr;
}

} // namespace VellTest
