// The rows of a JPEG 2000 frame, decoded a strip at a time by the iterator's own decoder.
#include "InternalFormats/JPEG2000/Jpeg2000RowIterator.h"

#include "InternalFormats/ViewFileInfo.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Decoded samples (32 bits each) one decode may produce, and bytes of converted rows one strip
// may hold: together they bound the memory of a read whatever the tiling of the file.
std::uint64_t const kDecodeSamples = std::uint64_t(1) << 23;
// Whole tiles are decoded up to this many samples (1024 x 1024 tiles of up to 16 components).
std::uint64_t const kTileSamples = std::uint64_t(1) << 24;
std::uint64_t const kStripBytes = std::uint64_t(1) << 25;

std::uint64_t ceilShift(std::uint64_t value, int shift) { return (value + (std::uint64_t(1) << shift) - 1) >> shift; }

std::uint64_t ceilDiv(std::uint64_t value, std::uint64_t by) { return (value + by - 1) / by; }

// Components a decode produces: the codestream's, or the palette's channels where more.
std::uint64_t decodedComponents(Jpeg2000::Layout const& layout)
{
    return static_cast<std::uint64_t>(std::max(layout.components, layout.bands));
}

// Whether a reduction suits one axis of a window [first, end) delivered as `out` samples: its
// reduced size still holds the output, and its pixel step is not beyond the caller's (window /
// output, rounded up). A small window's reduced size stays 1 at every reduction, so without the
// step an axis asked at its own size would be reduced.
bool reductionFits(std::uint64_t first, std::uint64_t end, int out, int reduction)
{
    std::uint64_t const wanted = static_cast<std::uint64_t>(std::max(out, 1));
    return ceilShift(end, reduction) - ceilShift(first, reduction) >= wanted &&
           (std::uint64_t(1) << reduction) <= ceilDiv(end - first, wanted);
}

// The span of the tiles that [first, end) meets on one axis, within the image [imageFirst,
// imageEnd); first < end.
std::uint64_t tileSpan(std::uint64_t first, std::uint64_t end, std::uint64_t tileOrigin, std::uint64_t tileSize,
                       std::uint64_t imageFirst, std::uint64_t imageEnd)
{
    std::uint64_t const from = tileOrigin + (first - tileOrigin) / tileSize * tileSize;
    std::uint64_t const to = tileOrigin + ((end - 1 - tileOrigin) / tileSize + 1) * tileSize;
    return std::min(to, imageEnd) - std::max(from, imageFirst);
}

// One axis of the components' sub-sampling: ComponentForm::dx or ::dy.
using Step = std::uint32_t Jpeg2000::ComponentForm::*;

std::uint64_t largestStep(std::vector<Jpeg2000::ComponentForm> const& forms, Step step)
{
    std::uint64_t largest = 1;
    for (Jpeg2000::ComponentForm const& form : forms)
        largest = std::max<std::uint64_t>(largest, form.*step);
    return largest;
}

// Whether [first, end) of the reference grid holds a sample of a component sub-sampled by `step`,
// at the reduction: OpenJPEG decodes the samples [ceil(ceil(first / step) / 2^r),
// ceil(ceil(end / step) / 2^r)) of the component's reduced grid for it, and refuses an area that
// holds none of some component.
bool holdsSample(std::uint64_t first, std::uint64_t end, std::uint64_t step, int reduction)
{
    return ceilShift(ceilDiv(end, step), reduction) > ceilShift(ceilDiv(first, step), reduction);
}

// A pixel takes the sample at or before it on its component's grid (floor(x / dx), as
// opj_decompress lays sub-sampled components out), which for a pixel between samples lies before
// it: an area decoded from `start` (on the reference grid) starts earlier, where its planes hold
// that sample of the reduced-grid position `source` for every component; never before the
// image's start.
std::uint64_t areaStartFor(std::uint64_t start, std::int64_t source, std::vector<Jpeg2000::ComponentForm> const& forms,
                           Step step, int reduction, std::uint64_t imageStart)
{
    for (Jpeg2000::ComponentForm const& form : forms) {
        std::uint64_t const d = form.*step;
        start = std::min(start, (d * (static_cast<std::uint64_t>(source) / d)) << reduction);
    }
    return std::max(start, imageStart);
}

