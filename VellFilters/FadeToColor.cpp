// Blends every colour of an image toward one target colour by a percentage.
#include "VellFilters/FadeToColor.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/RgbGrayModel.h"
#include "Vell/RgbPaletteModel.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace VellFilters {

using DMA = Vell::DataModelAttributes;

namespace {

// Blends colours toward a target, where 0 percent leaves them alone and 100 gives the target. The
// constructor works out one 256-entry table per channel and, where it can, puts the result in the
// output model: gray input gets a palette of 256 faded levels, and palette input keeps its indices
// under faded entries. getNextRow then has to map the pixels of RGB rows alone. Input of another
// kind leaves the filter invalid, and fadeColor applies the same arithmetic to a single colour
// without tables.
std::uint8_t fadeChannel(unsigned channel, double percent, double towardProduct)
{
    // Channel 200 faded 25 percent toward 40 arrives with a product of 1000 and gives (75 * 200 +
    // 1000) / 100 = 160.
    return saturatedRint(((100.0 - percent) * channel + towardProduct) / 100.0);
}

void fadeTables(double percent, Vell::RgbColor const& target, std::uint8_t (&tables)[3][256])
{
    for (int k = 0; k < 3; ++k) {
        double const product = percent * target.bytes()[k];
        for (unsigned c = 0; c < 256; ++c)
            tables[k][c] = fadeChannel(c, percent, product);
    }
}

} // namespace

FadeToColor::FadeToColor(Vell::RowProviderInterface* input, double percent, Vell::RgbColor const& target)
    : mValid(false), mInput(nullptr), mInputType(-1), mWidth(0), mRowsRemaining(0), mFaded{}
{
    fadeTables(percent, target, mFaded);
    if (!connectInput(input) || input->dataModel() == nullptr)
        return;
    mInput = input;
    Vell::DataModel const& model = *input->dataModel();
    Vell::Size const size = input->size();
    mInputType = rowKind(model);
    mWidth = std::max(size.width, 0);
    mRowsRemaining = size.height;

    if (mInputType == DMA::kRgbModel) {
        init(size);
    } else if (auto const* gray = mInputType == DMA::kRgbGrayModel ? dynamic_cast<Vell::RgbGrayModel const*>(&model)
                                                                   : nullptr) {
        Vell::RgbColor levels[256];
        // A gray level can fade to three different channel values, which a gray model could not
        // express. Entry v holds the faded colour of level v with its old alpha, so the gray bytes
        // serve as indices unchanged.
        for (int v = 0; v < 256; ++v)
            levels[v] = Vell::RgbColor(mFaded[0][v], mFaded[1][v], mFaded[2][v], gray->alpha(v));
        init(size, Vell::RgbPaletteModel(256, levels));
    } else if (auto const* palette = mInputType == DMA::kRgbPaletteModel
                                            ? dynamic_cast<Vell::RgbPaletteModel const*>(&model)
                                            : nullptr) {
        // The input's model still describes the input and is const here, so the entries are
        // changed in a clone.
        std::unique_ptr<Vell::DataModel> output(palette->clone());
        auto& faded = static_cast<Vell::RgbPaletteModel&>(*output);
        int const count = faded.numEntries();
        std::vector<Vell::RgbColor> colours(static_cast<std::size_t>(count));
        faded.getEntries(0, count, colours.data());
        // Treats the colour array as a row of pixels, so RgbColor must have the byte layout of an
        // RGB row for the same routine to serve here and in getNextRow.
        mapColours(reinterpret_cast<unsigned char*>(colours.data()), count, mFaded[0], mFaded[1], mFaded[2]);
        faded.setEntries(0, count, colours.data());
        init(size, faded);
    } else {
        // The count was taken from the input's size before its kind was known; zero tells callers
        // that no rows will come.
        mRowsRemaining = 0;
        return;
    }
    mValid = true;
}

FadeToColor::~FadeToColor() = default;

void FadeToColor::getNextRow(Vell::DataBuffer& row)
{
    if (!mValid || mRowsRemaining <= 0)
        return;
    pullRowInto(*mInput, row, bytesPerRow());
    // The row is mapped in place, after the pull has put the input's pixels into the caller's
    // buffer.
    if (mInputType == DMA::kRgbModel)
        mapColours(row.dataPtr(), mWidth, mFaded[0], mFaded[1], mFaded[2]);
    --mRowsRemaining;
}

int FadeToColor::rowsRemaining() { return mRowsRemaining; }

bool FadeToColor::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

void FadeToColor::fadeColor(Vell::RgbColor& colour, double percent, Vell::RgbColor const& target)
{
    for (int k = 0; k < 3; ++k)
        colour.bytes()[k] = fadeChannel(colour.bytes()[k], percent, percent * target.bytes()[k]);
}

} // namespace VellFilters
