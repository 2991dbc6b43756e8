// The DEM writer: write file, frame description, the data set built from rows, and its header.
#include "InternalFormats/DEM/DemWriteFile.h"

#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/DEM/DemLocal.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/CorrelationCSInfo.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using Vell::FormatCodecCorrelation;
using Vell::FormatCodecException;
using Vell::FormatCodecPropertyInterface;

// Turns one frame of 32-bit float elevations into a DEM file. The frame object collects dimensions
// and properties; writeImageFileFrame then checks them against the row iterator, prepares the side
// files, has the frame build the whole data set in memory and only then writes it to the output.
// The build fills the header from the DEM correlation first, because the profiles take their
// positions from the header, and reads the rows last, because each row touches every profile. One
// output takes one frame; naming the file again starts afresh.
int const kElevationBits = 32;

// Throws a pointer, so a handler must catch FormatCodecException* and not a reference. Because it
// does not return, callers use a pointer right after the check that refuses null.
[[noreturn]] void refuse(char const* message, FormatCodecException::ExceptionType type)
{
    throw new FormatCodecException(Vell::AsciiStringBuffer(message), type);
}

bool isFeet(FormatCodecCorrelation::Units units)
{
    // A DEM read back gives US survey feet; both feet make DEM feet, so the units survive.
    return units == FormatCodecCorrelation::kFeet || units == FormatCodecCorrelation::kUSSurveyFeet;
}

// A unit added here also needs a case in the switch of setDEMProperties, whose default leaves the
// header's ground units as they were.
bool isGroundUnit(FormatCodecCorrelation::Units units)
{
    return units == FormatCodecCorrelation::kMeters || isFeet(units) || units == FormatCodecCorrelation::kRadians ||
           units == FormatCodecCorrelation::kArcSeconds || units == FormatCodecCorrelation::kDegrees;
}

// The DEM header's horizontal datum code; 0 for none.
int headerDatum(CorrelationCSInfo::ReferenceDatum datum)
{
    // The 0 of the default case is not written: setDEMProperties then leaves the header's datum as
    // it is.
    switch (datum) {
    case CorrelationCSInfo::kNAD27:
        return 1;
    case CorrelationCSInfo::kNAD83:
        return 4;
    case CorrelationCSInfo::kWGS72:
        return 2;
    case CorrelationCSInfo::kWGS84:
        return 3;
    case CorrelationCSInfo::kOldHawaii:
        return 5;
    case CorrelationCSInfo::kPuertoRico:
        return 6;
    default:
        return 0;
    }
}

int headerSystem(CorrelationCSInfo::ReferenceSystem system)
{
    // Unlike the 0 of headerDatum, this 0 does go into the header, where it is the code for
    // geographic coordinates.
    switch (system) {
    case CorrelationCSInfo::kUTM:
        return 1;
    case CorrelationCSInfo::kStatePlane:
        return 2;
    default:
        return 0;
    }
}

std::string sideFilePath(Vell::FormatCodecExternalCorrelation const& side)
{
    Vell::FileSpecifier file;
    side.getFileSpecifier(file);
    return Vell::singleByteText(file.string());
}

} // namespace

// ---- DemWriteFile ----

DemWriteFile::DemWriteFile(DemFormatCodec const& codec) : mCodec(codec) {}

DemWriteFile::~DemWriteFile() = default;

Vell::WriteImageFileFrameInterface* DemWriteFile::newWriteImageFileFrameInterface()
{
    // The frame's side-file set is made for the file now open, so setFileName has to succeed
    // before a frame can be had.
    if (mOutput.get() == nullptr)
        return nullptr;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> sideFiles(new (std::nothrow) CorrelationPropertySetIterator(
        CorrelationPropertySetIterator::kWrite, mCodec, mFile, nullptr));
    if (sideFiles == nullptr)
        return nullptr;
    // The frame takes over the set. It is released only once the frame exists, so that a null
    // allocation leaves the set to be deleted here.
    auto* frame = new (std::nothrow) DemWriteFileFrame(sideFiles.get());
    if (frame != nullptr)
        sideFiles.release();
    return frame;
}