// Before a component's first sample (the image starting between samples) a pixel takes that
// sample: an area from `start` that holds none of some component ends past it; never past the
// image's end.
std::uint64_t areaEndFor(std::uint64_t start, std::uint64_t end, std::vector<Jpeg2000::ComponentForm> const& forms,
                         Step step, int reduction, std::uint64_t imageEnd)
{
    for (Jpeg2000::ComponentForm const& form : forms) {
        std::uint64_t const d = form.*step;
        if (!holdsSample(start, end, d, reduction))
            end = std::max(end, (ceilShift(ceilDiv(start, d), reduction) << reduction) * d + 1);
    }
    return std::min(end, imageEnd);
}

// Whether pixels of a tile may take samples of another tile on one axis: some component is
// sub-sampled by a step whose multiples (at the reduction) the tile edges are not, or the first
// tile, where the image starts between samples, holds none of them.
bool tilesShareSamples(std::uint32_t tileOrigin, std::uint32_t tileSize, std::uint32_t tiles, std::uint32_t imageStart,
                       std::vector<Jpeg2000::ComponentForm> const& forms, Step step, int reduction)
{
    for (Jpeg2000::ComponentForm const& form : forms) {
        std::uint64_t const unit = std::uint64_t(form.*step) << reduction;
        if (tiles > 1 && form.*step > 1 &&
            (tileOrigin % unit != 0 || tileSize % unit != 0 ||
             !holdsSample(imageStart, std::uint64_t(tileOrigin) + tileSize, form.*step, reduction)))
            return true;
    }
    return false;
}

// The first index whose source is at least `value`.
int firstAtLeast(std::vector<std::int64_t> const& sources, std::int64_t value)
{
    return static_cast<int>(std::lower_bound(sources.begin(), sources.end(), value) - sources.begin());
}

// One component of a decoded area, read as 8-bit samples.
struct Plane {
    OPJ_INT32 const* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t originX = 0;   // reduced component coordinates of data[0]
    std::int64_t originY = 0;
    std::int64_t dx = 1;
    std::int64_t dy = 1;
    std::int64_t offset = 0;    // brings signed samples to 0 .. max
    std::int64_t max = 255;
    int shift = 0;
    bool stretch = false;       // fewer than 8 bits: scaled up to 0 .. 255
    std::vector<std::int64_t> columns;

    bool plain8() const { return dx == 1 && dy == 1 && offset == 0 && max == 255; }

    std::int64_t column(std::int64_t x) const { return std::min(std::max(x / dx - originX, std::int64_t(0)), width - 1); }
    std::int64_t row(std::int64_t y) const { return std::min(std::max(y / dy - originY, std::int64_t(0)), height - 1); }

    std::int64_t unsignedSample(OPJ_INT32 v) const { return std::min(std::max(std::int64_t(v) + offset, std::int64_t(0)), max); }

    unsigned char to8(std::int64_t u) const
    {
        return static_cast<unsigned char>(stretch ? (u * 255 + max / 2) / max : u >> shift);
    }
};

bool describePlane(opj_image_comp_t const& component, std::uint32_t areaX0, std::uint32_t areaY0, int reduction,
                   Plane& plane)
{
    if (component.data == nullptr || component.w == 0 || component.h == 0 || component.dx == 0 || component.dy == 0 ||
        component.prec < 1 || component.prec > 31)
        return false;
    plane.data = component.data;
    plane.width = component.w;
    plane.height = component.h;
    plane.dx = component.dx;
    plane.dy = component.dy;
    plane.originX = static_cast<std::int64_t>(ceilShift(ceilDiv(areaX0, component.dx), reduction));
    plane.originY = static_cast<std::int64_t>(ceilShift(ceilDiv(areaY0, component.dy), reduction));
    int const precision = static_cast<int>(component.prec);
    plane.max = (std::int64_t(1) << precision) - 1;
    plane.offset = component.sgnd ? (std::int64_t(1) << (precision - 1)) : 0;
    plane.stretch = precision < 8;
    plane.shift = precision > 8 ? precision - 8 : 0;
    return true;
}

