// A numbered set of georeferenced tiles presented as one image stage.
#include "mrsid/lti_mosaicFilter.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_memoryRTree.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_multiResFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace DororoDire {

namespace {

// Joins the tiles that a manager hands out by number into one image with its own geographic frame.
// Initialization opens the tiles one by one, checks them against each other, stores their boxes in
// a spatial index and derives the mosaic's size, resolution and value ranges. Later requests turn
// a scene into a box, search the index and open the tiles found on demand. Decoding paints them
// over the background in number order, while a countdown per tile tells when its read ends and
// when it can be closed. All searches share one hit list, so a new search overwrites it.
int qsort_cmp_int32(void const* a, void const* b)
{
    unsigned int const x = *static_cast<unsigned int const*>(a);
    unsigned int const y = *static_cast<unsigned int const*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Gathers tile numbers in a vector that the caller has already sized to the number of tiles.
// Entries from count on are left over from earlier searches.
class ListImageStagesInSceneCallback : public LTIRTree::SearchCallback {
public:
    explicit ListImageStagesInSceneCallback(std::vector<unsigned int>& hits) : mHits(hits) {}
    LT_STATUS found(unsigned int id) override
    {
        // Ids are tile numbers, each once; more hits than tiles would be a corrupt index.
        if (count >= mHits.size())
            return LT_STS_Failure;
        mHits[count++] = id;
        return LT_STS_Success;
    }
    std::size_t count = 0;

private:
    std::vector<unsigned int>& mHits;
};

// What initialize learns of a tile.
struct TileRecord {
    unsigned int width = 0;
    unsigned int height = 0;
    double minMag = 1.0;
    double maxMag = 1.0;
    LTISample minSample;
    LTISample maxSample;
    LTIGeoCoord geo;
};

// Takes the first band as standing for all of them. Without a stored range, the sample keeps that
// band's data type and is set to its minimum or maximum.
LTISample rangeSample(LTIImageStage const& stage, LTIPixel const* range, bool minimum)
{
    if (range != nullptr && range->getNumBands() > 0)
        return range->getSample(0);
    LTISample s = stage.getPixelProps().getNumBands() > 0 ? stage.getPixelProps().getSample(0) : LTISample();
    if (minimum)
        s.setValueToMin();
    else
        s.setValueToMax();
    return s;
}

LTIPixel* copyOfMosaic(LTIPixel const& pixel)
{
    LTIPixel* copy = new (std::nothrow) LTIPixel(pixel);
    if (copy == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return copy;
}

} // namespace

LTIMosaicFilter::InSceneCallback::~InSceneCallback() = default;

LTIMosaicFilter::LTIMosaicFilter(LTIImageStageManager* manager, LTIPixel const* background, bool relaxResolutionCheck,
                                 bool allowMixedResolutions, bool takeOwnership)
    : LTIOwnGeometryImageFilter(nullptr, false), mManager(manager), mOwnsManager(takeOwnership), mBackgroundPixel(nullptr),
      mRelaxResolutionCheck(relaxResolutionCheck), mAllowMixedResolutions(allowMixedResolutions),
      mPhysicalFileSize(0), mRTree(nullptr), mUsingFuzzyNoData(false), mDeleteImages(true), mStripHeight(64),
      mDefaultBackgroundPixel(nullptr), mWorkBuffer(nullptr)
{
    if (background != nullptr)
        mBackgroundPixel = copyOfMosaic(*background);
}

LTIMosaicFilter::~LTIMosaicFilter()
{
    delete mRTree;
    delete mBackgroundPixel;
    delete mDefaultBackgroundPixel;
    // Comes before the work buffer and the manager are deleted: the embedded images were given
    // that buffer, and the stages go back through that manager.
    closeAll();
    delete mWorkBuffer;
    if (mOwnsManager)
        delete mManager;
}

void LTIMosaicFilter::closeAll()
{
    for (std::size_t i = 0; i < mImageStages.size(); ++i) {
        // The embedded image reads from the stage, so it goes first. Entries are set to null,
        // which lets this run again without freeing twice.
        delete mEmbeddedImages[i];
        mEmbeddedImages[i] = nullptr;
        if (mImageStages[i] != nullptr && mManager != nullptr)
            mManager->deleteImageStage(static_cast<unsigned int>(i), mImageStages[i]);
        mImageStages[i] = nullptr;
    }
}

LT_STATUS LTIMosaicFilter::checkResolutionConformance(LTIImageStageManager* manager, bool relaxResolutionCheck,
                                                      bool allowMixedResolutions)
{
    try {
        // A temporary mosaic that does not own the manager runs the full initialization, so the
        // checks, and the cost of opening the tiles, are those of a real one.
        LTIMosaicFilter mosaic(manager, nullptr, relaxResolutionCheck, allowMixedResolutions, false);
        return mosaic.initialize();
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

// Gives the scene's extent in geographic units with ordered corners, whatever the signs of the
// resolutions. From a corner at 100, 200 with resolutions 2 and -2, a scene of 10 by 5 ends at
// 120, 190, so the box is 100, 190, 120, 200.
LTIRTree::Rect LTIMosaicFilter::sceneToBBox(LTIScene const& scene, LTIGeoCoord const& geoCoord)
{
    LTIGeoCoord const g = geoCoord.getGeoCoordForScene(scene);
    double const x0 = g.getX();
    double const y0 = g.getY();
    double const x1 = x0 + scene.getWidth() * g.getXRes();
    double const y1 = y0 + scene.getHeight() * g.getYRes();
    return LTIRTree::Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

LT_STATUS LTIMosaicFilter::initialize()
{
    // Hands back stages opened under an earlier initialization, while the vectors still have its
    // length.
    closeAll();
    LT_STATUS status = LT_STS_Success;
    try {
        status = initializeTiles();
    } catch (LTUtilException const& e) {
        status = e.getStatus();
    } catch (std::bad_alloc const&) {
        status = LT_STS_OutOfMemory;
    }
    return status;
}

LT_STATUS LTIMosaicFilter::initializeTiles()
{
    if (mManager == nullptr || mManager->getNumImages() == 0)
        return LT_STS_NoStageOrResampler;
    unsigned int const n = mManager->getNumImages();
    LT_STATUS status = LTIImageFilter::initialize();
    if (status != LT_STS_Success && status != LT_STS_NoMetadataEncoding)
        return status;

    delete mRTree;
    mRTree = new LTIMemoryRTree();
    std::vector<TileRecord> tiles(n);
    mPhysicalFileSize = 0;
    bool selective = true;
    std::string names;
    double inputFileSize = 0.0;
    std::string wkt;
    bool xNegative = false;
    bool yNegative = false;
    double xRes = 0.0;
    double yRes = 0.0;

    // This loop holds one tile open at a time. What the later steps need of it is kept in tiles,
    // so a large set does not need all its stages at once.
    for (unsigned int i = 0; i < n; ++i) {
        LTIImageStage* stage = nullptr;
        if ((status = mManager->createImageStage(i, stage)) != LT_STS_Success)
            return status;
        if (stage == nullptr)
            return LT_STS_NoStageOrResampler;
        // Every way out of this tile hands the stage back.
        struct Release {
            LTIImageStageManager* manager;
            unsigned int index;
            LTIImageStage* stage;
            ~Release()
            {
                if (stage != nullptr)
                    manager->deleteImageStage(index, stage);
            }
        } release{mManager, i, stage};

        TileRecord& t = tiles[i];
        t.width = stage->getWidth();
        t.height = stage->getHeight();
        t.minMag = stage->getMinMagnification();
        t.maxMag = stage->getMaxMagnification();
        t.geo = stage->getGeoCoord();
        t.minSample = rangeSample(*stage, stage->getMinDynamicRange(), true);
        t.maxSample = rangeSample(*stage, stage->getMaxDynamicRange(), false);
        mPhysicalFileSize += stage->getPhysicalFileSize();
        selective = selective && stage->isSelective();

        LTIMetadataAcc metadata(stage->getMetadataRef());
        char const* name = nullptr;
        if (metadata.get_input_name(name) == LT_STS_Success && name != nullptr) {
            names += name;
            if (i + 1 < n)
                names += ", ";
        }
        double size = 0.0;
        if (metadata.get_input_file_size(size) == LT_STS_Success)
            inputFileSize += size;

        if (i == 0) {
            // The first tile sets the pixel properties that later tiles are checked against, and
            // the default background is made after them.
            if ((status = setAllProperties(*stage)) != LT_STS_Success)
                return status;
            delete mDefaultBackgroundPixel;
            mDefaultBackgroundPixel = createBackgroundPixel();
            // The caller's pixel comes first, then the one the filter now holds, then the default.
            LTIPixel const* background = mBackgroundPixel != nullptr  ? mBackgroundPixel
                                         : getBackgroundPixel() != nullptr ? getBackgroundPixel()
                                                                           : mDefaultBackgroundPixel;
            if (background != getBackgroundPixel() && (status = setBackgroundPixel(background)) != LT_STS_Success)
                return status;
            wkt = t.geo.getWKT() != nullptr ? t.geo.getWKT() : "";
            // The sign is kept apart from the size so that the largest size can be taken below;
            // all tiles must agree on the sign.
            xNegative = std::signbit(t.geo.getXRes());
            yNegative = std::signbit(t.geo.getYRes());
            xRes = std::fabs(t.geo.getXRes());
            yRes = std::fabs(t.geo.getYRes());
        } else {
            if ((status = stage->getPixelProps().checkImpedance(getPixelProps())) != LT_STS_Success)
                return status;
            if (std::signbit(t.geo.getXRes()) != xNegative)
                return LT_STS_MosaicXResMismatch;
            if (std::signbit(t.geo.getYRes()) != yNegative)
                return LT_STS_MosaicYResMismatch;
            // The coarsest resolution wins: tiles of 1 and 4 units a pixel give a mosaic of 4.
            // Without mixing, the first tile's resolution stays.
            if (mAllowMixedResolutions) {
                xRes = std::max(xRes, std::fabs(t.geo.getXRes()));
                yRes = std::max(yRes, std::fabs(t.geo.getYRes()));
            }
        }
        mRTree->insert(sceneToBBox(LTIScene(0, 0, t.width, t.height, 1.0), t.geo), i);
        // Disarms the guard, so the stage is handed back once and the status of that call can be
        // returned.
        release.stage = nullptr;
        if ((status = mManager->deleteImageStage(i, stage)) != LT_STS_Success)
            return status;
    }

    setIsSelective(selective);
    LTIMetadataAcc metadata(getMetadataRef());
    if (!names.empty() && (status = metadata.set_input_name(names.c_str())) != LT_STS_Success)
        return status;
    if (inputFileSize != 0.0 && (status = metadata.set_input_file_size(inputFileSize)) != LT_STS_Success)
        return status;

    double const mosaicXRes = xNegative ? -xRes : xRes;
    double const mosaicYRes = yNegative ? -yRes : yRes;
    // Written as negated tests so that NaN fails too. When x is usable, y must be the cause.
    if (!(xRes > 0) || !(yRes > 0) || !std::isfinite(xRes) || !std::isfinite(yRes))
        return xRes > 0 && std::isfinite(xRes) ? LT_STS_MosaicYResMismatch : LT_STS_MosaicXResMismatch;
    LTIRTree::Rect const box = mRTree->getBBox();
    LTIGeoCoord const geo(box.xMin, box.yMax, mosaicXRes, mosaicYRes, 0.0, 0.0, wkt.empty() ? nullptr : wkt.c_str());
    if ((status = setGeoCoord(geo)) != LT_STS_Success)
        return status;
    // Rounds to the nearest pixel: an extent of 100 at resolution 3 is 33.3 pixels and becomes 33,
    // so a tile can reach slightly past the edge.
    double const w = std::floor((box.xMax - box.xMin) / xRes + 0.5);
    double const h = std::floor((box.yMax - box.yMin) / yRes + 0.5);
    if (!(w >= 1 && h >= 1 && w <= UINT_MAX && h <= UINT_MAX))
        return LT_STS_BadParam;
    if ((status = setDimensions(static_cast<unsigned int>(w), static_cast<unsigned int>(h))) != LT_STS_Success)
        return status;

    double minMag = 1.0;
    double maxMag = 1.0;
    for (TileRecord const& t : tiles) {
        // A ratio below 1 means a tile finer than the mosaic. With mixed resolutions the mosaic
        // has the coarsest one, so no ratio exceeds 1.
        double const rx = t.geo.getXRes() / mosaicXRes;
        double const ry = t.geo.getYRes() / mosaicYRes;
        double const r = std::sqrt(rx * ry);
        if (!mRelaxResolutionCheck && !mAllowMixedResolutions) {
            if (std::fabs(rx - 1) > 1e-9)
                return LT_STS_MosaicXResMismatch;
            if (std::fabs(ry - 1) > 1e-9)
                return LT_STS_MosaicYResMismatch;
        } else if (mRelaxResolutionCheck && !mAllowMixedResolutions) {
            // The tile may differ in scale as long as both axes do so alike: rx / ry may stretch
            // it by less than one pixel over its width. At 1,000 columns a quotient of 1.0005 is
            // off by 0.5 and passes, while 1.002 is off by 2 and fails.
            if (std::fabs(rx * t.width / ry - t.width) >= 1)
                return LT_STS_MosaicXResMismatch;
            if (std::fabs(ry * t.height / rx - t.height) >= 1)
                return LT_STS_MosaicYResMismatch;
        } else if (!mRelaxResolutionCheck) {
            // frexp gives a fraction from 0.5 up to 1, and doubling the low ones puts a power of
            // two at 1. A ratio of 0.25 has the fraction 0.5, becomes 1 and passes; 3 has 0.75,
            // stays 0.25 away from 1 and fails.
            auto const powerOfTwo = [](double ratio) {
                int e = 0;
                double m = std::frexp(ratio, &e);
                if (m < 0.75)
                    m *= 2;
                return std::fabs(m - 1) < 0.01;
            };
            if (!powerOfTwo(rx))
                return LT_STS_MosaicXResRatio;
            if (!powerOfTwo(ry))
                return LT_STS_MosaicYResRatio;
            if (rx != ry)
                return LT_STS_MosaicXResMismatch;
        }
        minMag = std::min(minMag, t.minMag / r);
        maxMag = std::max(maxMag, r * t.maxMag);
    }
    if ((status = setMagnification(minMag, maxMag)) != LT_STS_Success)
        return status;

    LTISample low = tiles[0].minSample;
    LTISample high = tiles[0].maxSample;
    for (unsigned int i = 1; i < n; ++i) {
        low.setValueToMin(tiles[i].minSample);
        high.setValueToMax(tiles[i].maxSample);
    }
    LTIPixel lowPixel(getPixelProps());
    LTIPixel highPixel(getPixelProps());
    for (unsigned short b = 0; b < lowPixel.getNumBands(); ++b) {
        if (lowPixel.getSample(b).getDataType() != low.getDataType())
            continue;
        lowPixel.getSample(b).setValueAddr(low.getValueAddr());
        highPixel.getSample(b).setValueAddr(high.getValueAddr());
    }
    if ((status = setDynamicRange(lowPixel, highPixel)) != LT_STS_Success)
        return status;

    // Sized near the end, so after a first initialization that failed earlier the vectors are
    // empty and loadImage refuses every index.
    mImageStages.assign(n, nullptr);
    mEmbeddedImages.assign(n, nullptr);
    // Below 0 means that no read is under way, 0 that the last strip was delivered, above 0 the
    // strips still to come.
    mStripCountdown.assign(n, -1);
    mSearchHits.assign(n, 0);
    delete mWorkBuffer;
    // Cleared first because the allocation below may throw, and the destructor would then delete
    // the old buffer again.
    mWorkBuffer = nullptr;
    mWorkBuffer = new LTIReusableBSQBuffer(getPixelProps());
    return LT_STS_Success;
}

// Opens a tile on first use and keeps it for later calls, in two steps: the manager's stage, then
// an embedded image that places it in the mosaic's frame. The mosaic keeps both, and the pointers
// hold until closeImage drops them. A failure in the second step leaves the stage cached for the
// next try.
LT_STATUS LTIMosaicFilter::loadImage(unsigned int index, LTIEmbeddedImage*& embedded, LTIImageStage*& stage)
{
    if (index >= mImageStages.size())
        return LT_STS_BadParam;
    LT_STATUS status = LT_STS_Success;
    if (mImageStages[index] == nullptr) {
        LTIImageStage* made = nullptr;
        if ((status = mManager->createImageStage(index, made)) != LT_STS_Success)
            return status;
        if (made == nullptr)
            return LT_STS_NoStageOrResampler;
        mImageStages[index] = made;
    }
    if (mEmbeddedImages[index] == nullptr) {
        LTIImageStage* raw = mImageStages[index];
        LTIGeoCoord const& tileGeo = raw->getGeoCoord();
        LTIGeoCoord const& geo = getGeoCoord();
        double const rx = tileGeo.getXRes() / geo.getXRes();
        double const ry = tileGeo.getYRes() / geo.getYRes();
        LTIImageStage* placed = raw;
        std::unique_ptr<LTIMultiResFilter> wrapper;
        // A tile whose resolution or magnification range differs from the mosaic's is wrapped in a
        // filter that adapts it before it is embedded.
        if (rx != 1 || ry != 1 || raw->getMinMagnification() != getMinMagnification() ||
            raw->getMaxMagnification() != getMaxMagnification()) {
            wrapper.reset(new (std::nothrow)
                              LTIMultiResFilter(raw, 0.0, getMinMagnification(), getMaxMagnification(), false));
            if (!wrapper)
                return LT_STS_OutOfMemory;
            wrapper->setDeltaMagXY(rx, ry);
            if ((status = wrapper->initialize()) != LT_STS_Success)
                return status;
            placed = wrapper.get();
        }
        LTIPixel const* noData =
            placed->getNoDataPixel() != nullptr ? placed->getNoDataPixel() : mDefaultBackgroundPixel;
        // The tile's offset in mosaic pixels. With the mosaic at x 100, y 900 and resolutions 2
        // and -2, a tile at 500, 300 lands at column 200, row 300.
        double const xPos = (tileGeo.getX() - geo.getX()) / geo.getXRes();
        double const yPos = (tileGeo.getY() - geo.getY()) / geo.getYRes();
        std::unique_ptr<LTIEmbeddedImage> image;
        try {
            image.reset(new (std::nothrow) LTIEmbeddedImage(placed, static_cast<int>(std::min<unsigned int>(getWidth(), INT_MAX)),
                                                            static_cast<int>(std::min<unsigned int>(getHeight(), INT_MAX)),
                                                            xPos, yPos, nullptr, noData, wrapper != nullptr));
        } catch (LTUtilException const& e) {
            return e.getStatus();
        }
        if (!image)
            return LT_STS_OutOfMemory;
        // The image now owns the wrapper. Letting go after construction means that a failure
        // before this point still frees the wrapper here.
        wrapper.release();
        if ((status = image->setWorkBuffer(mWorkBuffer)) != LT_STS_Success ||
            (status = image->initialize()) != LT_STS_Success)
            return status;
        mEmbeddedImages[index] = image.release();
        mStripCountdown[index] = -1;
    }
    embedded = mEmbeddedImages[index];
    stage = mImageStages[index];
    return LT_STS_Success;
}

// Moves a tile toward closed according to its countdown. Above 0 it is being read and stays
// untouched, which lets other methods load and close it in the middle of a decode. At 0 the read
// is ended and the image kept; below 0 both objects are dropped if mDeleteImages allows it.
LT_STATUS LTIMosaicFilter::closeImage(unsigned int index)
{
    if (index >= mImageStages.size())
        return LT_STS_BadParam;
    if (mEmbeddedImages[index] == nullptr && mImageStages[index] == nullptr)
        return LT_STS_Success;
    if (mStripCountdown[index] == 0 && mEmbeddedImages[index] != nullptr)
        return mEmbeddedImages[index]->readEnd();
    if (mStripCountdown[index] < 0 && mDeleteImages) {
        delete mEmbeddedImages[index];
        mEmbeddedImages[index] = nullptr;
        LTIImageStage* stage = mImageStages[index];
        mImageStages[index] = nullptr;
        if (stage != nullptr)
            return mManager->deleteImageStage(index, stage);
    }
    return LT_STS_Success;
}

// Leaves the numbers of the tiles found in the first count entries of mSearchHits. Although const,
// it overwrites the result of the search before it.
LT_STATUS LTIMosaicFilter::search(LTIScene const& scene, unsigned int& count) const
{
    count = 0;
    if (mRTree == nullptr)
        return LT_STS_Success;
    ListImageStagesInSceneCallback callback(mSearchHits);
    LT_STATUS const status = mRTree->search(sceneToBBox(scene, getGeoCoord()), callback);
    count = static_cast<unsigned int>(callback.count);
    if (status != LT_STS_Success)
        return status;
    // The index reports hits in its own order. Sorting makes a higher tile number be painted
    // later, over lower ones.
    std::qsort(mSearchHits.data(), count, sizeof(unsigned int), qsort_cmp_int32);
    return LT_STS_Success;
}

// Visits come in the order of the index, not sorted by number. A loaded tile goes to closeImage
// even when its visit fails, and the status of the visit is then the one returned.
LT_STATUS LTIMosaicFilter::forEachImageStageInScene(LTIScene const& scene, InSceneCallback& callback)
{
    ListImageStagesInSceneCallback hits(mSearchHits);
    if (mRTree == nullptr)
        return LT_STS_Success;
    LT_STATUS status = mRTree->search(sceneToBBox(scene, getGeoCoord()), hits);
    if (status != LT_STS_Success)
        return status;
    // The visits may search again; walk a copy.
    std::vector<unsigned int> const found(mSearchHits.begin(), mSearchHits.begin() + static_cast<long>(hits.count));
    for (unsigned int index : found) {
        LTIEmbeddedImage* embedded = nullptr;
        LTIImageStage* stage = nullptr;
        if ((status = loadImage(index, embedded, stage)) != LT_STS_Success)
            return status;
        status = callback.visit(scene, index, embedded, stage);
        LT_STATUS const closed = closeImage(index);
        if (status != LT_STS_Success)
            return status;
        if (closed != LT_STS_Success)
            return closed;
    }
    return LT_STS_Success;
}

bool LTIMosaicFilter::getReaderScene(LTIScene const&, LTIScene&) const
{
    return false;
}

bool LTIMosaicFilter::getReaderScene(unsigned int index, LTIScene const& scene, LTIScene& tilePart,
                                     LTIScene& readerScene) const
{
    auto* self = const_cast<LTIMosaicFilter*>(this);
    LTIEmbeddedImage* embedded = nullptr;
    LTIImageStage* stage = nullptr;
    if (self->loadImage(index, embedded, stage) != LT_STS_Success)
        return false;
    bool const found = embedded->getReaderScene(scene, readerScene);
    LTIScene part;
    if (found && embedded->getChildScene(scene, part)) {
        double const mag = scene.getMag();
        // Shifts the part from the tile's coordinates to the mosaic's: x 10 in a tile placed at
        // 200 gives 210. Without such a part, tilePart stays untouched.
        tilePart = LTIScene(part.getX() + embedded->getChildXPosAtMag(mag), part.getY() + embedded->getChildYPosAtMag(mag),
                            part.getWidth(), part.getHeight(), part.getMag());
    }
    self->closeImage(index);
    return found;
}

// Adds up the costs of the tiles, capped by the uncompressed size in units of 1,024 bytes: 1,024
// by 1,024 pixels of 3 bytes give at most 3,072. A failed search gives the cap itself, and a tile
// that cannot be opened adds nothing.
unsigned long long LTIMosaicFilter::getEncodingCost(LTIScene const& scene) const
{
    double const w = std::floor(scene.getWidth());
    double const h = std::floor(scene.getHeight());
    double const bytes = w * h * getPixelProps().getNumBytes();
    if (!(bytes > 0))
        return 0;
    unsigned long long const raw =
        bytes >= 9.2e18 ? static_cast<unsigned long long>(LLONG_MAX) / 1024 : static_cast<unsigned long long>(bytes) / 1024;
    auto* self = const_cast<LTIMosaicFilter*>(this);
    unsigned int count = 0;
    if (search(scene, count) != LT_STS_Success)
        return raw;
    std::vector<unsigned int> const found(mSearchHits.begin(), mSearchHits.begin() + count);
    unsigned long long sum = 0;
    for (unsigned int index : found) {
        LTIEmbeddedImage* embedded = nullptr;
        LTIImageStage* stage = nullptr;
        if (self->loadImage(index, embedded, stage) != LT_STS_Success)
            continue;
        sum += embedded->getEncodingCost(scene);
        self->closeImage(index);
        if (sum >= raw)
            return raw;
    }
    return std::min(sum, raw);
}

long long LTIMosaicFilter::getPhysicalFileSize() const
{
    return mPhysicalFileSize;
}

unsigned int LTIMosaicFilter::getStripHeight() const
{
    return mStripHeight;
}

LT_STATUS LTIMosaicFilter::setStripHeight(unsigned int stripHeight)
{
    // Passed to a tile when its read begins in decodeStrip, so a read under way is not told of the
    // change.
    mStripHeight = stripHeight;
    return LT_STS_Success;
}

LT_STATUS LTIMosaicFilter::decodeBegin(LTIScene const&)
{
    // Tile reads are not started here but in decodeStrip, with the strip that first meets the
    // tile.
    return mRTree != nullptr && mWorkBuffer != nullptr ? LT_STS_Success : LT_STS_NoStageOrResampler;
}

LT_STATUS LTIMosaicFilter::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip)
{
    unsigned int count = 0;
    LT_STATUS status = search(strip, count);
    if (status != LT_STS_Success)
        return status;
    // Comes before the tiles, which are painted over it and may leave gaps.
    if ((status = fillBackground(strip, stripBuffer)) != LT_STS_Success)
        return status;
    LTIScene const* full = getFullScene();
    for (unsigned int k = 0; k < count; ++k) {
        unsigned int const index = mSearchHits[k];
        LTIEmbeddedImage* embedded = nullptr;
        LTIImageStage* stage = nullptr;
        if ((status = loadImage(index, embedded, stage)) != LT_STS_Success)
            return status;
        if (mStripCountdown[index] < 1) {
            if ((status = embedded->setStripHeight(mStripHeight)) != LT_STS_Success ||
                (status = embedded->setUsingFuzzyNoData(mUsingFuzzyNoData)) != LT_STS_Success)
                return status;
            LTIScene child;
            if (full == nullptr || !embedded->getChildScene(*full, child) || child.getNumCols() == 0 ||
                child.getNumRows() == 0)
                continue;
            // A tile reaching past the mosaic's rounded edge is read to the edge.
            double const bottom = std::min(child.getY() + embedded->getChildYPosAtMag(strip.getMag()) + child.getHeight(),
                                           full->getLowerRightY());
            if (strip.getY() >= bottom)
                continue;
            // Runs from this strip to the tile's bottom. A tile placed at row 500 with 101 rows
            // would end at 601; in a mosaic of 600 rows it is cut to 600, so a read begun at row
            // 576 has 24 rows.
            LTIScene const tileRead(strip.getX(), strip.getY(), strip.getWidth(), bottom - strip.getY(),
                                    strip.getMag());
            if (tileRead.getNumRows() <= 0)
                continue;
            if ((status = embedded->readBegin(tileRead)) != LT_STS_Success)
                return status;
            mStripCountdown[index] = static_cast<int>(std::min<unsigned int>(embedded->getNumStrips(), INT_MAX));
        }
        if ((status = embedded->readStrip(stripBuffer, strip)) != LT_STS_Success)
            return status;
    }
    // Every tile counts down, hit or not. A countdown of 2 goes to 1, then to 0, where closeImage
    // ends the read, then to -1 on the next strip, where the tile is dropped. The floor at INT_MIN
    // prevents signed overflow for idle tiles.
    for (unsigned int i = 0; i < mStripCountdown.size(); ++i) {
        if (mStripCountdown[i] > INT_MIN)
            --mStripCountdown[i];
        if ((status = closeImage(i)) != LT_STS_Success)
            return status;
    }
    return LT_STS_Success;
}

LT_STATUS LTIMosaicFilter::decodeEnd()
{
    LT_STATUS result = LT_STS_Success;
    for (unsigned int i = 0; i < mStripCountdown.size(); ++i) {
        // Ends the reads that the strips did not finish, for example when decoding stops early. A
        // failure does not stop the loop, and the first one is reported.
        if (mStripCountdown[i] > 0 && mEmbeddedImages[i] != nullptr) {
            LT_STATUS const status = mEmbeddedImages[i]->readEnd();
            mStripCountdown[i] = 0;
            if (status != LT_STS_Success && result == LT_STS_Success)
                result = status;
        }
    }
    return result;
}

} // namespace DororoDire
