// The one frame of an ECW file.
#include "InternalFormats/ECW/EcwReadFileFrame.h"

#include "InternalFormats/ECW/EcwCorrelation.h"
#include "InternalFormats/ECW/EcwRowIterator.h"
#include "InternalFormats/ECW/EcwView.h"
#include "InternalFormats/InternalFormatsMutex.h"
#include "Vell/FileIdentity.h"
#include "VellFormats/Correlation/SideFileAccess.h"

// Describes an ECW image and makes its row iterators. The constructor opens a view just long
// enough to read the size, band count and georeference, and the band count becomes mBitsUsed, by
// which getRowIterator later picks the iterator class. The constructor takes no lock because its
// caller already holds the non-recursive codec mutex, whereas getRowIterator claims it itself.
EcwReadFileFrame::EcwReadFileFrame(Vell::FileSpecifier const& file, Vell::FormatCodecPropertySetIterator* sideFiles)
    : ViewFrame(file, sideFiles), mCorrelation(), mHandle(nullptr)
{
    InternalFormats::EcwViewOpener& opener = InternalFormats::ecwViewOpener();
    if (!opener.decodes())
        InternalFormats::throwCorruptFile("ECW decoding is not available");
    std::string const path = Vell::singleByteText(mFile.string());
    std::unique_ptr<InternalFormats::EcwView> view(opener.openView(path));
    InternalFormats::ViewFileInfo info;
    if (!view || !view->getFileInfo(info) || info.width <= 0 || info.height <= 0)
        InternalFormats::throwCorruptFile("EcwReadFileFrame: the file does not open");
    switch (info.bands) {
    case 1:
        mBitsUsed = 8;
        break;
    case 3:
        mBitsUsed = 24;
        break;
    case 4:
        mBitsUsed = 32;
        break;
    default:
        InternalFormats::throwCorruptFile("EcwReadFileFrame: unsupported band count");
    }
    mCorrelation.reset(new EcwCorrelation(info));
    setSize(info.height, info.width);
    // The facts are copied by now, and each row iterator opens a view of its own.
    view.reset();
    // Opened last, since a throw above would skip the destructor that closes it.
    mHandle = std::fopen(path.c_str(), "rb");
}

EcwReadFileFrame::~EcwReadFileFrame()
{
    // The handle is null when fopen failed, and fclose must not be given null.
    if (mHandle != nullptr)
        std::fclose(mHandle);
}

Vell::RowIteratorInterface* EcwReadFileFrame::getRowIterator()
{
    InternalFormats::AutoMutexLocker codecLock;
    switch (mBitsUsed) {
    case 32:
        return new EcwRowIteratorUC_32_32(mFile, mHeight, mWidth);
    case 24:
        return new EcwRowIteratorUC_24_32(mFile, mHeight, mWidth);
    default:
        return new EcwRowIteratorUC_8_8(mFile, mHeight, mWidth);
    }
}

Vell::FormatCodecPropertySetIterator* EcwReadFileFrame::newPropertySetIterator()
{
    std::unique_ptr<EcwPropertySetIterator> set(new EcwPropertySetIterator);
    appendFileCorrelation(*set);
    InternalFormats::appendValidSideCorrelations(*set, mSideFiles.get());
    // The set is still owned here, so returning null frees it.
    if (set->numProperties() == 0)
        return nullptr;
    return set.release();
}

Vell::FormatCodecCorrelation const* EcwReadFileFrame::fileCorrelation() const { return mCorrelation.get(); }
