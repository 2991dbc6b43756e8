// Mixes the rows of two inputs with a fixed 8-bit weight: a weighted by w, b by 255 - w.
#include "VellFilters/BlendedCombine.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/DataModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"

#include <algorithm>
#include <memory>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

// The model a must be connected with to match b, or null to take a as it is; `known` is false
// for a pair that cannot be blended.
std::unique_ptr<Vell::DataModel> wantedForA(DMA::DataModelType a, DMA::DataModelType b, bool& known)
{
    // A null result with `known` true means that a is connected without conversion, so callers
    // must test `known` before reading null that way.
    known = true;
    bool const bColour = b == DMA::kRgbModel || b == DMA::kRgbPaletteModel;
    switch (a) {
    case DMA::kBitonalModel:
        if (bColour)
            return std::make_unique<Vell::RgbModel>();
        // A bitonal b passes here but is not converted itself; the layout test at the end of the
        // constructor still decides whether the pair is valid.
        if (b == DMA::kRgbGrayModel || b == DMA::kBitonalModel)
            return std::make_unique<Vell::RgbGrayModel>();
        known = false;
        return nullptr;
    case DMA::kRgbGrayModel:
        return bColour ? std::make_unique<Vell::RgbModel>() : nullptr;
    // Palette entries are indices, and mixing indices gives no meaningful colour, so a is expanded
    // even when b is gray; the layout test then rejects a b that is not 32-bit.
    case DMA::kRgbPaletteModel:
        return std::make_unique<Vell::RgbModel>();
    default:
        return nullptr;
    }
}

// Fills the product of every sample with f / 255, so that mixing needs two lookups and an
// addition. The two products are rounded separately: for weight 51, samples 3 and 1 give 0.6 and
// 0.8, each rounded to 1, so the mix is 2 although the exact sum is 1.4.
void scaleTable(int f, std::uint8_t* table)
{
    for (int v = 0; v < 256; ++v)
        table[v] = saturatedRint(v / 255.0 * (f / 255.0) * 255.0);
}

} // namespace

BlendedCombine::BlendedCombine(Vell::RowProviderInterface* a, Vell::RowProviderInterface* b, unsigned char weight)
    : mScaleA{}, mScaleB{}, mRowA(), mRowB(), mWidth(0), mHeight(0), mRowsRemaining(0), mGray(false), mValid(false)
{
    scaleTable(weight, mScaleA);
    scaleTable(255 - weight, mScaleB);
    // The models are dereferenced below to choose a conversion, so this test has to come first.
    if (a == nullptr || b == nullptr || a->dataModel() == nullptr || b->dataModel() == nullptr) {
        // Both are owned whatever happens.
        connectInput(a);
        connectInput(b);
        return;
    }
    bool known = false;
    std::unique_ptr<Vell::DataModel> wanted =
        wantedForA(a->dataModel()->dataModelType(), b->dataModel()->dataModelType(), known);
    bool const converted = known && (wanted == nullptr ? connectInput(a) : connectInput(a, *wanted));
    // A pair that can't be blended, or a failed conversion, still gets a plain connection, so that
    // a has an owner. The filter stays invalid because `converted` remains false.
    if (!converted)
        connectInput(a);
    connectInput(b);

    Vell::Size const sizeA = a->size();
    Vell::Size const sizeB = b->size();
    mWidth = std::max(std::min(sizeA.width, sizeB.width), 0);
    mHeight = std::min(sizeA.height, sizeB.height);
    // The model is read after connecting, so that the output and the layout test below go by a's
    // form after any conversion.
    Vell::DataModel const& model = *a->dataModel();
    init(Vell::Size(mWidth, mHeight), model);
    mRowA.setSize(inputRowBytes(*a));
    mRowB.setSize(inputRowBytes(*b));
    mRowsRemaining = mHeight;

    mGray = model.dataModelType() == DMA::kRgbGrayModel;
    DMA::BitsPerPixel const layout = mGray ? DMA::kBits8 : DMA::kBits32;
    // getNextRow reads one byte per sample for gray and four per pixel otherwise, from both rows
    // alike. This test is what makes those two loops fit the data.
    mValid = converted && model.bitsPerPixel() == layout && b->dataModel()->bitsPerPixel() == layout;
}

BlendedCombine::~BlendedCombine() = default;

void BlendedCombine::getNextRow(Vell::DataBuffer& row)
{
    if (!mValid || mRowsRemaining <= 0)
        return;
    checkRowBuffer(row, bytesPerRow());
    input(0)->getNextRow(mRowA);
    input(1)->getNextRow(mRowB);
    unsigned char const* a = mRowA.dataPtr();
    unsigned char const* b = mRowB.dataPtr();
    unsigned char* out = row.dataPtr();
    auto const mix = [this](unsigned x, unsigned y) {
        unsigned const sum = mScaleA[x] + mScaleB[y];
        return static_cast<unsigned char>(sum < 255u ? sum : 255u);
    };
    if (mGray) {
        // Only the mWidth samples of the row are written; padding bytes after them keep what the
        // caller's buffer held.
        for (int x = 0; x < mWidth; ++x)
            out[x] = mix(a[x], b[x]);
    } else {
        // The index is a size_t because four times a large width could exceed the int range.
        for (std::size_t i = 0; i < 4 * static_cast<std::size_t>(mWidth); i += 4) {
            out[i] = mix(a[i], b[i]);
            out[i + 1] = mix(a[i + 1], b[i + 1]);
            out[i + 2] = mix(a[i + 2], b[i + 2]);
            out[i + 3] = a[i + 3];
        }
    }
    --mRowsRemaining;
}

int BlendedCombine::rowsRemaining() { return mRowsRemaining; }

bool BlendedCombine::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace VellFilters
