// A MrSID image reader made of a formula, for tests of the read protocol and of the stages that
// stack on readers; it journals the decode calls and every breach of the protocol it sees.
#ifndef VELL_TESTS_SYNTHETICIMAGEREADER_H
#define VELL_TESTS_SYNTHETICIMAGEREADER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_geoImageReader.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/lti_types.h"
#include "mrsid/lti_utils.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace VellTest {

// Sample value of band b at full-resolution position (x, y); a pixel (c, r) of a scene at
// magnification m shows f(c / m, r / m, b).
using SampleFormula = std::function<double(double x, double y, unsigned short band)>;

// Distinct small values that fit every type: (3 floor(x) + 7 floor(y) + 50 b) mod 251.
inline double defaultFormula(double x, double y, unsigned short band)
{
    return std::fmod(3.0 * std::floor(x) + 7.0 * std::floor(y) + 50.0 * band, 251.0);
}

struct SyntheticImageDesc {
    unsigned int width = 64;
    unsigned int height = 40;
    DororoDire::LTIDataType dataType = DororoDire::LTIDataType::Uint8;
    DororoDire::LTIColorSpace colorSpace = DororoDire::LTIColorSpace::Gray;
    // 0: the colour space's samples per pixel.
    unsigned short bands = 0;
    double minMag = 1.0;
    double maxMag = 1.0;
    unsigned int stripHeight = 16;
    // Explicit georeference; the implicit one when not set.
    std::unique_ptr<DororoDire::LTIGeoCoord> geoCoord;
    std::unique_ptr<DororoDire::LTIPixel> background;
    std::unique_ptr<DororoDire::LTIPixel> noData;
    bool useWorldFile = false;
    long long physicalFileSize = 0;
    SampleFormula formula = defaultFormula;
};

// One decode call the reader saw: the scene, and for a strip the buffer window's place in its
// whole buffer and size.
struct DecodeCall {
    enum Kind { Begin, Strip, End } kind;
    DororoDire::LTIScene scene;
    unsigned int rowOffset = 0;
    unsigned int colOffset = 0;
    unsigned int cols = 0;
    unsigned int rows = 0;
};

// initialize() sets the description's properties. Strips are filled from the formula, or copied
// from full-resolution planes at magnification 1 when planes are given (setSourcePlanes).
class SyntheticImageReader : public DororoDire::LTIGeoImageReader {
public:
    explicit SyntheticImageReader(SyntheticImageDesc desc)
        : LTIGeoImageReader(desc.useWorldFile), mDesc(std::move(desc))
    {
    }

    DororoDire::LT_STATUS initialize() override
    {
        using namespace DororoDire;
        LT_STATUS status = LTIGeoImageReader::initialize();
        if (status != LT_STS_Success)
            return status;
        unsigned short const bands =
            mDesc.bands != 0 ? mDesc.bands : LTIUtils::getSamplesPerPixel(mDesc.colorSpace);
        status = setPixelProps(LTIPixel(mDesc.colorSpace, bands, mDesc.dataType));
        if (status == LT_STS_Success)
            status = setDimensions(mDesc.width, mDesc.height);
        if (status == LT_STS_Success && mDesc.geoCoord)
            status = setGeoCoord(*mDesc.geoCoord);
        if (status == LT_STS_Success)
            status = setBackgroundPixel(mDesc.background.get());
        if (status == LT_STS_Success)
            status = setNoDataPixel(mDesc.noData.get());
        if (status == LT_STS_Success)
            status = setMagnification(mDesc.minMag, mDesc.maxMag);
        if (status == LT_STS_Success)
            status = setStripHeight(mDesc.stripHeight);
        return status;
    }

    long long getPhysicalFileSize() const override { return mDesc.physicalFileSize; }

    // The setters of a reader's own initialisation, for tests that change a property later.
    using LTIImage::setAllProperties;
    using LTIImage::setBackgroundPixel;
    using LTIImage::setClassicalMetadata;
    using LTIImage::setDefaultGeoCoord;
    using LTIImage::setDimensions;
    using LTIImage::setDynamicRange;
    using LTIImage::setGeoCoord;
    using LTIImage::setMagnification;
    using LTIImage::setName;
    using LTIImage::setNoDataPixel;
    using LTIImage::setPixelLookupTable;
    using LTIImage::setPixelProps;
    using LTIImage::inferPrecisionFromMetadata;
    using LTIImage::inferPrecisionFromMetadata2;
    using LTIImage::updateDynamicRangeMetadata;

    // The value the reader writes for full-resolution position (x, y) of band b, as stored.
    double expected(double x, double y, unsigned short band) const
    {
        return stored(mDesc.dataType, mDesc.formula(x, y, band));
    }

    // Planes of width x height samples, one per band, copied at magnification 1.
    void setSourcePlanes(std::vector<void const*> planes) { mPlanes = std::move(planes); }

    // Failures to inject: decodeBegin, the strip of this index, decodeEnd (0: none).
    DororoDire::LT_STATUS failBegin = 0;
    int failStripIndex = -1;
    DororoDire::LT_STATUS failStrip = 0;
    DororoDire::LT_STATUS failEnd = 0;
    // Whether decode calls are journaled (a benchmark turns it off).
    bool journal = true;

    std::vector<DecodeCall> calls;
    std::vector<std::string> violations;
    int begun = 0;
    int ended = 0;
    int strips = 0;

protected:
    DororoDire::LT_STATUS decodeBegin(DororoDire::LTIScene const& scene) override
    {
        // A read whose readBegin failed after this call never ends; the next read begins anew.
        mInRead = true;
        mNextStripY = scene.getUpperLeftRow();
        mStripIndex = 0;
        ++begun;
        if (journal)
            calls.push_back({DecodeCall::Begin, scene});
        return failBegin;
    }

