// The JPEG 2000 writer: write file and frame description.
#include "InternalFormats/JPEG2000/Jpeg2000WriteFile.h"

#include "InternalFormats/JPEG2000/Jpeg2000Compression.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include <cmath>

namespace {

using Vell::DataModelAttributes;
using Vell::FormatCodecException;
using Vell::FormatCodecPropertyInterface;

[[noreturn]] void refuse(char const* message, FormatCodecException::ExceptionType type)
{
    throw new FormatCodecException(Vell::AsciiStringBuffer(message), type);
}

[[noreturn]] void refuseModel() { refuse("Unsupported data model", FormatCodecException::kInvalidBitsPerPixel); }

[[noreturn]] void refuseBits() { refuse("Invalid bits used per pixel", FormatCodecException::kInvalidBitsPerPixel); }

bool fitsModel(int model, int bitsPerPixel, int bitsUsed)
{
    if (model == DataModelAttributes::kRgbGrayModel)
        return bitsPerPixel == 8 && bitsUsed == 8;
    return model == DataModelAttributes::kRgbModel && bitsPerPixel == 32 && (bitsUsed == 24 || bitsUsed == 32);
}

InternalFormats::ViewFileInfo::CellUnits cellUnitsOf(Vell::FormatCodecCorrelation::Units units)
{
    switch (units) {
    case Vell::FormatCodecCorrelation::kFeet:
        return InternalFormats::ViewFileInfo::kCellFeet;
    case Vell::FormatCodecCorrelation::kDegrees:
        return InternalFormats::ViewFileInfo::kCellDegrees;
    default:
        return InternalFormats::ViewFileInfo::kCellMeters;
    }
}

std::string pathOf(Vell::FormatCodecExternalCorrelation const& side)
{
    Vell::FileSpecifier file;
    side.getFileSpecifier(file);
    return Vell::singleByteText(file.string());
}

} // namespace

Jpeg2000WriteFile::Jpeg2000WriteFile(Jpeg2000FormatCodec const& codec)
    : mCodec(codec), mFile(), mNamed(false), mWritten(false)
{
}

Jpeg2000WriteFile::~Jpeg2000WriteFile() = default;

Vell::WriteImageFileFrameInterface* Jpeg2000WriteFile::newWriteImageFileFrameInterface()
{
    if (!mNamed)
        return nullptr;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> sideFiles(
        new CorrelationPropertySetIterator(CorrelationPropertySetIterator::kWrite, mCodec, mFile, nullptr));
    return new Jpeg2000WriteFileFrame(sideFiles.release());
}

Vell::ImageFormatCodec const* Jpeg2000WriteFile::formatCodec() const { return &mCodec; }

bool Jpeg2000WriteFile::setFileName(Vell::FileSpecifier const& file)
{
    if (file.type() != Vell::FileSpecifier::kPath)
        return false;
    mFile = file;
    mNamed = true;
    return true;
}

Vell::FileSpecifier const* Jpeg2000WriteFile::fileName() const { return &mFile; }

int Jpeg2000WriteFile::numFilesInClosureSet() { return 1; }

Vell::FileSpecifier Jpeg2000WriteFile::getClosureSetMember(int) { return mFile; }

bool Jpeg2000WriteFile::writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows)
{
    auto* described = dynamic_cast<Jpeg2000WriteFileFrame*>(frame);
    if (mWritten || described == nullptr || rows == nullptr)
        return false;
    described->checkComplete();
    if (rows->numColumns() != described->columns() || rows->numRows() != described->rows() ||
        static_cast<long long>(rows->rowBytes()) < static_cast<long long>(described->columns()) * described->pixelBytes())
        refuse("RowIterator-Set Parameters mismatch", FormatCodecException::kRowIteratorMismatch);

    Jpeg2000WriteInfo info;
    described->inscribeParameters(info);
    // The image's output outlives the side files, whose discarding borrows its spare descriptor.
    WriterOutput::File output;
    WriterOutput::SideFiles sideFiles;
    sideFiles.forImage(Vell::singleByteText(mFile.string()), &output);
    described->makeSideFiles(sideFiles);
    sideFiles.keep();
    mWritten = true;
    // It tells the side files of the image's output as it opens it.
    CJp2Compressor compressor(mFile, *rows, info, output, sideFiles);
    compressor.compress();
    sideFiles.placeWithImage();
    return true;
}