Vell::ImageFormatCodec const* DemWriteFile::formatCodec() const { return &mCodec; }

bool DemWriteFile::setFileName(Vell::FileSpecifier const& file)
{
    // The previous output goes first, even when the new name is then turned down; in that case
    // mFile keeps the earlier name although nothing is open.
    mOutput.discard();
    if (file.type() != Vell::FileSpecifier::kPath)
        return false;
    mFile = file;
    // The limit of one frame counts per naming, so one write file can produce several DEM files in
    // turn.
    mWritten = false;
    return mOutput.open(Vell::singleByteText(file.string()));
}

Vell::FileSpecifier const* DemWriteFile::fileName() const { return &mFile; }

int DemWriteFile::numFilesInClosureSet() { return 1; }

// The set has one member, the DEM itself, so the index makes no difference.
Vell::FileSpecifier DemWriteFile::getClosureSetMember(int) { return mFile; }

bool DemWriteFile::writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows)
{
    // These checks come before any side file is made or row is read, so a refusal here leaves the
    // open output as it was and a corrected frame can still be written.
    if (frame == nullptr || rows == nullptr)
        refuse("NULL parameter", FormatCodecException::kInvalidFrameAttributes);
    auto* described = dynamic_cast<DemWriteFileFrame*>(frame);
    if (described == nullptr)
        refuse("Invalid Frame Attributes", FormatCodecException::kInvalidFrameAttributes);
    int const columns = rows->numColumns();
    int const height = rows->numRows();
    if (columns < 1 || height < 1)
        refuse("Invalid RowIterator dimensions", FormatCodecException::kInvalidRowIteratorDimensions);
    // Rows may be longer than the elevations need, but not shorter. The product is taken in 64
    // bits because 4 * columns passes the int range above 536870911 columns.
    if (columns != described->columns() || height != described->rows() ||
        static_cast<long long>(rows->rowBytes()) < 4LL * columns)
        refuse("RowIterator-Set Parameters mismatch", FormatCodecException::kRowIteratorMismatch);
    // Before anything is made for the frame.
    if (mWritten)
        refuse("DEM does not support multiple frames", FormatCodecException::kMultipleFramesNotSupported);
    WriterOutput::SideFiles sideFiles;
    sideFiles.forImage(mOutput.name(), &mOutput);
    described->makeSideFiles(sideFiles);
    sideFiles.keep();
    // A stop asked for by the rows is an ordinary end and answers false; other build failures
    // throw. Neither sets mWritten.
    if (!described->buildDEM(rows)) {
        if (described->stopped())
            return false;
        refuse("Could not build DEM", FormatCodecException::kInvalidFrameAttributes);
    }
    // Checked after the build, since builder() is null until buildDEM has run. A missing
    // georeference is reported here because setDEMProperties lets it pass.
    if (!described->requiredPropertiesSet() || described->builder() == nullptr || !described->builder()->isValid())
        refuse("Required Properties Not Set", FormatCodecException::kRequiredPropertiesNotSet);

    // Records are buffered: only the close tells whether all of them reached the file.
    bool const stored = mOutput.get() != nullptr && described->builder()->writeToFile(mOutput.get()) &&
                        sideFiles.placeImage(mOutput);
    if (!stored) {
        // The incomplete output is dropped before either exception leaves. A refused side file is
        // raised first, so the general write error is thrown only when the side files are not the
        // cause.
        mOutput.discard();
        sideFiles.raiseIfRefused();
        std::string const message = mOutput.failure("Could not write DEM file");
        throw new Vell::FileIOException(Vell::AsciiStringBuffer(message.c_str()), Vell::FileIOException::kWriteError);
    }
    // Set before the side files are placed: the image already has its name by then, and should
    // placing them throw, a second frame must still be refused.
    mWritten = true;
    sideFiles.placeWithImage();
    return true;
}

// ---- DemWriteFileFrame ----

DemWriteFileFrame::DemWriteFileFrame(Vell::FormatCodecPropertySetIterator* sideFiles)
    : mSideFiles(sideFiles), mProperties(new DemPropertySetIterator)
{
}