inline unsigned char clamp8(OPJ_INT32 v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

} // namespace

Jpeg2000RowIteratorUC::Jpeg2000RowIteratorUC(std::shared_ptr<Jpeg2000::InputFile const> input,
                                             Jpeg2000::Layout const& layout, int bitsUsedPerPixel)
    : ViewRowIterator(layout.height(), layout.width(), bitsUsedPerPixel), mInput(std::move(input)), mLayout(layout),
      mBands(bitsUsedPerPixel == 8 ? 1 : 3), mReusedDecoder(), mReading(false),
      mStrategy(kFreshAreas), mReduction(0), mX0(0),
      mX1(0), mY0(0), mY1(0), mBandRows(1), mBandColumns(1), mStrip(), mStripFirst(0), mStripEnd(0)
{
}

Jpeg2000RowIteratorUC::~Jpeg2000RowIteratorUC() = default;

void Jpeg2000RowIteratorUC::beginReadingRows()
{
    mCurrentRow = mRegion.firstRow();
    mReading = false;
    mReusedDecoder.reset();
    mStrip.clear();
    mStrip.shrink_to_fit();
    mStripFirst = mStripEnd = 0;
    planStrips();
    mReading = true;
}

void Jpeg2000RowIteratorUC::planStrips()
{
    int const outWidth = numColumns();
    int const outHeight = numRows();
    mX0 = mLayout.x0 + static_cast<std::uint32_t>(mRegion.firstColumn());
    mX1 = mX0 + static_cast<std::uint32_t>(mRegion.numColumns());
    mY0 = mLayout.y0 + static_cast<std::uint32_t>(mRegion.firstRow());
    mY1 = mY0 + static_cast<std::uint32_t>(mRegion.numRows());

    // The largest reduction that suits both axes: none unless both are asked fewer pixels than
    // the window holds.
    mReduction = 0;
    while (mReduction < mLayout.maxReduction && reductionFits(mX0, mX1, outWidth, mReduction + 1) &&
           reductionFits(mY0, mY1, outHeight, mReduction + 1))
        ++mReduction;

    auto sources = [](std::vector<std::int64_t>& into, std::uint64_t first, std::uint64_t end, int out) {
        std::int64_t const start = static_cast<std::int64_t>(first);
        int const in = static_cast<int>(end - first);
        into.resize(static_cast<std::size_t>(std::max(out, 0)));
        for (int i = 0; i < out; ++i)
            into[static_cast<std::size_t>(i)] = start + nearestSource(i, in, out);
    };
    sources(mColumnSource, ceilShift(mX0, mReduction), ceilShift(mX1, mReduction), outWidth);
    sources(mRowSource, ceilShift(mY0, mReduction), ceilShift(mY1, mReduction), outHeight);

    std::uint64_t const scale = std::uint64_t(1) << mReduction;
    std::uint64_t const components = decodedComponents(mLayout);
    std::uint64_t const tileSamples = ceilDiv(mLayout.tileWidth, scale) * ceilDiv(mLayout.tileHeight, scale) * components;
    // A window holding less than half of the tiles it meets (a pixel, a thin strip) decodes only
    // the code-blocks it needs by area, rather than whole tiles.
    bool const smallInItsTiles =
        mX0 < mX1 && mY0 < mY1 &&
        2 * std::uint64_t(mX1 - mX0) * (mY1 - mY0) <
            tileSpan(mX0, mX1, mLayout.tileX0, mLayout.tileWidth, mLayout.x0, mLayout.x1) *
                tileSpan(mY0, mY1, mLayout.tileY0, mLayout.tileHeight, mLayout.y0, mLayout.y1);
    // A tile decoded whole holds none of the samples before it that its first pixels may take.
    bool const tilesShare =
        tilesShareSamples(mLayout.tileX0, mLayout.tileWidth, mLayout.tilesAcross, mLayout.x0, mLayout.forms,
                          &Jpeg2000::ComponentForm::dx, mReduction) ||
        tilesShareSamples(mLayout.tileY0, mLayout.tileHeight, mLayout.tilesDown, mLayout.y0, mLayout.forms,
                          &Jpeg2000::ComponentForm::dy, mReduction);
    if (!mLayout.channelBoxes && mLayout.tiles() == 1)
        mStrategy = kAreasOfOneTile;
    else if (!mLayout.channelBoxes && tileSamples <= kTileSamples && !smallInItsTiles && !tilesShare)
        mStrategy = kWholeTiles;
    else
        mStrategy = kFreshAreas;
    if (mStrategy == kWholeTiles) {
        mBandRows = mLayout.tileHeight;
        mBandColumns = mLayout.tileWidth;
    } else {
        planAreaBands();
    }
}

