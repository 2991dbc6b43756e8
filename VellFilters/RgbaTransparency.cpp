// Sets the alpha of RGBA rows from a list of key colours: keyed pixels transparent, others opaque.
#include "VellFilters/RgbaTransparency.h"

#include "VellFilters/FilterSupport.h"

#include "Vell/ColorMath.h"
#include "Vell/RgbModel.h"

#include <algorithm>

namespace VellFilters {

RgbaTransparency::RgbaTransparency(Vell::RowProviderInterface* input, int count, Vell::RgbColor* keys)
    : mHeight(0), mWidth(0), mDelivered(0), mNumKeys(std::max(count, 0)), mKeys(), mValid(false)
{
    bool const keysUsable = keys != nullptr || mNumKeys == 0;
    if (keysUsable && mNumKeys > 0) {
        mKeys.reset(new Vell::RgbColor[static_cast<std::size_t>(mNumKeys)]);
        for (int i = 0; i < mNumKeys; ++i) {
            mKeys[static_cast<std::size_t>(i)] = keys[i];
            mKeys[static_cast<std::size_t>(i)].setAlpha(0);
        }
    }
    if (input == nullptr || input->dataModel() == nullptr)
        return;
    Vell::Size const size = input->size();
    Vell::RgbModel const rgba(32);
    bool const connected = connectInput(input, rgba);
    init(size, rgba);
    mWidth = std::max(size.width, 0);
    mHeight = size.height;
    mValid = connected && keysUsable;
}

RgbaTransparency::~RgbaTransparency() = default;

void RgbaTransparency::getNextRow(Vell::DataBuffer& row)
{
    if (!mValid || mDelivered >= mHeight)
        return;
    pullRowInto(*input(0), row, bytesPerRow());
    unsigned char* pixels = row.dataPtr();
    Vell::RgbColor const* keys = mKeys.get();
    for (int x = 0; x < mWidth; ++x) {
        unsigned char* p = pixels + 4 * static_cast<std::size_t>(x);
        std::uint32_t const colour = Vell::ColorMath::load32(p) & 0x00ffffffu;
        bool keyed = false;
        for (int k = 0; k < mNumKeys && !keyed; ++k)
            keyed = keys[k].word() == colour;
        p[3] = keyed ? 0 : 255;
    }
    ++mDelivered;
}

int RgbaTransparency::rowsRemaining() { return mHeight - mDelivered; }

bool RgbaTransparency::isValid() const { return mValid && Vell::ImageFilter::isValid(); }

} // namespace VellFilters