DemWriteFileFrame::~DemWriteFileFrame() = default;

void DemWriteFileFrame::setDimensions(int rows, int columns)
{
    // Both must be set before buildDEM, which makes one profile per column with one point per row,
    // and must equal the row iterator's own dimensions for writeImageFileFrame to accept it.
    mRows = rows;
    mColumns = columns;
}

void DemWriteFileFrame::setDataModel(Vell::DataModelAttributes::DataModelType type)
{
    if (type != Vell::DataModelAttributes::kPlainDataModel)
        refuse("Unsupported data model type", FormatCodecException::kUnsupportedDataModel);
}

void DemWriteFileFrame::setBitsPerPixel(int bitsPerPixel)
{
    if (bitsPerPixel != kElevationBits)
        refuse("Invalid Bits Per Pixel", FormatCodecException::kInvalidBitsPerPixel);
}

void DemWriteFileFrame::setBitsUsedPerPixel(int bits)
{
    if (bits != kElevationBits)
        refuse("Invalid Bits Per Pixel", FormatCodecException::kInvalidBitsPerPixel);
}

void DemWriteFileFrame::setNumPaletteEntries(int count)
{
    if (count != 0)
        refuse("Unsupported palette", FormatCodecException::kUnsupportedDataModel);
}

void DemWriteFileFrame::setPaletteEntries(unsigned char* bytes)
{
    if (bytes != nullptr)
        refuse("Unsupported palette", FormatCodecException::kUnsupportedDataModel);
}

Vell::FormatCodecPropertySetIterator* DemWriteFileFrame::newPropertySetIterator()
{
    // The set is made anew on each call and belongs to the caller. It shows what can be set, not
    // what setProperty has taken into mProperties.
    std::unique_ptr<DemPropertySetIterator> set(DemPropertySetIterator::createNewIterator());
    if (set == nullptr)
        return nullptr;
    if (mSideFiles != nullptr) {
        for (mSideFiles->start(); !mSideFiles->endOfList(); mSideFiles->step()) {
            FormatCodecPropertyInterface const* property = mSideFiles->openProperty();
            if (dynamic_cast<FormatCodecCorrelation const*>(property) != nullptr)
                set->appendProperty(property);
        }
        // The cursor of mSideFiles is shared with isOwnSideFile, so each walk leaves it rewound.
        mSideFiles->start();
    }
    set->start();
    return set.release();
}

FormatCodecPropertyInterface* DemWriteFileFrame::getProperty(FormatCodecPropertyInterface::PropertyIdentifier id)
{
    // Searches a fresh set of defaults and side-file correlations; properties taken by setProperty
    // are found with getDemProperty instead.
    return DemLocal::firstCopy(newPropertySetIterator(),
                               [id](FormatCodecPropertyInterface const& property) { return property.getIdentifier() == id; });
}

FormatCodecPropertyInterface* DemWriteFileFrame::getProperty(Vell::StringBuffer const& name)
{
    return DemLocal::firstCopy(DemPropertySetIterator::createNewIterator(), [&name](FormatCodecPropertyInterface const& property) {
        return DemLocal::isSameString(property.getName(), name);
    });
}

bool DemWriteFileFrame::setProperty(FormatCodecPropertyInterface const* property)
{
    if (property == nullptr)
        return false;
    bool taken = false;
    if (property->getIdentifier() == FormatCodecPropertyInterface::kCorrelation) {
        auto const* correlation = dynamic_cast<FormatCodecCorrelation const*>(property);
        // Validity is enough for a correlation that is not geographic, such as one in a side file;
        // the unit checks below apply to geographic ones only.
        taken = correlation != nullptr && correlation->isValid();
        if (auto const* geo = dynamic_cast<Vell::FormatCodecGeoCorrelation const*>(property)) {
            // Both start as kNoUnits, so a correlation that leaves its ground units unset fails
            // isGroundUnit and is turned down, while absent vertical units are accepted.
            FormatCodecCorrelation::Units ground = FormatCodecCorrelation::kNoUnits;
            FormatCodecCorrelation::Units vertical = FormatCodecCorrelation::kNoUnits;
            geo->getResolutionUnits(ground);
            geo->getVerticalUnits(vertical);
            taken = taken && isGroundUnit(ground) &&
                    (!geo->hasVerticalUnits() || vertical == FormatCodecCorrelation::kMeters || isFeet(vertical));
        }
    } else {
        taken = dynamic_cast<DemProperty const*>(property) != nullptr;
    }
    if (taken)
        mProperties->appendProperty(property);
    return taken;
}