    DororoDire::LT_STATUS decodeStrip(DororoDire::LTISceneBuffer& buffer, DororoDire::LTIScene const& strip) override
    {
        using namespace DororoDire;
        int const index = mStripIndex++;
        ++strips;
        if (!mInRead)
            violations.push_back("decodeStrip outside a read");
        int const cols = strip.getNumCols();
        int const rows = strip.getNumRows();
        if (static_cast<long long>(buffer.getWindowNumCols()) != cols ||
            static_cast<long long>(buffer.getWindowNumRows()) != rows)
            violations.push_back("strip window of another size than the strip");
        if (strip.getUpperLeftRow() != mNextStripY)
            violations.push_back("strips not in order");
        mNextStripY = strip.getUpperLeftRow() + rows;
        if (getPixelProps().checkImpedance(buffer.getPixelProps()) != LT_STS_Success)
            violations.push_back("strip buffer of another pixel layout");
        if (journal)
            calls.push_back({DecodeCall::Strip, strip, buffer.getWindowRowOffset(), buffer.getWindowColOffset(),
                             buffer.getWindowNumCols(), buffer.getWindowNumRows()});
        if (index == failStripIndex)
            return failStrip;
        fill(buffer, strip);
        return LT_STS_Success;
    }

    DororoDire::LT_STATUS decodeEnd() override
    {
        if (!mInRead)
            violations.push_back("decodeEnd outside a read");
        ++ended;
        if (journal)
            calls.push_back({DecodeCall::End, DororoDire::LTIScene()});
        if (failEnd != 0)
            return failEnd;
        mInRead = false;
        return DororoDire::LT_STS_Success;
    }

private:
    // The formula's value as the data type holds it: integers truncated and saturated.
    static double stored(DororoDire::LTIDataType type, double v)
    {
        using DororoDire::LTIDataType;
        switch (type) {
        case LTIDataType::Uint8: return clampTrunc<std::uint8_t>(v);
        case LTIDataType::Sint8: return clampTrunc<std::int8_t>(v);
        case LTIDataType::Uint16: return clampTrunc<std::uint16_t>(v);
        case LTIDataType::Sint16: return clampTrunc<std::int16_t>(v);
        case LTIDataType::Uint32: return clampTrunc<std::uint32_t>(v);
        case LTIDataType::Sint32: return clampTrunc<std::int32_t>(v);
        case LTIDataType::Float32: return static_cast<float>(v);
        default: return v;
        }
    }

    template <typename T>
    static double clampTrunc(double v)
    {
        double const lo = static_cast<double>(std::numeric_limits<T>::min());
        double const hi = static_cast<double>(std::numeric_limits<T>::max());
        return std::isnan(v) ? 0.0 : std::trunc(v < lo ? lo : (v > hi ? hi : v));
    }

    template <typename T>
    static void put(unsigned char* at, double v)
    {
        T const value = static_cast<T>(v);
        std::memcpy(at, &value, sizeof value);
    }

    static void putStored(DororoDire::LTIDataType type, unsigned char* at, double v)
    {
        using DororoDire::LTIDataType;
        switch (type) {
        case LTIDataType::Uint8: put<std::uint8_t>(at, v); break;
        case LTIDataType::Sint8: put<std::int8_t>(at, v); break;
        case LTIDataType::Uint16: put<std::uint16_t>(at, v); break;
        case LTIDataType::Sint16: put<std::int16_t>(at, v); break;
        case LTIDataType::Uint32: put<std::uint32_t>(at, v); break;
        case LTIDataType::Sint32: put<std::int32_t>(at, v); break;
        case LTIDataType::Float32: put<float>(at, v); break;
        case LTIDataType::Float64: put<double>(at, v); break;
        default: break;
        }
    }

    void fill(DororoDire::LTISceneBuffer& buffer, DororoDire::LTIScene const& strip) const
    {
        using namespace DororoDire;
        unsigned int const cols = buffer.getWindowNumCols();
        unsigned int const rows = buffer.getWindowNumRows();
        int const left = strip.getUpperLeftCol();
        int const top = strip.getUpperLeftRow();
        double const mag = strip.getMag();
        unsigned int const width = LTIUtils::getNumBytes(mDesc.dataType);
        std::size_t const stride = static_cast<std::size_t>(buffer.getTotalNumCols()) * width;
        bool const copy = !mPlanes.empty() && mag == 1.0 && left >= 0 && top >= 0 &&
                          static_cast<long long>(left) + cols <= mDesc.width &&
                          static_cast<long long>(top) + rows <= mDesc.height;
        for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
            auto* plane = static_cast<unsigned char*>(buffer.getWindowBandData(b));
            for (unsigned int r = 0; r < rows; ++r) {
                unsigned char* row = plane + r * stride;
                if (copy && b < mPlanes.size()) {
                    auto const* source = static_cast<unsigned char const*>(mPlanes[b]) +
                                         ((static_cast<std::size_t>(top) + r) * mDesc.width + left) * width;
                    std::memcpy(row, source, static_cast<std::size_t>(cols) * width);
                    continue;
                }
                for (unsigned int c = 0; c < cols; ++c)
                    putStored(mDesc.dataType, row + c * width,
                              expected((left + static_cast<double>(c)) / mag, (top + static_cast<double>(r)) / mag, b));
            }
        }
    }

    SyntheticImageDesc mDesc;
    std::vector<void const*> mPlanes;
    bool mInRead = false;
    int mNextStripY = 0;
    int mStripIndex = 0;
};

} // namespace VellTest

#endif
