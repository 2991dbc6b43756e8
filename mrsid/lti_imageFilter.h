// The base of the image stages that transform the output of a previous stage.
#ifndef DORORODIRE_LTI_IMAGEFILTER_H
#define DORORODIRE_LTI_IMAGEFILTER_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_scene.h"

namespace DororoDire {

// Geometry, strip height, file size, encoding cost and reader scene are the previous stage's.
// Without a previous stage (a filter that makes its pixels otherwise) those operations answer
// 50003, or 0 and false where they return no status. An owned previous stage is deleted with
// the filter.
class LTIImageFilter : public LTIImageStage {
public:
    ~LTIImageFilter() override;

    // 50003 without a previous stage; the subclass then copies the previous stage's properties.
    LT_STATUS initialize() override;
    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    long long getPhysicalFileSize() const override;
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;
    unsigned int getStripHeight() const override;
    LT_STATUS setStripHeight(unsigned int stripHeight) override;
    unsigned long long getEncodingCost(LTIScene const& scene) const override;
    bool getReaderScene(LTIScene const& scene, LTIScene& readerScene) const override;
    // This filter's metadata, then the previous stage's.
    LT_STATUS removeAllMetadata() override;
    virtual LTIImageStage* getPreviousStage() const;

protected:
    LTIImageFilter(LTIImageStage* previousStage, bool takeOwnership);

private:
    bool mOwnsPreviousStage;
    LTIImageStage* mPreviousStage;
};

// A filter whose image has a geometry of its own (a canvas, a rescaled child, a mosaic): the
// dimensions and projections at a magnification are the image's, value x magnification.
class LTIOwnGeometryImageFilter : public LTIImageFilter {
public:
    LT_STATUS getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const override;
    LT_STATUS projectPointAtMag(double value, double mag, double& out) const override;
    LT_STATUS projectDimAtMag(double value, double mag, double& out) const override;

protected:
    using LTIImageFilter::LTIImageFilter;
};

} // namespace DororoDire

#endif
