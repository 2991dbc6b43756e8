// The base of the image stages that transform the output of a previous stage.
#include "mrsid/lti_imageFilter.h"

namespace DororoDire {

// Forwards questions about geometry, strip height, cost and metadata one link down a chain of
// stages, so the answer comes from the stage where the forwarding ends. The link is a raw pointer
// that may be null, and the forwarding methods test it first. LTIOwnGeometryImageFilter cuts the
// chain for sizes and projections by calling the LTIImage versions instead.
LTIImageFilter::LTIImageFilter(LTIImageStage* previousStage, bool takeOwnership)
    : mOwnsPreviousStage(takeOwnership), mPreviousStage(previousStage)
{
}

LTIImageFilter::~LTIImageFilter()
{
    // With the flag false nothing is deleted, so the caller must keep the previous stage alive for
    // as long as the filter is used.
    if (mOwnsPreviousStage)
        delete mPreviousStage;
}

LT_STATUS LTIImageFilter::initialize()
{
    LT_STATUS const status = LTIImageStage::initialize();
    if (status != LT_STS_Success)
        return status;
    return mPreviousStage != nullptr ? LT_STS_Success : LT_STS_NoMetadataEncoding;
}

LT_STATUS LTIImageFilter::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    // On the null path width and height stay unwritten, so look at the status before using them.
    return mPreviousStage != nullptr ? mPreviousStage->getDimsAtMag(mag, width, height) : LT_STS_NoMetadataEncoding;
}

long long LTIImageFilter::getPhysicalFileSize() const
{
    return mPreviousStage != nullptr ? mPreviousStage->getPhysicalFileSize() : 0;
}

LT_STATUS LTIImageFilter::projectPointAtMag(double value, double mag, double& out) const
{
    return mPreviousStage != nullptr ? mPreviousStage->projectPointAtMag(value, mag, out) : LT_STS_NoMetadataEncoding;
}

LT_STATUS LTIImageFilter::projectDimAtMag(double value, double mag, double& out) const
{
    return mPreviousStage != nullptr ? mPreviousStage->projectDimAtMag(value, mag, out) : LT_STS_NoMetadataEncoding;
}

unsigned int LTIImageFilter::getStripHeight() const
{
    return mPreviousStage != nullptr ? mPreviousStage->getStripHeight() : 0u;
}

LT_STATUS LTIImageFilter::setStripHeight(unsigned int stripHeight)
{
    // The filter keeps no height of its own, so filters that share a previous stage share its
    // strip height too.
    return mPreviousStage != nullptr ? mPreviousStage->setStripHeight(stripHeight) : LT_STS_NoMetadataEncoding;
}

unsigned long long LTIImageFilter::getEncodingCost(LTIScene const& scene) const
{
    return mPreviousStage != nullptr ? mPreviousStage->getEncodingCost(scene) : 0u;
}

bool LTIImageFilter::getReaderScene(LTIScene const& scene, LTIScene& readerScene) const
{
    // Without a previous stage readerScene is left as it was passed in.
    return mPreviousStage != nullptr && mPreviousStage->getReaderScene(scene, readerScene);
}

LT_STATUS LTIImageFilter::removeAllMetadata()
{
    LT_STATUS const status = LTIImageStage::removeAllMetadata();
    if (status != LT_STS_Success || mPreviousStage == nullptr)
        return status;
    // If this call fails, the filter's own metadata is already gone; nothing is rolled back.
    return mPreviousStage->removeAllMetadata();
}

LTIImageStage* LTIImageFilter::getPreviousStage() const
{
    return mPreviousStage;
}

LT_STATUS LTIOwnGeometryImageFilter::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    return LTIImage::getDimsAtMag(mag, width, height);
}

LT_STATUS LTIOwnGeometryImageFilter::projectPointAtMag(double value, double mag, double& out) const
{
    return LTIImage::projectPointAtMag(value, mag, out);
}

LT_STATUS LTIOwnGeometryImageFilter::projectDimAtMag(double value, double mag, double& out) const
{
    return LTIImage::projectDimAtMag(value, mag, out);
}

} // namespace DororoDire
