// The one frame of a JPEG 2000 file.
#include "InternalFormats/JPEG2000/Jpeg2000ReadFileFrame.h"

#include "InternalFormats/InternalFormatsResourceFinder.h"
#include "InternalFormats/JPEG2000/Jpeg2000Correlation.h"
#include "InternalFormats/JPEG2000/Jpeg2000ErmNames.h"
#include "InternalFormats/JPEG2000/Jpeg2000GeoTiff.h"
#include "InternalFormats/JPEG2000/Jpeg2000RowIterator.h"
#include "InternalFormats/ViewFileInfo.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <utility>

namespace {

// Turns an opened file into a frame. The constructor does the work that can fail: it parses the
// header into mLayout, settles the pixel depth from the band count and builds the correlation and
// texts from the GeoJP2 placement. Afterwards the frame hands out what it holds: getRowIterator
// picks an iterator by mBitsUsed and gives it the shared input and the layout, and
// newPropertySetIterator gathers the stored properties with the side-file correlations.
unsigned int const kEmptyDatumText = 17115;
unsigned int const kEmptyProjectionText = 17116;

// The file's placement from its GeoJP2 box, named as the ECW JPEG 2000 readers name them; a
// file without one, or whose coordinate system has no such names, is "RAW".
InternalFormats::ViewFileInfo fileInfo(Jpeg2000::Layout const& layout, Jpeg2000Boxes::Jp2Facts const& facts)
{
    InternalFormats::ViewFileInfo info;
    info.width = layout.width();
    info.height = layout.height();
    info.bands = layout.bands;
    info.datum = "RAW";
    info.projection = "RAW";
    Jpeg2000GeoTiff::Placement placement;
    std::string datum;
    std::string projection;
    bool feet = false;
    // Each test needs the one before it: a box, then a placement read from it, then names for its
    // EPSG code. If one fails, the placement is dropped whole and info keeps "RAW" and its default
    // cells.
    if (facts.hasGeoTiff && Jpeg2000GeoTiff::readPlacement(facts.geoTiff, placement) &&
        Jpeg2000ErmNames::namesOfEpsg(placement.epsg, datum, projection, feet)) {
        info.datum = datum;
        info.projection = projection;
        // Geographic wins over feet; model type 0, not stated, is treated like projected and gives
        // feet or meters.
        info.cellUnits = placement.modelType == 2 ? InternalFormats::ViewFileInfo::kCellDegrees
                         : feet                   ? InternalFormats::ViewFileInfo::kCellFeet
                                                  : InternalFormats::ViewFileInfo::kCellMeters;
        info.cellIncrementX = placement.cellX;
        info.cellIncrementY = placement.cellY;
        info.originX = placement.originX;
        info.originY = placement.originY;
    }
    return info;
}

// Falls back on the resource string emptyId when the name is empty, so the property still has a
// text to show.
Vell::StringBuffer textOr(std::string const& text, unsigned int emptyId)
{
    Vell::StringBuffer value;
    if (text.empty())
        InternalFormatsResourceFinder::formatLoadString(emptyId, value);
    else
        value = SideFile::buffer(text);
    return value;
}

} // namespace

Jpeg2000ReadFileFrame::Jpeg2000ReadFileFrame(Vell::FileSpecifier const& file,
                                             std::shared_ptr<Jpeg2000::InputFile const> input,
                                             Vell::FormatCodecPropertySetIterator* sideFiles)
    : ViewFrame(file, sideFiles), mInput(std::move(input)), mLayout()
{
    Jpeg2000Boxes::Jp2Facts facts;
    std::string error;
    if (!mInput)
        InternalFormats::throwCorruptFile("Jpeg2000ReadFileFrame: the file does not open");
    mInput->requireAsOpened();
    bool const laidOut = Jpeg2000::readLayout(*mInput, mLayout, facts, error);
    // A header read from a file changed meanwhile is not the opened file's.
    mInput->requireAsOpened();
    // Tested only after the second check, so a parse that failed because the file changed is
    // reported as a change, not as a bad layout.
    if (!laidOut)
        InternalFormats::throwCorruptFile(("Jpeg2000ReadFileFrame: " + error).c_str());
    // One band leaves mBitsUsed as the base class set it, and getRowIterator takes any value but
    // 24 as gray. Two or five bands throw.
    if (mLayout.bands == 3 || mLayout.bands == 4)
        mBitsUsed = 24;
    else if (mLayout.bands != 1)
        InternalFormats::throwCorruptFile("Jpeg2000ReadFileFrame: unsupported band count");

    InternalFormats::ViewFileInfo const info = fileInfo(mLayout, facts);
    // The correlation depends on the datum alone; the projection is tested separately below.
    if (!Jpeg2000Texts::isRaw(info.datum)) {
        mCorrelation.reset(new Jpeg2000Correlation(info));
        mDatum.reset(new Jpeg2000StringProperty(textOr(info.datum, kEmptyDatumText), Jpeg2000StringProperty::kDatum));
    }
    if (!Jpeg2000Texts::isRaw(info.projection))
        mProjection.reset(new Jpeg2000StringProperty(textOr(info.projection, kEmptyProjectionText),
                                                     Jpeg2000StringProperty::kProjection));
    setSize(mLayout.height(), mLayout.width());
}

Jpeg2000ReadFileFrame::~Jpeg2000ReadFileFrame() = default;

Vell::RowIteratorInterface* Jpeg2000ReadFileFrame::getRowIterator()
{
    if (mBitsUsed == 24)
        return new Jpeg2000RowIteratorUC_24_32(mInput, mLayout);
    return new Jpeg2000RowIteratorUC_8_8(mInput, mLayout);
}

Vell::FormatCodecPropertySetIterator* Jpeg2000ReadFileFrame::newPropertySetIterator()
{
    auto* set = new Jpeg2000PropertySetIterator;
    appendFileCorrelation(*set);
    // The frame keeps ownership of both texts; either pointer is null when its name was raw.
    set->appendProperty(mDatum.get());
    set->appendProperty(mProjection.get());
    InternalFormats::appendValidSideCorrelations(*set, mSideFiles.get());
    return set;
}

Vell::FormatCodecCorrelation const* Jpeg2000ReadFileFrame::fileCorrelation() const { return mCorrelation.get(); }