// The whole set is replaced, so pointers obtained from getDemProperty must not be used afterwards.
void DemWriteFileFrame::resetProperties() { mProperties.reset(new DemPropertySetIterator); }

bool DemWriteFileFrame::requiredPropertiesSet() const { return getDemProperty(DemProperty::kDemGeoreference) != nullptr; }

FormatCodecPropertyInterface* DemWriteFileFrame::getDemProperty(DemProperty::DemPropertyId id) const
{
    FormatCodecPropertyInterface* found = nullptr;
    // Although the method is const, it moves the cursor of mProperties and rewinds it at the end,
    // so it must not be called in the middle of another walk over that set.
    for (mProperties->start(); found == nullptr && !mProperties->endOfList(); mProperties->step()) {
        FormatCodecPropertyInterface* property = mProperties->openProperty();
        auto const* dem = dynamic_cast<DemProperty const*>(property);
        if (dem != nullptr && dem->getDemPropertyId() == id)
            found = property;
    }
    mProperties->start();
    return found;
}

bool DemWriteFileFrame::setDEMProperties()
{
    // Needs a builder and the final dimensions. buildDEM calls it before making profiles, because
    // it reads the x resolution and corner 0 back from the header.
    DEMHeaderBuilder* header = mBuilder != nullptr ? mBuilder->headerBuilder() : nullptr;
    if (header == nullptr || mProperties == nullptr)
        return false;
    auto const* correlation = dynamic_cast<Vell::FormatCodecGeoCorrelation const*>(getDemProperty(DemProperty::kDemGeoreference));
    // Passing without a correlation leaves it to requiredPropertiesSet to name the problem, where
    // false would only be reported as a DEM that could not be built.
    if (correlation == nullptr)
        return true;

    FormatCodecCorrelation::Units units = FormatCodecCorrelation::kNoUnits;
    correlation->getResolutionUnits(units);
    // Brings degrees to the arc-seconds that ground unit 3 stands for; other units keep their
    // numbers. A resolution of 0.01 degrees becomes 36, and an insertion point at -120 becomes
    // -432000.
    double factor = 1.0;
    switch (units) {
    case FormatCodecCorrelation::kMeters:
        header->setGroundUnits(2);
        break;
    case FormatCodecCorrelation::kFeet:
    case FormatCodecCorrelation::kUSSurveyFeet:
        header->setGroundUnits(1);
        break;
    case FormatCodecCorrelation::kRadians:
        header->setGroundUnits(0);
        break;
    case FormatCodecCorrelation::kArcSeconds:
        header->setGroundUnits(3);
        break;
    case FormatCodecCorrelation::kDegrees:
        header->setGroundUnits(3);
        factor = 3600.0;
        break;
    default:
        break;
    }

    Vell::Vector2d resolution;
    Vell::Vector2d scale;
    correlation->getResolution(resolution);
    correlation->getScale(scale);
    // The scale enlarges the pixel only; the insertion point below is converted by the factor but
    // not scaled.
    double const xResolution = resolution.x * scale.x * factor;
    double const yResolution = resolution.y * scale.y * factor;
    header->setXYResolution(xResolution, yResolution);

    // The insertion point is the raster's outer south-west corner; the header's corners are
    // those of the elevation points, where GDAL and published DEMs put them (outer corners read
    // back one row taller and half a pixel off).
    Vell::Point3d corner;
    correlation->getInsertionPoint(corner);
    // With an insertion point at x = 500000, a resolution of 30 and 101 columns, west is 500015
    // and east is 500015 + 100 * 30 = 503015: n points span n - 1 steps.
    double const west = corner.x * factor + xResolution / 2;
    double const south = corner.y * factor + yResolution / 2;
    double const east = west + (mColumns - 1) * xResolution;
    double const north = south + (mRows - 1) * yResolution;
    // The corners run clockwise from the south-west. buildDEM relies on number 0 being the
    // south-west one.
    header->setCornerPoint(0, west, south);
    header->setCornerPoint(1, west, north);
    header->setCornerPoint(2, east, north);
    header->setCornerPoint(3, east, south);

    if (correlation->hasGeoDescription()) {
        Vell::StringBuffer description;
        Vell::StringBuffer narrow;
        correlation->getGeoDescription(description);
        Vell::StringBuffer::convertString(description, narrow, Vell::StringBuffer::kSingleByte);
        header->setDescription(Vell::singleByteText(narrow).c_str());
    }

    if (correlation->hasHorizontalEPSGCode()) {
        int code = 0;
        correlation->getHorizontalEPSGCode(code);
        CorrelationCSInfo::ReferenceDatum datum = CorrelationCSInfo::kUnknownDatum;
        CorrelationCSInfo::ReferenceSystem system = CorrelationCSInfo::kUnknownSystem;
        // The zone stays -1 when the lookup supplies none, and is handed to the header like that.
        int zone = -1;
        CorrelationCSInfo::getHorizontalEPSGInfo(code, datum, system, zone);
        if (int const headerCode = headerDatum(datum))
            header->setHorizontalDatum(headerCode);
        header->setRefSystem(headerSystem(system), zone);
    }

    if (correlation->hasVerticalEPSGCode()) {
        int code = 0;
        correlation->getVerticalEPSGCode(code);
        CorrelationCSInfo::VerticalDatum datum = CorrelationCSInfo::kUnknownVerticalDatum;
        CorrelationCSInfo::getVerticalEPSGInfo(code, datum);
        // The enumerators are written as the header's codes, so renumbering them would change the
        // files. Other datums leave the header's value alone.
        if (datum == CorrelationCSInfo::kMeanSeaLevel || datum == CorrelationCSInfo::kNGVD29 ||
            datum == CorrelationCSInfo::kNAVD88)
            header->setVerticalDatum(static_cast<int>(datum));
    }

    if (correlation->hasVerticalUnits()) {
        FormatCodecCorrelation::Units vertical = FormatCodecCorrelation::kNoUnits;
        correlation->getVerticalUnits(vertical);
        if (isFeet(vertical))
            header->setElevUnits(1);
        else if (vertical == FormatCodecCorrelation::kMeters)
            header->setElevUnits(2);
    } else {
        header->setElevUnits(header->elevUnits());
    }
    header->setZResolution(1.0f);
    return true;
}