// Bands of rows (and, for very wide tiles, of columns) within a tile row, each decode kept below
// kDecodeSamples and each strip below kStripBytes. A decode reaches back (or, from the image's
// start, on) to the samples its first pixels take: up to the largest sub-sampling step more
// columns and rows.
void Jpeg2000RowIteratorUC::planAreaBands()
{
    int const outWidth = numColumns();
    std::uint64_t const scale = std::uint64_t(1) << mReduction;
    std::uint64_t const components = decodedComponents(mLayout);
    std::uint64_t const reachRows = largestStep(mLayout.forms, &Jpeg2000::ComponentForm::dy);
    std::uint64_t const decodedWidth = ceilDiv(std::min<std::uint64_t>(mLayout.tileWidth, mX1 - mX0), scale) +
                                       largestStep(mLayout.forms, &Jpeg2000::ComponentForm::dx);
    std::uint64_t const rowsByDecode = kDecodeSamples / (decodedWidth * components);
    std::uint64_t const rowsByStrip = kStripBytes / (std::uint64_t(std::max(outWidth, 1)) * std::uint64_t(mBands));
    std::uint64_t const ownRows = rowsByDecode > reachRows ? rowsByDecode - reachRows + 1 : 1;
    std::uint64_t const reducedRows = std::max<std::uint64_t>(1, std::min(ownRows, rowsByStrip));
    mBandRows = std::min<std::uint64_t>(mLayout.tileHeight, reducedRows * scale);
    mBandColumns = mLayout.tileWidth;
    if (decodedWidth * components * reachRows > kDecodeSamples)
        mBandColumns = std::max<std::uint64_t>(scale, kDecodeSamples / (components * reachRows) * scale);
}

unsigned char const* Jpeg2000RowIteratorUC::currentPixels(char const* operation)
{
    int const row = mCurrentRow - mRegion.firstRow();
    if (!mReading || row < 0 || row >= numRows() || numColumns() == 0)
        InternalFormats::throwCorruptFile(operation);
    if (row < mStripFirst || row >= mStripEnd)
        loadStripOf(row);
    std::size_t const rowBytes = static_cast<std::size_t>(numColumns()) * static_cast<std::size_t>(mBands);
    return mStrip.data() + static_cast<std::size_t>(row - mStripFirst) * rowBytes;
}

// The decoder reads the file many times for a strip, all after the check before it: a rewrite in
// place meanwhile shows only in the check after it. Checking per strip, not per read, keeps the
// cost at two fstat calls a strip.
void Jpeg2000RowIteratorUC::loadStripOf(int outputRow)
{
    // Cut short or written over since the frame read it, the file's bytes no longer follow its
    // layout: no strip is decoded from it, and none decoded from it is delivered.
    mInput->requireAsOpened();
    try {
        if (!loadStrip(outputRow)) {
            // OpenJPEG follows tile-parts of several tiles interleaved for the first whole tile a
            // decoder is asked for, but may refuse the next (as when the tile-parts do not give
            // their count). An area decode on a fresh decoder reads every tile-part it needs, so
            // the rest of the read goes by areas; the refused decoder is not asked again. A tile
            // that is broken fails there too.
            mReusedDecoder.reset();
            mStrategy = kFreshAreas;
            planAreaBands();
            loadStrip(outputRow);
        }
    } catch (Vell::FormatCodecException* failure) {
        // A strip of a changed file failed because of the change: that is what the caller hears.
        if (mInput->isAsOpened())
            throw;
        delete failure;
        mInput->throwChanged();
    }
    if (!mInput->isAsOpened()) {
        mStripFirst = mStripEnd = 0;
        mInput->throwChanged();
    }
}

