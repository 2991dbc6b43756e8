// The acting side of a seed fill: a region test supplied by the caller and bases that copy, cut
// out or fill each run found.
#include "VellFilters/PixelSelectors.h"

#include <cstring>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

// The value bytes the context's pixel type uses decide; what lies beyond them does not.
bool samePixel(Vell::ImagePixel const& a, Vell::ImagePixel const& b)
{
    // The size comes from `a`, the pixel just read from a context. The type of `b` is not
    // compared, so a blank, hole or fill pixel must store its value in the layout of that
    // context's type to match.
    int bytes = Vell::ImagePixel::valueBytes(a.pixelType());
    // A type without a value size falls back to comparing the full value store.
    if (bytes <= 0)
        bytes = Vell::ImagePixel::kValueBytes;
    return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(bytes)) == 0;
}

} // namespace

PixelSelectorInterface::~PixelSelectorInterface() = default;

long long runBytes(DMA::PixelType type, long long n)
{
    switch (type) {
    case DMA::kPixel1:
    case DMA::kPixelBitonal:
        // Rounded up to whole bytes: 8 pixels take 1 byte, 9 take 2.
        return (n + 7) / 8;
    case DMA::kPixel8:
    case DMA::kPixelGray:
    case DMA::kPixelPaletteIndex:
        return n;
    case DMA::kPixel16:
        return 2 * n;
    case DMA::kPixel32:
    case DMA::kPixelRgba:
        return 4 * n;
    case DMA::kPixel64:
        return 8 * n;
    default:
        return 0;
    }
}

CopyPixelSelectorBase::CopyPixelSelectorBase(Vell::ImageContext* source, Vell::ImageContext* destination,
                                             Vell::ImagePixel blank)
    : mSource(source), mDestination(destination), mBlank(blank)
{
}

CopyPixelSelectorBase::~CopyPixelSelectorBase() = default;

// The destination is the record of progress: a pixel counts as done once putRow has changed it
// from the blank value. isSelected stays abstract here, so a derived class has to supply the
// region test and can use this answer in it.
bool CopyPixelSelectorBase::alreadySelected(int x, int y) { return !samePixel(mDestination->getPixel(x, y), mBlank); }

void CopyPixelSelectorBase::setSelected(int row, int x, int count)
{
    long long const bytes = runBytes(mSource->getPixelType(), count);
    if (count <= 0 || bytes <= 0)
        return;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes) + 8);
    mSource->getRow(row, x, count, buffer.data());
    mDestination->putRow(row, x, count, buffer.data());
}

void CopyPixelSelectorBase::flush()
{
    mSource->flush();
    mDestination->flush();
}

CutPixelSelectorBase::CutPixelSelectorBase(Vell::ImageContext* source, Vell::ImagePixel hole,
                                           Vell::ImageContext* destination)
    : mSource(source), mDestination(destination), mHole(hole), mBuffer(),
      mSourcePixelType(source != nullptr ? source->getPixelType() : DMA::kPixelUnused)
{
}

CutPixelSelectorBase::~CutPixelSelectorBase() = default;

bool CutPixelSelectorBase::alreadySelected(int x, int y) { return samePixel(mSource->getPixel(x, y), mHole); }

void CutPixelSelectorBase::setSelected(int row, int x, int count)
{
    if (count <= 0)
        return;
    long long const bytes = runBytes(mSourcePixelType, count);
    if (bytes > 0) {
        // Kept between runs; replaced only by a larger one.
        if (mBuffer.size() < static_cast<std::size_t>(bytes) + 8)
            mBuffer.assign(static_cast<std::size_t>(bytes) + 8, 0);
        mSource->getRow(row, x, count, mBuffer.data());
        mDestination->putRow(row, x, count, mBuffer.data());
    }
    // Has to follow the copy, since it overwrites the source pixels that getRow reads. It also
    // makes alreadySelected true for the run.
    mSource->setRow(row, x, count, mHole);
}

void CutPixelSelectorBase::flush()
{
    mSource->flush();
    mDestination->flush();
}

FillPixelSelectorBase::FillPixelSelectorBase(Vell::ImageContext* target, Vell::ImagePixel fill)
    : mTarget(target), mFill(fill)
{
}

FillPixelSelectorBase::~FillPixelSelectorBase() = default;

// Writing the run is what marks it: after setRow its pixels equal the fill, so no separate mask is
// kept.
bool FillPixelSelectorBase::alreadySelected(int x, int y) { return samePixel(mTarget->getPixel(x, y), mFill); }

void FillPixelSelectorBase::setSelected(int row, int x, int count)
{
    if (count > 0)
        mTarget->setRow(row, x, count, mFill);
}

void FillPixelSelectorBase::flush() { mTarget->flush(); }

} // namespace VellFilters