bool DemWriteFileFrame::buildDEM(Vell::RowIteratorInterface* rows)
{
    // Cleared for each build, so that stopped() speaks of the latest one and writeImageFileFrame
    // can tell a stop from a failure.
    mStopped = false;
    if (rows == nullptr)
        return false;
    // Replaces the data set of an earlier build, so pointers taken from builder() before this call
    // are no longer valid.
    mBuilder.reset(new (std::nothrow) DEMBuilder(mColumns));
    if (mBuilder == nullptr || !mBuilder->isReady() || !setDEMProperties())
        return false;

    bool customVoid = false;
    // Without a readable void property this default still matters: readRows puts it in place of
    // values that are not finite.
    float voidValue = DEMProfile::voidElevValue();
    if (auto const* data = dynamic_cast<Vell::FormatCodecVoidDataProperty const*>(getDemProperty(DemProperty::kDemVoidValue)))
        customVoid = data->getValue(voidValue);

    DEMHeaderBuilder const* header = mBuilder->headerBuilder();
    double const xResolution = header->xResolution();
    // The south-west corner is the first point of the first profile.
    DEMXYCoord const southWest = header->cornerPoint(0);
    double const x0 = southWest.x;
    double const y0 = southWest.y;
    // All profiles must exist before the first row is read, since a row holds one point of each.
    // With x0 = 500015 and a resolution of 30, column 2 starts at 500075; all start at the same y.
    for (int column = 0; column < mColumns; ++column) {
        if (!mBuilder->nextProfileBuilder(mRows))
            return false;
        DEMProfileBuilder* profile = mBuilder->currentProfileBuilder();
        profile->setFirstCoord(x0 + column * xResolution, y0);
        if (customVoid)
            profile->setVoid(voidValue);
    }
    if (!readRows(*rows, voidValue))
        return false;
    if (customVoid)
        mBuilder->setVoid(voidValue);
    return mBuilder->finalize();
}