bool Jpeg2000RowIteratorUC::loadStrip(int outputRow)
{
    std::uint64_t const referenceRow = std::uint64_t(mRowSource[static_cast<std::size_t>(outputRow)]) << mReduction;
    if (referenceRow < mLayout.tileY0 || referenceRow >= mY1)
        InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: row outside the image");
    std::uint64_t const tileRow = (referenceRow - mLayout.tileY0) / mLayout.tileHeight;
    std::uint64_t const tileTop = mLayout.tileY0 + tileRow * mLayout.tileHeight;
    std::uint64_t const stripTop = std::max<std::uint64_t>(tileTop, mY0);
    std::uint64_t const stripBottom = std::min<std::uint64_t>(tileTop + mLayout.tileHeight, mY1);
    std::uint64_t const bandTop = stripTop + (referenceRow - stripTop) / mBandRows * mBandRows;
    std::uint64_t const bandBottom = std::min(bandTop + mBandRows, stripBottom);

    int const firstRow = firstAtLeast(mRowSource, static_cast<std::int64_t>(ceilShift(bandTop, mReduction)));
    int const endRow = firstAtLeast(mRowSource, static_cast<std::int64_t>(ceilShift(bandBottom, mReduction)));
    std::size_t const rowBytes = static_cast<std::size_t>(numColumns()) * static_cast<std::size_t>(mBands);
    mStripFirst = mStripEnd = 0;
    mStrip.resize(static_cast<std::size_t>(endRow - firstRow) * rowBytes);

    std::uint64_t const firstTile = (mX0 - mLayout.tileX0) / mLayout.tileWidth;
    std::uint64_t const lastTile = (mX1 - 1 - mLayout.tileX0) / mLayout.tileWidth;
    for (std::uint64_t tile = firstTile; tile <= lastTile; ++tile) {
        std::uint64_t const tileLeft = mLayout.tileX0 + tile * mLayout.tileWidth;
        std::uint64_t const left = std::max<std::uint64_t>(tileLeft, mX0);
        std::uint64_t const right = std::min<std::uint64_t>(tileLeft + mLayout.tileWidth, mX1);
        for (std::uint64_t x = left; x < right; x += mBandColumns) {
            std::uint64_t const end = std::min(x + mBandColumns, right);
            int const firstColumn = firstAtLeast(mColumnSource, static_cast<std::int64_t>(ceilShift(x, mReduction)));
            int const endColumn = firstAtLeast(mColumnSource, static_cast<std::int64_t>(ceilShift(end, mReduction)));
            if (firstColumn < endColumn &&
                !decodeInto(tileRow * mLayout.tilesAcross + tile, static_cast<std::uint32_t>(x),
                            static_cast<std::uint32_t>(bandTop), static_cast<std::uint32_t>(end),
                            static_cast<std::uint32_t>(bandBottom), firstRow, endRow, firstColumn, endColumn))
                return false;
        }
    }
    mStripFirst = firstRow;
    mStripEnd = endRow;
    return true;
}

Jpeg2000::Decoder& Jpeg2000RowIteratorUC::decoder(std::unique_ptr<Jpeg2000::Decoder>& fresh,
                                                  std::uint64_t areaSamples)
{
    if (mReusedDecoder)
        return *mReusedDecoder;
    // Worker threads start with each decoder: worth it for a large window, not for a tile of a
    // delay-loaded image, a few rows or a pixel.
    constexpr std::uint64_t kParallelSamples = std::uint64_t(1) << 20;
    std::uint64_t const decoded = mStrategy == kFreshAreas ? areaSamples : std::uint64_t(mX1 - mX0) * (mY1 - mY0);
    bool const parallel = decoded >= kParallelSamples;
    fresh.reset(new Jpeg2000::Decoder(*mInput, mLayout.kind));
    if (!fresh->readHeader(parallel ? Jpeg2000::Decoder::kParallel : Jpeg2000::Decoder::kOneThread) ||
        !fresh->setReduction(mReduction))
        InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: the file does not decode");
    // The strips are planned, and their samples placed, by the layout the frame read.
    if (!Jpeg2000::headerGives(*fresh, mLayout))
        InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: the file has another layout");
    if (mStrategy == kFreshAreas)
        return *fresh;
    mReusedDecoder = std::move(fresh);
    return *mReusedDecoder;
}

