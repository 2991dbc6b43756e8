// A stage manager over stages the test makes, and an image reader over 8-bit GeoTIFF tiles
// (georeference through GDAL, pixels through libtiff), for the mosaic's tests and benchmark.
#ifndef VELL_TESTS_SUPPORT_TESTSTAGEMANAGER_H
#define VELL_TESTS_SUPPORT_TESTSTAGEMANAGER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_geoImageReader.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_imageStageManager.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <gdal.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace VellTest {

// Tile i is made by factory i (initialised, or null) and deleted when handed back. Counts what
// it did and how many tiles were open at most; fails tile creation with the status given.
class TestStageManager : public DororoDire::LTIImageStageManager {
public:
    using Factory = std::function<DororoDire::LTIImageStage*()>;

    // The image count is set once from the factories, so the valid tile numbers are 0 to
    // mFactories.size() - 1.
    explicit TestStageManager(std::vector<Factory> factories) : mFactories(std::move(factories))
    {
        setNumImages(static_cast<unsigned int>(mFactories.size()));
    }
    ~TestStageManager() override = default;

    // A number without a factory is turned away before failCreate is consulted, so an entry there
    // for such a number has no effect. A factory that gives null still yields Success with a null
    // stage.
    DororoDire::LT_STATUS createImageStage(unsigned int index, DororoDire::LTIImageStage*& stage) override
    {
        // Cleared first, so that each return with a failure leaves the caller a null stage.
        stage = nullptr;
        // Counts calls rather than stages: one that fails or yields null adds to it too, so it can
        // exceed open + deleted.
        ++created;
        if (index >= mFactories.size())
            return DororoDire::LT_STS_BadParam;
        // Looked up before the factory runs, so a tile set to fail is never made and open stays as
        // it was.
        auto const failure = failCreate.find(index);
        if (failure != failCreate.end())
            return failure->second;
        stage = mFactories[index]();
        if (stage != nullptr) {
            ++open;
            // Two tiles made, one deleted and another made take open through 1, 2, 1, 2 and leave
            // maxOpen at 2.
            maxOpen = std::max(maxOpen, open);
        }
        return DororoDire::LT_STS_Success;
    }

    // The stage alone decides, not its number. Null is accepted and moves no counter, matching a
    // create that yielded null.
    DororoDire::LT_STATUS deleteImageStage(unsigned int, DororoDire::LTIImageStage* stage) override
    {
        if (stage != nullptr) {
            --open;
            ++deleted;
        }
        delete stage;
        return DororoDire::LT_STS_Success;
    }

    // Tile number -> status createImageStage returns.
    std::map<unsigned int, DororoDire::LT_STATUS> failCreate;
    int created = 0;
    int deleted = 0;
    int open = 0;
    int maxOpen = 0;

private:
    std::vector<Factory> mFactories;
};

// What GDAL tells of a GeoTIFF tile: read once, so that opening a tile costs only its TIFF open.
struct GeoTiffTileInfo {
    // When GDAL cannot open the file the defaults stay, and bands == 0 later makes
    // GeoTiffTileReader::initialize fail.
    explicit GeoTiffTileInfo(std::string const& path)
    {
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        if (ds == nullptr)
            return;
        hasGeoTransform = GDALGetGeoTransform(ds, gt) == CE_None;
        bands = static_cast<unsigned short>(GDALGetRasterCount(ds));
        int has = 0;
        // Band 1 speaks for the whole file. The value returned means nothing by itself; `has`
        // tells whether one is set.
        noData = bands > 0 ? GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has) : 0.0;
        hasNoData = has != 0;
        // Copied into a string because GDAL's pointer belongs to the dataset, which is closed
        // next.
        wkt = GDALGetProjectionRef(ds) != nullptr ? GDALGetProjectionRef(ds) : "";
        GDALClose(ds);
    }
    // In GDAL's order: x origin, pixel width, row rotation, y origin, column rotation, pixel
    // height. To be read only when hasGeoTransform is true.
    double gt[6] = {};
    bool hasGeoTransform = false;
    unsigned short bands = 0;
    bool hasNoData = false;
    double noData = 0.0;
    std::string wkt;
};

// An uncompressed 8-bit GeoTIFF, pixel-interleaved, one strip per row or more. Offers
// magnifications minMag ... 1 (powers of two): pixel (c, r) at magnification m is the file's pixel
// (c / m, r / m). The file's no-data value, when it has one, is the no-data pixel.
class GeoTiffTileReader : public DororoDire::LTIGeoImageReader {
public:
    GeoTiffTileReader(std::string path, double minMag = 1.0)
        : LTIGeoImageReader(false), mPath(std::move(path)), mMinMag(minMag), mInfo(mPath)
    {
    }
    // Takes what was read before, so no GDAL open happens here. `info` must come from the same
    // file as `path`; nothing compares them.
    GeoTiffTileReader(std::string path, double minMag, GeoTiffTileInfo info)
        : LTIGeoImageReader(false), mPath(std::move(path)), mMinMag(minMag), mInfo(std::move(info))
    {
    }
    ~GeoTiffTileReader() override
    {
        if (mTiff != nullptr)
            TIFFClose(mTiff);
    }