bool DemWriteFileFrame::readRows(Vell::RowIteratorInterface& rows, float voidValue)
{
    // Each profile holds its column from the bottom row up: row r of the image is point
    // rows - 1 - r of every profile.
    std::vector<float*> profiles;
    try {
        // Running out of memory here answers false before the rows are begun, so there is nothing
        // to end.
        profiles.resize(static_cast<std::size_t>(mColumns));
    } catch (std::bad_alloc const&) {
        return false;
    }
    for (int column = 0; column < mColumns; ++column)
        profiles[static_cast<std::size_t>(column)] = mBuilder->getProfileBuilder(column, -1)->elevationData();

    rows.beginReadingRows();
    try {
        // Asked again once reading has begun, and needed because buildDEM is public and can be
        // called without the check in writeImageFileFrame. The sign is tested first, as a negative
        // count would turn into a huge size_t.
        int const rowBytes = rows.rowBytes();
        std::size_t const usedBytes = static_cast<std::size_t>(mColumns) * sizeof(float);
        if (rowBytes < 0 || static_cast<std::size_t>(rowBytes) < usedBytes)
            refuse("RowIterator-Set Parameters mismatch", FormatCodecException::kRowIteratorMismatch);
        Vell::DataBuffer buffer(rowBytes);
        unsigned char const* bytes = buffer.dataPtr();
        for (int r = 0; r < mRows; ++r) {
            rows.getRow(&buffer);
            // With three rows, image row 0 goes to point 2 and row 2 to point 0.
            std::size_t const point = static_cast<std::size_t>(mRows - 1 - r);
            for (std::size_t column = 0; column < profiles.size(); ++column) {
                float value;
                // Copied byte by byte, as the buffer is plain bytes and need not be aligned for
                // float.
                std::memcpy(&value, bytes + column * sizeof(float), sizeof value);
                // NaN and the infinities become void points; finite values are stored unchanged,
                // so an elevation equal to the void value is void too.
                profiles[column][point] = std::isfinite(value) ? value : voidValue;
            }
            // The iterator is not advanced past the last row, so a stop can be asked for only
            // between rows.
            if (r + 1 < mRows && !rows.incrementRowPointer()) {
                mStopped = true;
                break;
            }
        }
    } catch (...) {
        // An exception from ending the rows is swallowed here, so that the caller gets the one
        // that broke off the reading.
        try {
            rows.doneReadingRows();
        } catch (...) {
        }
        throw;
    }
    rows.doneReadingRows();
    return !mStopped;
}

bool DemWriteFileFrame::isOwnSideFile(FormatCodecPropertyInterface const& property) const
{
    auto const* side = dynamic_cast<Vell::FormatCodecExternalCorrelation const*>(&property);
    if (side == nullptr || mSideFiles == nullptr)
        return false;
    // Paths are compared as exact text, and a side file without a path is never the frame's own.
    std::string const path = sideFilePath(*side);
    bool own = false;
    for (mSideFiles->start(); !own && !path.empty() && !mSideFiles->endOfList(); mSideFiles->step()) {
        auto const* member = dynamic_cast<Vell::FormatCodecExternalCorrelation const*>(mSideFiles->openProperty());
        own = member != nullptr && sideFilePath(*member) == path;
    }
    mSideFiles->start();
    return own;
}

void DemWriteFileFrame::makeSideFiles(WriterOutput::SideFiles& sideFiles)
{
    // Side files of another image (copied from a file read) are that image's to keep.
    sideFiles.addFrom(*mProperties, mRows, mColumns, kElevationBits,
                      [&](Vell::FormatCodecExternalCorrelation const& side) { return isOwnSideFile(side); });
}
