// The generation-2 MrSID image reader.
#include "mrsid/MG2ImageReader.h"

#include "mrsid/MrSIDEncrypt.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_math.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataAcc.h"
#include "mrsid/lti_metadataClassicalReader.h"
#include "mrsid/lti_utils.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"
#include "mrsid/mg2_status.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <new>

namespace DororoDire {

namespace {

// Called from the constructors' initializer lists, where the reader's destructor would not run
// after a throw. At that point the reader owns nothing yet, so a failed allocation only has to
// change its type, to the exception the library's callers catch.
Encryption* newCipher()
{
    try {
        return new Encryption;
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

// Files up to this size (and those whose size is unknown) use the 32-bit stream.
constexpr long long kLargest32BitFile = 2147483646ll;

// v cut into the type's range (NaN to 0), then truncated as the type holds it.
double fitSample(double v, LTIDataType type)
{
    // NaN has to go first: each comparison with it is false, so it would pass the clamp below
    // unchanged and reach an integer cast that is undefined for it.
    if (std::isnan(v))
        return 0.0;
    // The bounds start as those of float, so a double too large for a float, infinity included,
    // ends at FLT_MAX or -FLT_MAX instead of overflowing in the later cast.
    double top = FLT_MAX;
    double bottom = -FLT_MAX;
    if (type == LTIDataType::Uint8) {
        top = 255.0;
        bottom = 0.0;
    } else if (type == LTIDataType::Uint16) {
        top = 65535.0;
        bottom = 0.0;
    }
    // For Uint8, 300.7 becomes 255, -3 becomes 0 and 12.9 becomes 12; Float32 keeps its fraction.
    v = v < bottom ? bottom : v > top ? top : v;
    return type == LTIDataType::Float32 ? v : std::trunc(v);
}

// Writes one value to all samples of the pixel. The value must already have gone through fitSample
// for the same type, because casting an out-of-range double to these types is undefined. The
// default branch serves Float32, the one other type describePixels lets through.
void setAll(LTIPixel& pixel, double v)
{
    switch (pixel.getDataType()) {
    case LTIDataType::Uint8: pixel.setSampleValuesUint8(static_cast<unsigned char>(v)); break;
    case LTIDataType::Uint16: pixel.setSampleValuesUint16(static_cast<unsigned short>(v)); break;
    default: pixel.setSampleValuesFloat32(static_cast<float>(v)); break;
    }
}

} // namespace

// mInterrupt is handed *this before construction has finished; that works because it only stores
// the reference and asks the stage nothing until a decoder calls it.
MG2ImageReader::MG2ImageReader(MrSIDMemoryUsage memoryUsage, MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(false, memoryUsage, streamUsage), mDB(nullptr), mCipher(newCipher()), mDithered(true),
      mLocked(false), mDecoder(nullptr), mStripHeight(64), mFileSpec(nullptr), mStream(nullptr), mOwnsStream(false),
      mWorldFileStream(nullptr), mInterrupt(*this)
{
}

MG2ImageReader::MG2ImageReader(LTFileSpec const& file, bool useWorldFile, MrSIDMemoryUsage memoryUsage,
                               MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(useWorldFile, memoryUsage, streamUsage), mDB(nullptr), mCipher(newCipher()),
      mDithered(true), mLocked(false), mDecoder(nullptr), mStripHeight(64), mFileSpec(nullptr), mStream(nullptr),
      mOwnsStream(true), mWorldFileStream(nullptr), mInterrupt(*this)
{
    mFileSpec = new (std::nothrow) LTFileSpec(file);
    if (mFileSpec == nullptr) {
        // A constructor that throws never reaches the destructor, so the cipher made in the
        // initializer list is freed by hand.
        delete mCipher;
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

// The presence of a world-file stream doubles as the base class's switch for using a world file.
// Both streams are borrowed: the database keeps using the image stream, so the caller must keep it
// alive as long as the reader is in use.
MG2ImageReader::MG2ImageReader(LTIOStreamInf* stream, LTIOStreamInf* worldFileStream, MrSIDMemoryUsage memoryUsage,
                               MrSIDStreamUsage streamUsage)
    : MrSIDImageReaderBase(worldFileStream != nullptr, memoryUsage, streamUsage), mDB(nullptr),
      mCipher(newCipher()), mDithered(true), mLocked(false), mDecoder(nullptr), mStripHeight(64),
      mFileSpec(nullptr), mStream(stream), mOwnsStream(false), mWorldFileStream(worldFileStream), mInterrupt(*this)
{
}

// The decoder refers to the database and the database to the cipher and the stream.
MG2ImageReader::~MG2ImageReader()
{
    delete mDecoder;
    delete mDB;
    delete mCipher;
    if (mOwnsStream)
        LTIOStreamUtils::closeStream(mStream);
    delete mFileSpec;
}

// Runs in a fixed order: base class, stream, metadata, database, then the description of the
// image. Metadata comes before the database because the dither flag is one of the database's
// constructor arguments, and init() needs both.
LT_STATUS MG2ImageReader::initialize()
{
    LT_STATUS status = MrSIDImageReaderBase::initialize();
    if (status != LT_STS_Success)
        return status;
    // A second initialize starts from nothing.
    delete mDecoder;
    // The pointers are cleared at once because the steps below can return early; a stale one would
    // be deleted again by the destructor and would pass the null tests of the other methods.
    mDecoder = nullptr;
    delete mDB;
    mDB = nullptr;

    // A stream opened by an earlier initialize is still held here and is used again.
    if (mStream == nullptr) {
        status = openOwnedStream();
        if (status != LT_STS_Success)
            return status;
    }
    if (!mStream->isOpen() && mStream->open() != LT_STS_Success)
        return LT_STS_MrSIDStreamOpen;
    status = loadMetadata();
    // Closed before the status is looked at, so a failed metadata read leaves no open stream
    // behind. buildDatabase opens it again and goes back to the start.
    mStream->close();
    if (status != LT_STS_Success)
        return status;
    // Only the presence of the tag counts; its value is not read.
    mDithered = !getMetadata().has(LTI_METADATA_TAG_IMAGE__NO_DITHER);

    status = buildDatabase();
    if (status == LT_STS_Success)
        status = init();
    // On success the stream is left as the database's stream usage has it; after a failure it is
    // closed whatever that usage is.
    if (status != LT_STS_Success && mStream->isOpen())
        mStream->close();
    return status;
}

LT_STATUS MG2ImageReader::openOwnedStream()
{
    // A reader built without a file gets here when it has no stream, and has nothing to open.
    if (mFileSpec == nullptr)
        return LT_STS_MrSIDStreamOpen;
    long long const size = LTFileUtils::getFileSize(*mFileSpec);
    // A file of 2147483646 bytes still gets the 32-bit stream, one of 2147483647 bytes the 64-bit
    // one.
    mStream = size > kLargest32BitFile ? LTIOStreamUtils::openFile64StreamR(*mFileSpec)
                                       : LTIOStreamUtils::openFileStreamR(*mFileSpec);
    if (mStream == nullptr)
        return LT_STS_MrSIDStreamOpen;
    // Set here as well as in the constructor, since setStreamOwnership(false) may have cleared it
    // before this stream existed.
    mOwnsStream = true;
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::buildDatabase()
{
    // Declared outside the try so that each handler can free it; if the allocation itself throws
    // it is still null and the delete does nothing. mDB is assigned only after db->init() has
    // succeeded, so the other methods never see a half-read database.
    MG2FileDBInfo* db = nullptr;
    try {
        db = new MG2FileDBInfo(mStream, mCipher, mDithered, getStreamUsage() == MRSID_STREAM_USAGE_KEEPOPEN,
                               getMemoryUsage() == MRSID_MEMORY_USAGE_HIGH);
        // The header is read from the stream's position.
        LT_STATUS status = LT_STS_Success;
        // The seek is tried only on an open stream, and a failure of either step gives the same
        // status.
        if ((!mStream->isOpen() && mStream->open() != LT_STS_Success) ||
            mStream->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
            status = LT_STS_MG2_StreamFailed;
        else
            status = db->init();
        if (status != LT_STS_Success) {
            delete db;
            return status;
        }
    } catch (LTUtilException const& e) {
        delete db;
        return e.getStatus();
    } catch (std::bad_alloc const&) {
        delete db;
        return LT_STS_OutOfMemory;
    } catch (...) {
        delete db;
        return LT_STS_MrSIDUnexpected;
    }
    mDB = db;
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::loadMetadata()
{
    // A caller's stream may arrive open and at any position, so the search for the offset starts
    // with a seek to the beginning.
    if (mStream->seek(0, LTIO_SEEK_DIR_BEG) != LT_STS_Success)
        return LT_STS_MrSIDMetadataUnreachable;
    unsigned int offset = 0;
    if (LT_STATUS const status = MG2FileDBInfo::getMetadataOffset(*mStream, offset))
        return status;
    // No metadata is not an error: the image is then described from the database and the defaults
    // in describePixels.
    if (offset == 0)
        return LT_STS_Success;
    unsigned char marker[2];
    if (mStream->seek(offset, LTIO_SEEK_DIR_BEG) != LT_STS_Success || mStream->read(marker, 2) != 2)
        return LT_STS_MrSIDMetadataUnreachable;
    // Other bytes at the offset count as no metadata, whereas an offset that cannot be reached or
    // read fails above. The classical reader then starts right behind these two bytes.
    if (marker[0] != 0xFF || marker[1] != 0xD1)
        return LT_STS_Success;
    // A damaged block leaves the records read before the damage; their users check them.
    LTIMetadataClassicalReader(getMetadataRef(), *mStream).read();
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::init()
{
    // Scale 0 is the virtual image's own full resolution; its size becomes the size of the stage.
    LTIGeomRect<int, true> const support = mDB->getVirtualSupport(0);
    LTIGeomDim<int> const dims = mDB->getDimsAtScale(0);
    // A virtual image that starts before the stored one or holds nothing of it cannot be decoded.
    if (support.x0 < 0 || support.y0 < 0 || dims.width <= 0 || dims.height <= 0)
        return LT_STS_MG2_BadContent;
    LT_STATUS status = setDimensions(static_cast<unsigned int>(dims.width), static_cast<unsigned int>(dims.height));
    if (status == LT_STS_Success)
        status = updateGeoCoordFromMetadata();
    if (status == LT_STS_Success) {
        bool found = false;
        status = readWorldFile(mFileSpec, mWorldFileStream, found);
    }
    // Dropped after one use, even when reading failed, so a second initialize passes null here.
    mWorldFileStream = nullptr;
    if (status == LT_STS_Success)
        status = describePixels();
    // The limits are the coarsest level of the image and level -20, which is 20 levels beyond full
    // resolution. getNumLevels reads mDB, so this works only after buildDatabase.
    if (status == LT_STS_Success)
        status = setMagnification(LTMath::levelToMag(getNumLevels()), LTMath::levelToMag(-20));
    if (status == LT_STS_Success && mFileSpec != nullptr)
        status = setName(mFileSpec->n_str());
    // Only records the lock. A locked image still initializes and can be described; createDecoder
    // acts on the flag.
    if (status == LT_STS_Success)
        status = checkIfLocked(getMetadata());
    if (status == LT_STS_Success)
        status = updateGeoMetadata();
    return status;
}

// Data type, colour space, palette, pixel, default pixels and dynamic range.
LT_STATUS MG2ImageReader::describePixels()
{
    LTIMetadataDatabase& metadata = getMetadataRef();
    LTIMetadataAcc const access(metadata);
    LTIDataType dataType = LTIDataType::Uint8;
    if (metadata.has(LTI_METADATA_TAG_IMAGE__DATA_TYPE))
        if (LT_STATUS const status = access.get_data_type(dataType))
            return status;

    bool rangeFound = false;
    double rangeMin = 0.0;
    double rangeMax = 0.0;
    setupDynamicRangeFromMetadata(rangeFound, rangeMin, rangeMax);
    // Values that may have been left by an incomplete range are discarded, so that the zero test
    // further down sees them as missing.
    if (!rangeFound)
        rangeMin = rangeMax = 0.0;

    unsigned int const bands = mDB->getNumBands();
    if (bands != 1 && bands != 3 && bands != 4)
        return LT_STS_MrSIDBadColorSpace;
    // The band count gives the default colour space. A colour scheme in the metadata replaces it
    // below, but only if it has as many samples as there are bands: a one-sample scheme on a
    // three-band image is refused.
    LTIColorSpace colorSpace = bands == 1 ? LTIColorSpace::Gray : bands == 3 ? LTIColorSpace::RGB
                                                                             : LTIColorSpace::FourColor;
    if (metadata.has(LTI_METADATA_TAG_IMAGE__COLOR_SCHEME)) {
        if (LT_STATUS const status = access.get_color_scheme(colorSpace))
            return status;
        if (LTIUtils::getSamplesPerPixel(colorSpace) != bands)
            return LT_STS_MrSIDBadColorSpace;
    }
    // The colour conversion writes these and no others.
    if ((dataType != LTIDataType::Uint8 && dataType != LTIDataType::Uint16 && dataType != LTIDataType::Float32) ||
        (dataType == LTIDataType::Float32 && bands == 4))
        return LT_STS_MrSIDBadDataType;

    LTIPixelLookupTable* table = nullptr;
    LT_STATUS status = setupClutFromMetadata(metadata, table);
    if (status != LT_STS_Success)
        return status;
    status = setPixelLookupTable(table);
    // The table is freed before the status is tested, so a failed set does not leak it.
    delete table;
    if (status != LT_STS_Success)
        return status;

    std::unique_ptr<LTIPixel> pixel;
    try {
        pixel = std::make_unique<LTIPixel>(colorSpace, static_cast<unsigned short>(bands), dataType);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    }
    // The pixel is asked for its type again, because a combination of colour space and type that
    // it did not take as given must not become the stage's pixel.
    if (pixel->getDataType() != dataType)
        return LT_STS_MrSIDBadColorSpace;
    unsigned char precision = 0;
    if ((status = inferPrecisionFromMetadata(dataType, precision)) != LT_STS_Success)
        return status;
    for (unsigned short b = 0; b < bands; ++b)
        pixel->getSample(b).setPrecision(precision);

    LTIPixel* background = nullptr;
    LTIPixel* noData = nullptr;
    if ((status = setupDefaultPixelFromMetadata(metadata, *pixel, background, noData)) != LT_STS_Success)
        return status;
    status = setBackgroundPixel(background);
    if (status == LT_STS_Success)
        status = setNoDataPixel(noData);
    // Both are freed whether or not they could be set, including a no-data pixel that was skipped
    // because the background failed.
    delete background;
    delete noData;
    if (status == LT_STS_Success)
        status = setPixelProps(*pixel);
    if (status != LT_STS_Success)
        return status;

    // A zero maximum stands for a missing one: without a range an 8-bit image gets 0 to 255 and a
    // 16-bit one 0 to 65535.
    if (rangeMax == 0.0)
        rangeMax = dataType == LTIDataType::Uint8 ? 255.0 : dataType == LTIDataType::Uint16 ? 65535.0 : FLT_MAX;
    try {
        // Copies of the finished pixel carry its colour space, band count and type, so only the
        // values have to be set. A metadata maximum of 70000 on a 16-bit image is cut to 65535 in
        // each band.
        LTIPixel min(*pixel);
        LTIPixel max(*pixel);
        setAll(min, fitSample(rangeMin, dataType));
        setAll(max, fitSample(rangeMax, dataType));
        return setDynamicRange(min, max);
    } catch (std::bad_alloc const&) {
        return LT_STS_OutOfMemory;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS MG2ImageReader::checkIfLocked(LTIMetadataDatabase const& metadata)
{
    mLocked = MrSIDEncrypt::isLocked(metadata);
    return LT_STS_Success;
}

unsigned char MG2ImageReader::getNumLevels() const
{
    if (mDB == nullptr)
        return 0;
    // Subtracted in 64 bits and then clamped so that the cast cannot wrap. 5 stored levels with
    // virtual scale 2 give 3; 2 with virtual scale 3 give 0 rather than 255.
    long long const levels = static_cast<long long>(mDB->getNumLevels()) - mDB->getVirtualScale();
    return static_cast<unsigned char>(levels < 0 ? 0 : levels > 255 ? 255 : levels);
}

LT_STATUS MG2ImageReader::getVersion(unsigned char& major, unsigned char& minor, unsigned char& revision,
                                     char& letter) const
{
    if (mDB == nullptr)
        return LT_STS_BadParam;
    major = mDB->getVersion()[0];
    minor = mDB->getVersion()[1];
    revision = mDB->getVersion()[2];
    letter = 0;
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::setStripHeight(unsigned int stripHeight)
{
    // The height is handed to the decoder in decodeBegin, so a change made during a decode counts
    // from the next one.
    mStripHeight = stripHeight;
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::getDimsAtMag(double mag, unsigned int& width, unsigned int& height) const
{
    if (mDB == nullptr)
        return LT_STS_BadParam;
    LTIGeomDim<int> const dims = mDB->getDimsAtScale(LTMath::magToLevel(mag));
    // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
    width = dims.width > 0 ? static_cast<unsigned int>(dims.width) : 0;
    height = dims.height > 0 ? static_cast<unsigned int>(dims.height) : 0;
    return LT_STS_Success;
}

namespace {

int nearestInt(double value)
{
    // Halves go up: 2.5 gives 3 and -2.5 gives -2. The range test is written so that NaN fails it
    // too and takes the fallback.
    double const c = std::floor(value + 0.5);
    return c >= -2147483648.0 && c <= 2147483647.0 ? static_cast<int>(c) : static_cast<int>(-2147483647 - 1);
}

} // namespace

LT_STATUS MG2ImageReader::projectPointAtMag(double value, double mag, double& out) const
{
    // The fraction is lost before projecting, so 10.4 and 10 give the same result. Neither
    // projection needs the database, so both work before initialize.
    out = LTMath::projectImagePoint(nearestInt(value), LTMath::magToLevel(mag));
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::projectDimAtMag(double value, double mag, double& out) const
{
    out = LTMath::projectImageDimension(nearestInt(value), LTMath::magToLevel(mag));
    return LT_STS_Success;
}

long long MG2ImageReader::getPhysicalFileSize() const
{
    // Before a stream exists the size comes from the file itself, or is -1 without one.
    if (mStream == nullptr)
        return mFileSpec != nullptr ? LTFileUtils::getFileSize(*mFileSpec) : -1;
    if (mStream->isOpen())
        return LTIOStreamUtils::getEndPos(*mStream);
    // A closed stream is opened just for the measurement and closed again, so the call leaves it
    // as it found it.
    if (mStream->open() != LT_STS_Success)
        return -1;
    long long const end = LTIOStreamUtils::getEndPos(*mStream);
    mStream->close();
    return end;
}

LT_STATUS MG2ImageReader::getSupport(LTIScene const& scene, LTIGeomRect<int, true>& rect, int& scale) const
{
    if (mDB == nullptr)
        return LT_STS_BadParam;
    // rect first carries the scene's corners in and then receives the result, so on failure it no
    // longer holds what the caller put there.
    rect = LTIGeomRect<int, true>(scene.getUpperLeftCol(), scene.getUpperLeftRow(), scene.getLowerRightCol(),
                                  scene.getLowerRightRow());
    return mDB->getRealSupport(rect, LTMath::magToLevel(scene.getMag()), rect, scale);
}

LT_STATUS MG2ImageReader::createDecoder()
{
    // The decoder is kept across reads, so unlocking happens once and not for each scene.
    if (mDecoder != nullptr)
        return LT_STS_Success;
    if (mDB == nullptr)
        return LT_STS_BadParam;
    // mCipher is the object the database was built with, so unlocking it here reaches the database
    // without rebuilding it. On failure mDecoder stays null and the next decodeBegin tries again.
    if (mLocked)
        if (LT_STATUS const status = MrSIDEncrypt::unlockCipher(getMetadata(), *mCipher))
            return status;
    // The decoder holds the address of a member of this reader and must not outlive it.
    MG2Decoder* const decoder = new (std::nothrow) MG2Decoder(mDB, &mInterrupt);
    if (decoder == nullptr)
        return LT_STS_OutOfMemory;
    LT_STATUS const status = decoder->initialize();
    // Only a decoder that initialized is stored, because the other methods take a non-null
    // mDecoder as ready for use.
    if (status != LT_STS_Success) {
        delete decoder;
        return status;
    }
    mDecoder = decoder;
    return LT_STS_Success;
}

LT_STATUS MG2ImageReader::CurrentInterrupt::checkInterrupt()
{
    LTIInterruptDelegate* const delegate = mStage.getInterruptDelegate();
    // Without a delegate the answer is success, which lets the decoding go on.
    return delegate != nullptr ? delegate->checkInterrupt() : LT_STS_Success;
}

LT_STATUS MG2ImageReader::decodeBegin(LTIScene const& scene)
{
    if (LT_STATUS const status = createDecoder())
        return status;
    LTIGeomRect<int, true> rect;
    int scale = 0;
    if (LT_STATUS const status = getSupport(scene, rect, scale))
        return status;
    // Checked before the narrowing cast, which would turn a scale of 130 into -126 and decode
    // another level.
    if (scale < -128 || scale > 127)
        return LT_STS_MG2_BadLevel;
    return mDecoder->begin(rect, static_cast<signed char>(scale), mStripHeight);
}

LT_STATUS MG2ImageReader::decodeStrip(LTISceneBuffer& stripBuffer, LTIScene const&)
{
    // The strip's scene is ignored: the decoder gets only the buffer and works with the region,
    // scale and strip height fixed by decodeBegin. Without an earlier decodeBegin there may be no
    // decoder, hence the null test.
    return mDecoder != nullptr ? mDecoder->decodeStrip(stripBuffer) : LT_STS_BadParam;
}

LT_STATUS MG2ImageReader::decodeEnd()
{
    // Ends the current scene but keeps the decoder for the next decodeBegin.
    return mDecoder != nullptr ? mDecoder->end() : LT_STS_BadParam;
}

} // namespace DororoDire