bool Jpeg2000RowIteratorUC::decodeInto(std::uint64_t tile, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                       std::uint32_t y1, int firstRow, int endRow, int firstColumn, int endColumn)
{
    std::unique_ptr<Jpeg2000::Decoder> fresh;
    Jpeg2000::Decoder& source = decoder(fresh, std::uint64_t(x1 - x0) * (y1 - y0));
    if (mStrategy == kWholeTiles) {
        // The decoded tile starts where the tile meets the image, wherever the window starts.
        std::uint64_t const column = tile % mLayout.tilesAcross;
        std::uint64_t const row = tile / mLayout.tilesAcross;
        x0 = static_cast<std::uint32_t>(std::max<std::uint64_t>(mLayout.tileX0 + column * mLayout.tileWidth, mLayout.x0));
        y0 = static_cast<std::uint32_t>(std::max<std::uint64_t>(mLayout.tileY0 + row * mLayout.tileHeight, mLayout.y0));
        if (!source.decodeTile(static_cast<std::uint32_t>(tile)))
            return false;
    } else {
        x0 = static_cast<std::uint32_t>(areaStartFor(x0, mColumnSource[static_cast<std::size_t>(firstColumn)],
                                                     mLayout.forms, &Jpeg2000::ComponentForm::dx, mReduction, mLayout.x0));
        y0 = static_cast<std::uint32_t>(areaStartFor(y0, mRowSource[static_cast<std::size_t>(firstRow)], mLayout.forms,
                                                     &Jpeg2000::ComponentForm::dy, mReduction, mLayout.y0));
        x1 = static_cast<std::uint32_t>(
            areaEndFor(x0, x1, mLayout.forms, &Jpeg2000::ComponentForm::dx, mReduction, mLayout.x1));
        y1 = static_cast<std::uint32_t>(
            areaEndFor(y0, y1, mLayout.forms, &Jpeg2000::ComponentForm::dy, mReduction, mLayout.y1));
        if (!source.decodeArea(x0, y0, x1, y1))
            InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: a strip does not decode");
    }
    convert(*source.image(), x0, y0, firstRow, endRow, firstColumn, endColumn);
    return true;
}