Jpeg2000WriteFileFrame::Jpeg2000WriteFileFrame(Vell::FormatCodecPropertySetIterator* sideFiles)
    : mWidth(0), mHeight(0), mDataModel(-1), mBitsPerPixel(0), mBitsUsed(0), mDefaultCorrelation(),
      mProperties(new Jpeg2000PropertySetIterator), mSideFiles(sideFiles)
{
}

Jpeg2000WriteFileFrame::~Jpeg2000WriteFileFrame() = default;

void Jpeg2000WriteFileFrame::setDimensions(int rows, int columns)
{
    mHeight = rows;
    mWidth = columns;
}

void Jpeg2000WriteFileFrame::setDataModel(DataModelAttributes::DataModelType type)
{
    if (type != DataModelAttributes::kRgbGrayModel && type != DataModelAttributes::kRgbModel)
        refuseModel();
    mDataModel = type;
}

void Jpeg2000WriteFileFrame::setBitsPerPixel(int bitsPerPixel)
{
    if (!((mDataModel == DataModelAttributes::kRgbGrayModel && bitsPerPixel == 8) ||
          (mDataModel == DataModelAttributes::kRgbModel && bitsPerPixel == 32)))
        refuseBits();
    mBitsPerPixel = bitsPerPixel;
}

void Jpeg2000WriteFileFrame::setBitsUsedPerPixel(int bits)
{
    if (!((mDataModel == DataModelAttributes::kRgbGrayModel && bits == 8) ||
          (mDataModel == DataModelAttributes::kRgbModel && (bits == 24 || bits == 32))))
        refuseBits();
    mBitsUsed = bits;
}

void Jpeg2000WriteFileFrame::setNumPaletteEntries(int) { refuse("Invalid parameter", FormatCodecException::kInvalidParameter); }

void Jpeg2000WriteFileFrame::setPaletteEntries(unsigned char*)
{
    refuse("Invalid parameter", FormatCodecException::kInvalidParameter);
}

Vell::FormatCodecPropertySetIterator* Jpeg2000WriteFileFrame::newPropertySetIterator()
{
    auto* set = new Jpeg2000PropertySetIterator;
    if (mDefaultCorrelation.isValid())
        set->appendProperty(&mDefaultCorrelation);
    Jpeg2000Compression const compression;
    set->appendProperty(&compression);
    for (mSideFiles->start(); !mSideFiles->endOfList(); mSideFiles->step()) {
        if (auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(mSideFiles->openProperty()))
            set->appendProperty(correlation);
    }
    mSideFiles->start();
    return set;
}

FormatCodecPropertyInterface* Jpeg2000WriteFileFrame::getProperty(FormatCodecPropertyInterface::PropertyIdentifier id)
{
    if (id == FormatCodecPropertyInterface::kCompression)
        return new Jpeg2000Compression;
    if (id == FormatCodecPropertyInterface::kCorrelation)
        return new Jpeg2000Correlation;
    return nullptr;
}

FormatCodecPropertyInterface* Jpeg2000WriteFileFrame::getProperty(Vell::StringBuffer const&) { return nullptr; }

bool Jpeg2000WriteFileFrame::setProperty(FormatCodecPropertyInterface const* property)
{
    if (property == nullptr)
        return false;
    switch (property->getIdentifier()) {
    case FormatCodecPropertyInterface::kCompression:
    case FormatCodecPropertyInterface::kAssociation:
        mProperties->appendProperty(property);
        break;
    case FormatCodecPropertyInterface::kCorrelation: {
        auto const* correlation = dynamic_cast<Vell::FormatCodecCorrelation const*>(property);
        if (correlation != nullptr && correlation->isValid())
            mProperties->appendProperty(property);
        break;
    }
    default:
        break;
    }
    return true;
}

void Jpeg2000WriteFileFrame::resetProperties() { mProperties.reset(new Jpeg2000PropertySetIterator); }

