// The base of the image stages that produce pixels from data.
#include "mrsid/lti_imageReader.h"

#include "mrsid/lti_navigator.h"

#include <climits>
#include <cmath>

namespace DororoDire {

namespace {

// trunc(v) as an unsigned 64-bit count: 0 for no area or not a number, saturated above.
unsigned long long wholeCount(double v)
{
    double const whole = std::trunc(v);
    if (!(whole > 0.0))
        return 0;
    if (whole >= 18446744073709551616.0)
        return ULLONG_MAX;
    return static_cast<unsigned long long>(whole);
}

} // namespace

LTIImageReader::LTIImageReader()
    : mStripHeight(16)
{
}

LTIImageReader::~LTIImageReader() = default;

unsigned int LTIImageReader::getStripHeight() const
{
    return mStripHeight;
}

LT_STATUS LTIImageReader::setStripHeight(unsigned int stripHeight)
{
    mStripHeight = stripHeight;
    return LT_STS_Success;
}

unsigned long long LTIImageReader::getEncodingCost(LTIScene const& scene) const
{
    unsigned long long pixels = 0;
    unsigned long long bytes = 0;
    if (__builtin_mul_overflow(wholeCount(scene.getWidth()), wholeCount(scene.getHeight()), &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<unsigned long long>(getPixelProps().getNumBytes()), &bytes))
        return ULLONG_MAX / 1024;
    return bytes / 1024;
}

bool LTIImageReader::getReaderScene(LTIScene const& scene, LTIScene& readerScene) const
{
    LTINavigator navigator(*this, scene);
    bool const clipped = navigator.clipToImage();
    readerScene = navigator.getScene();
    return clipped;
}

LTIImageReader* LTIImageReader::duplicate()
{
    return nullptr;
}

} // namespace DororoDire
