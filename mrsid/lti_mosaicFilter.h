// A numbered set of georeferenced tiles presented as one image stage.
#ifndef DORORODIRE_LTI_MOSAICFILTER_H
#define DORORODIRE_LTI_MOSAICFILTER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_embeddedImage.h"
#include "mrsid/lti_geoCoord.h"
#include "mrsid/lti_imageFilter.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_imageStageManager.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_reusableBSQBuffer.h"
#include "mrsid/lti_rtree.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"

#include <vector>

namespace DororoDire {

// initialize() opens every tile once to learn its size, georeference, magnifications, dynamic
// range and metadata, checks that the tiles fit together and indexes their ground footprints.
// A read opens only the tiles each strip meets (an R-tree search per strip), wraps a tile whose
// resolution or magnification range differs from the mosaic's in a multi-resolution filter,
// embeds it on the mosaic canvas with its no-data pixel (the mosaic's default background when it
// has none) and paints the tiles in ascending number over the background, so the highest-numbered
// tile that has data wins. A tile is closed at the end of the first strip that does not need it
// (with deleteImages). One read at a time: the work buffer, search hits and countdowns are shared.
class LTIMosaicFilter : public LTIOwnGeometryImageFilter {
public:
    class InSceneCallback {
    public:
        virtual ~InSceneCallback();
        // A non-zero status stops the walk with it.
        virtual LT_STATUS visit(LTIScene const& scene, unsigned int index, LTIEmbeddedImage* embedded,
                                LTIImageStage* stage) = 0;
    };

    // relaxResolutionCheck: tiles' pixel shapes match the mosaic's to within a pixel over the tile;
    // allowMixedResolutions: tile resolutions may differ by powers of two (the mosaic takes the
    // coarsest); neither: every tile has the mosaic's resolution; both: no check.
    LTIMosaicFilter(LTIImageStageManager* manager, LTIPixel const* background, bool relaxResolutionCheck,
                    bool allowMixedResolutions, bool takeOwnership);
    ~LTIMosaicFilter() override;

    // 50203 without tiles or for a null tile; 50206 / 50207 for an x / y resolution whose sign or
    // size breaks the rules, 50212 / 50213 for a ratio that is not a power of two.
    LT_STATUS initialize() override;
    // The status initialize gives for the manager's tiles under the rules.
    static LT_STATUS checkResolutionConformance(LTIImageStageManager* manager, bool relaxResolutionCheck,
                                                bool allowMixedResolutions);

    // Opens tile `index` if needed; 2 for an index past the tiles.
    LT_STATUS loadImage(unsigned int index, LTIEmbeddedImage*& embedded, LTIImageStage*& stage);
    // Ends the tile's read when its last strip is done, closes it when idle (with deleteImages).
    LT_STATUS closeImage(unsigned int index);
    // Every tile whose footprint meets the scene's, opened for the visit and closed after it.
    LT_STATUS forEachImageStageInScene(LTIScene const& scene, InSceneCallback& callback);

    // False: the mosaic as a whole has no reader scene.
    bool getReaderScene(LTIScene const& scene, LTIScene& readerScene) const override;
    // The tile's part of the scene in mosaic coordinates, and its reader scene; false when the
    // tile cannot be opened or has none.
    bool getReaderScene(unsigned int index, LTIScene const& scene, LTIScene& tilePart, LTIScene& readerScene) const;
    // The tiles' costs of the scene (a tile that cannot be opened adds nothing), at most the
    // scene's raw size in kilobytes.
    unsigned long long getEncodingCost(LTIScene const& scene) const override;
    long long getPhysicalFileSize() const override;
    unsigned int getStripHeight() const override;
    LT_STATUS setStripHeight(unsigned int stripHeight) override;

    void setUsingFuzzyNoData(bool fuzzy) { mUsingFuzzyNoData = fuzzy; }
    bool getUsingFuzzyNoData() const { return mUsingFuzzyNoData; }
    void setDeleteImages(bool deleteImages) { mDeleteImages = deleteImages; }
    bool getDeleteImages() const { return mDeleteImages; }

    LT_STATUS decodeBegin(LTIScene const& scene) override;
    LT_STATUS decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const& strip) override;
    LT_STATUS decodeEnd() override;

    // The ground rectangle a scene covers under a georeference: a whole pixel past the last.
    static LTIRTree::Rect sceneToBBox(LTIScene const& scene, LTIGeoCoord const& geoCoord);

private:
    // The tiles whose footprints meet the scene's, ascending, into mSearchHits.
    LT_STATUS search(LTIScene const& scene, unsigned int& count) const;
    LT_STATUS initializeTiles();
    void closeAll();

    LTIImageStageManager* mManager;
    bool mOwnsManager;
    LTIPixel* mBackgroundPixel;
    bool mRelaxResolutionCheck;
    bool mAllowMixedResolutions;
    long long mPhysicalFileSize;
    LTIRTree* mRTree;
    std::vector<LTIImageStage*> mImageStages;
    std::vector<LTIEmbeddedImage*> mEmbeddedImages;
    std::vector<int> mStripCountdown;
    bool mUsingFuzzyNoData;
    bool mDeleteImages;
    unsigned int mStripHeight;
    LTIPixel* mDefaultBackgroundPixel;
    LTIReusableBSQBuffer* mWorkBuffer;
    mutable std::vector<unsigned int> mSearchHits;
};

} // namespace DororoDire

#endif