bool Jpeg2000WriteFileFrame::requiredPropertiesSet() const { return true; }

void Jpeg2000WriteFileFrame::checkComplete() const
{
    if (mDataModel != DataModelAttributes::kRgbGrayModel && mDataModel != DataModelAttributes::kRgbModel)
        refuseModel();
    if (!fitsModel(mDataModel, mBitsPerPixel, mBitsUsed))
        refuseBits();
    if (mWidth < 1 || mHeight < 1)
        refuse("Invalid frame attributes", FormatCodecException::kInvalidFrameAttributes);
}

int Jpeg2000WriteFileFrame::pixelBytes() const { return mDataModel == DataModelAttributes::kRgbGrayModel ? 1 : 4; }

bool Jpeg2000WriteFileFrame::isOwnSideFile(Vell::FormatCodecExternalCorrelation const& side)
{
    std::string const path = pathOf(side);
    bool own = false;
    for (mSideFiles->start(); !own && !path.empty() && !mSideFiles->endOfList(); mSideFiles->step()) {
        auto const* member = dynamic_cast<Vell::FormatCodecExternalCorrelation const*>(mSideFiles->openProperty());
        own = member != nullptr && pathOf(*member) == path;
    }
    mSideFiles->start();
    return own;
}

void Jpeg2000WriteFileFrame::makeSideFiles(WriterOutput::SideFiles& sideFiles)
{
    sideFiles.addFrom(*mProperties, mHeight, mWidth, mBitsUsed,
                      [&](Vell::FormatCodecExternalCorrelation const& side) { return isOwnSideFile(side); });
}

bool Jpeg2000WriteFileFrame::inscribeParameters(Jpeg2000WriteInfo& info)
{
    Jpeg2000CompressionType::Compression compression = Jpeg2000CompressionType::kLossless;
    Vell::FormatCodecCorrelation const* georeference = nullptr;
    std::string datum = "RAW";
    std::string projection = "RAW";
    for (mProperties->start(); !mProperties->endOfList(); mProperties->step()) {
        FormatCodecPropertyInterface* property = mProperties->openProperty();
        switch (property->getIdentifier()) {
        case FormatCodecPropertyInterface::kCompression:
            if (auto const* choice = dynamic_cast<Jpeg2000Compression const*>(property))
                compression = choice->getCompressionType(choice->getSelectedIndex());
            break;
        case FormatCodecPropertyInterface::kCorrelation:
            if (auto const* own = dynamic_cast<Jpeg2000Correlation const*>(property)) {
                georeference = own;
            }
            break;
        case FormatCodecPropertyInterface::kAssociation:
            if (auto const* text = dynamic_cast<Jpeg2000StringProperty const*>(property)) {
                Vell::StringBuffer value;
                text->getValue(value);
                (text->getTypeId() == Jpeg2000StringProperty::kDatum ? datum : projection) = Vell::singleByteText(value);
            }
            break;
        default:
            break;
        }
    }
    mProperties->start();
    if (georeference == nullptr)
        georeference = &mDefaultCorrelation;

    Vell::Point3d corner;
    Vell::Vector2d resolution;
    Vell::FormatCodecCorrelation::Units units = Vell::FormatCodecCorrelation::kNoUnits;
    double rotation = 0.0;
    georeference->getInsertionPoint(corner);
    georeference->getResolution(resolution);
    georeference->getResolutionUnits(units);
    georeference->getRotation(rotation);
    info.width = mWidth;
    info.height = mHeight;
    info.bands = mDataModel == DataModelAttributes::kRgbGrayModel ? 1 : 3;
    info.cellUnits = cellUnitsOf(units);
    info.cellIncrementX = resolution.x;
    info.cellIncrementY = -resolution.y;
    // The insertion point is the lower-left corner: the file's origin is the top-left one, the
    // image's height up along its turned left edge.
    double const up = static_cast<double>(mHeight) * resolution.y;
    info.originX = corner.x - up * std::sin(rotation);
    info.originY = corner.y + up * std::cos(rotation);
    info.rotation = rotation;
    info.datum = datum;
    info.projection = projection;
    info.compressionRate = Jpeg2000CompressionType::rate(compression);
    return true;
}