    DororoDire::LT_STATUS initialize() override
    {
        using namespace DororoDire;
        LT_STATUS status = LTIGeoImageReader::initialize();
        if (status != LT_STS_Success)
            return status;
        double const* gt = mInfo.gt;
        bool const geo = mInfo.hasGeoTransform;
        mBands = mInfo.bands;
        std::string const& wkt = mInfo.wkt;
        mTiff = TIFFOpen(mPath.c_str(), "r");
        // No bands also stands for a file GDAL could not open. A TIFF opened by then is closed by
        // the destructor.
        if (mTiff == nullptr || mBands == 0)
            return LT_STS_Failure;
        std::uint32_t w = 0, h = 0;
        TIFFGetField(mTiff, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(mTiff, TIFFTAG_IMAGELENGTH, &h);
        mWidth = w;
        // Room for one row with its bands interleaved: 100 pixels of 3 bands take 300 bytes.
        mRow.resize(static_cast<std::size_t>(TIFFScanlineSize(mTiff)));
        LTIColorSpace const space = mBands == 3 ? LTIColorSpace::RGB : (mBands == 1 ? LTIColorSpace::Gray
                                                                                     : LTIColorSpace::Multiband);
        if ((status = setPixelProps(LTIPixel(space, mBands, LTIDataType::Uint8))) != LT_STS_Success ||
            (status = setDimensions(w, h)) != LT_STS_Success)
            return status;
        // GDAL's origin is the outer corner of the first pixel, and half a pixel is added to reach
        // its centre: origin (1000, 5000) with steps 2 and -2 gives (1001, 4999).
        if (geo && (status = setGeoCoord(LTIGeoCoord(gt[0] + gt[1] / 2, gt[3] + gt[5] / 2, gt[1], gt[5], gt[2], gt[4],
                                                             wkt.empty() ? nullptr : wkt.c_str()))) !=
                       LT_STS_Success)
            return status;
        if (mInfo.hasNoData) {
            LTIPixel pixel(space, mBands, LTIDataType::Uint8);
            pixel.setSampleValuesUint8(static_cast<unsigned char>(mInfo.noData));
            if ((status = setNoDataPixel(&pixel)) != LT_STS_Success)
                return status;
        }
        return setMagnification(mMinMag, 1.0);
    }

    long long getPhysicalFileSize() const override { return 0; }

    int stripsDecoded = 0;

protected:
    DororoDire::LT_STATUS decodeBegin(DororoDire::LTIScene const&) override { return DororoDire::LT_STS_Success; }
    DororoDire::LT_STATUS decodeEnd() override { return DororoDire::LT_STS_Success; }

    // Reads one file row for each row of the window, then splits its interleaved samples into the
    // buffer's separate bands. No state passes from one strip to the next except the open file and
    // mRow.
    DororoDire::LT_STATUS decodeStrip(DororoDire::LTISceneBuffer& buffer, DororoDire::LTIScene const& strip) override
    {
        ++stripsDecoded;
        double const mag = strip.getMag();
        unsigned int const cols = buffer.getWindowNumCols();
        unsigned int const rows = buffer.getWindowNumRows();
        int const left = strip.getUpperLeftCol();
        int const top = strip.getUpperLeftRow();
        // Rows lie a full buffer width apart, which may be more than the window's columns;
        // stepping by `cols` would then write to the wrong place.
        std::size_t const stride = buffer.getTotalNumCols();
        for (unsigned int r = 0; r < rows; ++r) {
            // At magnification 0.25, top 10 and r 3 give file row 13 / 0.25 = 52. Skipping rows
            // like this relies on the file being uncompressed, where libtiff can seek to any
            // scanline.
            auto const fileRow = static_cast<std::uint32_t>(std::floor((top + r) / mag));
            if (TIFFReadScanline(mTiff, mRow.data(), fileRow, 0) < 0)
                return DororoDire::LT_STS_Failure;
            for (unsigned short b = 0; b < mBands; ++b) {
                auto* out = static_cast<unsigned char*>(buffer.getWindowBandData(b)) + r * stride;
                // Starts at band b's sample of the first pixel; pixel x's sample of that band is
                // then x * mBands further on.
                unsigned char const* in = mRow.data() + b;
                // At full size file columns equal scene columns, so the division and rounding per
                // pixel are spared.
                if (mag == 1.0) {
                    unsigned char const* from = in + static_cast<std::size_t>(left) * mBands;
                    for (unsigned int c = 0; c < cols; ++c)
                        out[c] = from[static_cast<std::size_t>(c) * mBands];
                } else {
                    for (unsigned int c = 0; c < cols; ++c) {
                        auto const x = static_cast<std::size_t>(std::floor((left + c) / mag));
                        // Held to the last pixel so the read stays within mRow: in a file 10 wide
                        // at 0.5, column 5 maps to 10 and takes pixel 9.
                        out[c] = in[std::min<std::size_t>(x, mWidth - 1) * mBands];
                    }
                }
            }
        }
        return DororoDire::LT_STS_Success;
    }

private:
    // Must stay declared before mInfo: members are initialised in this order, and the first
    // constructor reads mInfo from mPath after `path` has been moved away.
    std::string mPath;
    double mMinMag;
    GeoTiffTileInfo mInfo;
    TIFF* mTiff = nullptr;
    unsigned short mBands = 0;
    unsigned int mWidth = 0;
    // Overwritten by each row read, so one reader cannot decode two strips at the same time.
    std::vector<unsigned char> mRow;
};

} // namespace VellTest

#endif