void Jpeg2000RowIteratorUC::convert(opj_image const& image, std::uint32_t areaX0, std::uint32_t areaY0, int firstRow,
                                    int endRow, int firstColumn, int endColumn)
{
    if (image.numcomps < static_cast<OPJ_UINT32>(mBands))
        InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: components missing");
    Plane planes[3];
    for (int c = 0; c < mBands; ++c) {
        if (!describePlane(image.comps[c], areaX0, areaY0, mReduction, planes[c]))
            InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: unsupported component");
    }
    bool const sycc = mBands == 3 && image.color_space == OPJ_CLRSPC_SYCC;
    std::int64_t const columnsIn = static_cast<std::int64_t>(ceilShift(mX1, mReduction) - ceilShift(mX0, mReduction));
    bool const columnsAsIs = columnsIn == numColumns();
    bool plain = !sycc && columnsAsIs;
    for (int c = 0; c < mBands; ++c)
        plain = plain && planes[c].plain8();

    std::size_t const rowBytes = static_cast<std::size_t>(numColumns()) * static_cast<std::size_t>(mBands);
    int const count = endColumn - firstColumn;
    // Plain rows are copied as runs: each plane must hold the run the plan placed.
    std::int64_t const start = plain ? planes[0].column(mColumnSource[static_cast<std::size_t>(firstColumn)]) : 0;
    for (int c = 0; c < mBands && plain; ++c) {
        if (start + count > planes[c].width)
            InternalFormats::throwCorruptFile("Jpeg2000RowIteratorUC: decoded area smaller than planned");
    }
    for (int c = 0; c < mBands && !plain; ++c) {
        planes[c].columns.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            planes[c].columns[static_cast<std::size_t>(i)] =
                planes[c].column(mColumnSource[static_cast<std::size_t>(firstColumn + i)]);
    }

    for (int row = firstRow; row < endRow; ++row) {
        std::int64_t const y = mRowSource[static_cast<std::size_t>(row)];
        unsigned char* out = mStrip.data() + static_cast<std::size_t>(row - firstRow) * rowBytes +
                             static_cast<std::size_t>(firstColumn) * static_cast<std::size_t>(mBands);
        OPJ_INT32 const* lines[3];
        for (int c = 0; c < mBands; ++c)
            lines[c] = planes[c].data + planes[c].row(y) * planes[c].width;
        if (plain) {
            if (mBands == 1) {
                OPJ_INT32 const* gray = lines[0] + start;
                for (int i = 0; i < count; ++i)
                    out[i] = clamp8(gray[i]);
            } else {
                OPJ_INT32 const* red = lines[0] + start;
                OPJ_INT32 const* green = lines[1] + start;
                OPJ_INT32 const* blue = lines[2] + start;
                for (int i = 0; i < count; ++i) {
                    out[3 * i] = clamp8(red[i]);
                    out[3 * i + 1] = clamp8(green[i]);
                    out[3 * i + 2] = clamp8(blue[i]);
                }
            }
        } else if (sycc) {
            std::int64_t const half = (planes[0].max + 1) / 2;
            double const top = static_cast<double>(planes[0].max);
            for (int i = 0; i < count; ++i) {
                std::size_t const at = static_cast<std::size_t>(i);
                double const luma = static_cast<double>(planes[0].unsignedSample(lines[0][planes[0].columns[at]]));
                double const cb = static_cast<double>(planes[1].unsignedSample(lines[1][planes[1].columns[at]]) - half);
                double const cr = static_cast<double>(planes[2].unsignedSample(lines[2][planes[2].columns[at]]) - half);
                double const rgb[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb};
                for (int c = 0; c < 3; ++c)
                    out[3 * i + c] = planes[0].to8(static_cast<std::int64_t>(std::lround(std::min(std::max(rgb[c], 0.0), top))));
            }
        } else {
            for (int i = 0; i < count; ++i) {
                std::size_t const at = static_cast<std::size_t>(i);
                for (int c = 0; c < mBands; ++c)
                    out[mBands * i + c] = planes[c].to8(planes[c].unsignedSample(lines[c][planes[c].columns[at]]));
            }
        }
    }
}

Jpeg2000RowIteratorUC_8_8::Jpeg2000RowIteratorUC_8_8(std::shared_ptr<Jpeg2000::InputFile const> input,
                                                     Jpeg2000::Layout const& layout)
    : Jpeg2000RowIteratorUC(std::move(input), layout, 8)
{
}

void Jpeg2000RowIteratorUC_8_8::getRow(Vell::DataBuffer* row)
{
    checkRowBuffer(row, "Jpeg2000RowIteratorUC_8_8::getRow");
    unsigned char const* pixels = currentPixels("Jpeg2000RowIteratorUC_8_8::getRow");
    std::memcpy(row->dataPtr(), pixels, static_cast<std::size_t>(numColumns()));
    padRow(row);
}

Jpeg2000RowIteratorUC_24_32::Jpeg2000RowIteratorUC_24_32(std::shared_ptr<Jpeg2000::InputFile const> input,
                                                         Jpeg2000::Layout const& layout)
    : Jpeg2000RowIteratorUC(std::move(input), layout, 24)
{
}

void Jpeg2000RowIteratorUC_24_32::getRow(Vell::DataBuffer* row)
{
    checkRowBuffer(row, "Jpeg2000RowIteratorUC_24_32::getRow");
    unsigned char const* pixels = currentPixels("Jpeg2000RowIteratorUC_24_32::getRow");
    unsigned char* out = row->dataPtr();
    int const columns = numColumns();
    for (int i = 0; i < columns; ++i) {
        out[4 * i] = pixels[3 * i];
        out[4 * i + 1] = pixels[3 * i + 1];
        out[4 * i + 2] = pixels[3 * i + 2];
        out[4 * i + 3] = 255;
    }
    padRow(row);
}
