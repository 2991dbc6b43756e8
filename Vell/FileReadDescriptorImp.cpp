// The body of a file read descriptor: opening, frame selection, the frame's data model and reads.

#include "Vell/FileReadDescriptorImp.h"

#include "Vell/BitonalModel.h"
#include "Vell/DataStreamInterface.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FindFileInterface.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Geometry.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/ReadRowProviderImp.h"
#include "Vell/ReorientFilter.h"
#include "Vell/ResampleFactory.h"
#include "Vell/RgbColor.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/Scale.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace Vell {

namespace {

char const kConstruct[] = "FileReadDescriptorImp::construct";
char const kCopy[] = "FileReadDescriptor::FileReadDescriptor";
char const kOpen[] = "FileReadDescriptorImp::open";
char const kSetFrame[] = "FileReadDescriptorImp::setFrame";

// Thrown as a pointer: whoever catches it owns it, as telling does when it deletes one. Being
// noreturn lets a case or a branch end in it without a return.
[[noreturn]] void refuse(char const* where, FileDescriptorException::ExceptionType type)
{
    throw new FileDescriptorException(AsciiStringBuffer(where), type);
}

// A palette holds at most 256 colours, and no more than its bits can index.
int paletteLimit(int bitsUsed)
{
    // With 4 bits the limit is 16, with 8 or more 256; a bit count below 1 gives no limit of its
    // own and also ends at 256.
    return bitsUsed >= 1 && bitsUsed < 8 ? 1 << bitsUsed : 256;
}

// The data model of a frame's pixels.
DataModel* buildDataModel(ReadImageFileFrameInterface& frame)
{
    int const bitsUsed = frame.bitsUsedPerPixel();
    switch (frame.dataModel()) {
    case DataModelAttributes::kRgbModel:
        return new RgbModel(bitsUsed == 24 ? RgbModelAttributes::kRgb : RgbModelAttributes::kRgba,
                            DataModelAttributes::kRedFirst);
    case DataModelAttributes::kRgbPaletteModel: {
        // Clamped at both ends because getPaletteEntries fills a fixed array: a 4-bit frame that
        // reports 300 entries is asked for 16, one that reports -1 for none.
        int const count = std::max(0, std::min(frame.numPaletteEntries(), paletteLimit(bitsUsed)));
        unsigned char triples[256 * 3] = {};
        if (count > 0)
            frame.getPaletteEntries(count, triples);
        RgbColor colours[256];
        for (int i = 0; i < 256; ++i)
            colours[i] = RgbColor(triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 255);
        return new RgbPaletteModel(bitsUsed, count, colours);
    }
    case DataModelAttributes::kRgbGrayModel:
        return new RgbGrayModel();
    case DataModelAttributes::kBitonalModel:
        return new BitonalModel();
    case DataModelAttributes::kRgbModel5b:
        // Unknown field layouts are refused: a descriptor without a model could not read rows.
        if (frame.dataType() != DataModelAttributes::kDataTypeBitFields)
            refuse(kCopy, FileDescriptorException::kInvalidDescriptor);
        switch (frame.bitFields()) {
        case DataModelAttributes::kBitFields555:
            return new RgbModel5b(bitsUsed == 16 ? RgbModelAttributes::kRgba : RgbModelAttributes::kRgb,
                                  DataModelAttributes::kBlueFirst, DataModelAttributes::kBitFields555);
        case DataModelAttributes::kBitFields565:
            return new RgbModel5b(RgbModelAttributes::kRgb, DataModelAttributes::kBlueFirst,
                                  DataModelAttributes::kBitFields565);
        default:
            refuse(kCopy, FileDescriptorException::kInvalidDescriptor);
        }
    default: {
        DataModelAttributes::BitsPerPixel const bpp = frame.bitsPerPixel();
        if (bpp < DataModelAttributes::kBits1 || bpp > DataModelAttributes::kBits128)
            refuse(kCopy, FileDescriptorException::kInvalidDescriptor);
        return new DataModel(frame.dataType(), bpp, bitsUsed);
    }
    }
}

// The read file's frame of that index; none for a frame of negative size, which a reader gives for
// a file it could not open (the JPEG reader's empty frame).
ReadImageFileFrameInterface* frameOf(ReadImageFileInterface& file, int index)
{
    // The pointer deletes the frame if dimensions throws or a side is negative. A null frame
    // leaves both sides 0 and comes out as null; a size of 0 by itself is accepted.
    std::unique_ptr<ReadImageFileFrameInterface> frame(file.getFrame(index));
    int rows = 0;
    int columns = 0;
    if (frame)
        frame->dimensions(rows, columns);
    return rows < 0 || columns < 0 ? nullptr : frame.release();
}

int clampedToInt(long long value)
{
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// Sets a window's corners, inclusive, without overflowing on windows that reach the int range.
void setWindow(SubRegionRowIteratorInterface& rows, Size const& size, Offset const& origin)
{
    rows.setStart(origin.y, origin.x);
    // Both ends are inclusive: x 10 and width 5 give columns 10 to 14. The sum is made in long
    // long, so x 2147483000 with width 1000 gives 2147483999, which is then cut to 2147483647.
    rows.setEnd(clampedToInt(static_cast<long long>(origin.y) + size.height - 1),
                clampedToInt(static_cast<long long>(origin.x) + size.width - 1));
}

// One side of a scaled size: rounded to nearest with ties to even, within 1 and the int range.
int scaledSide(int side, double scale)
{
    // With the default rounding mode 5 at 0.5 is 2.5 and gives 2, while 7 at 0.5 is 3.5 and gives
    // 4.
    double const scaled = std::nearbyint(static_cast<double>(side) * scale);
    if (!(scaled >= 1.0))
        return 1;
    // Tested before the cast, since converting a double beyond the int range is undefined.
    if (scaled >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(scaled);
}

// Brings rows to the target size: nearest neighbour for type 0, else the resampling factory on
// its fast path. Null (the rows deleted) when no stage reads them.
RowProviderInterface* fitToSize(RowProviderInterface* rows, Size const& target, Resample::FilterTypes filter)
{
    // The rows belong to this function from here: a stage that is made takes them on, and when
    // none is made they are deleted here.
    if (rows == nullptr)
        return nullptr;
    RowProviderInterface* fitted = filter == Resample::kNearestNeighbour
                                       ? newScaleFilter(rows, target)
                                       : newResampleFilter(rows, target, filter, true, false, false, nullptr);
    if (fitted == nullptr)
        delete rows;
    return fitted;
}

// Turns rows stored in another orientation upright. Null (the rows deleted) for an orientation
// outside 0 to 7 or rows without pixels, which the turning stage refuses before taking them.
RowProviderInterface* turnUpright(RowProviderInterface* rows, Orientation orientation)
{
    if (rows == nullptr || orientation == kRowsDownLeftToRight)
        return rows;
    std::unique_ptr<RowProviderInterface> held(rows);
    Size const size = rows->size();
    if (orientation < kRowsDownLeftToRight || orientation > kColumnsLeftBottomToTop || rows->dataModel() == nullptr ||
        size.width < 1 || size.height < 1)
        return nullptr;
    return new ReorientFilter(held.release(), orientation);
}

} // namespace

// A selected frame of -1 means none chosen yet: open then opens the read file alone, which lets
// construct call setFrame before a frame exists.
FileReadDescriptorImp::FileReadDescriptorImp()
    : mFile(nullptr), mCodec(nullptr), mReadFile(nullptr), mFrame(nullptr), mDataModel(nullptr), mSelectedFrame(-1),
      mStream(false), mOpened(), mKept(), mOpeningName()
{
}

FileReadDescriptorImp::~FileReadDescriptorImp()
{
    release();
    delete mDataModel;
    delete mFile;
}

// Shared by close, the destructor and the failure paths. Clearing the pointers makes a second call
// do nothing and marks the descriptor closed; the selected frame, the model, mOpened and mKept
// stay, so that open can come back to the same frame of the same file.
void FileReadDescriptorImp::release() const
{
    // A frame goes before the read file that made it.
    delete mFrame;
    mFrame = nullptr;
    delete mReadFile;
    mReadFile = nullptr;
}

// Returned by value although a witness cannot be copied: it is built straight in the caller's
// variable, so the address it registers on this thread stays right. Hold it in a named local made
// before the opening; a temporary would be gone before the file was opened.
OpeningWitness FileReadDescriptorImp::witness() const { return OpeningWitness(mOpeningName, mKept); }

// Several files fail, since no single identity stands for what was read. Hearing nothing passes,
// as with streams or openings that are not told, and so does a first opening, when mOpened has
// nothing to compare with. Otherwise device, inode, size and modification time must match.
bool FileReadDescriptorImp::isItsFile(OpenedFile const& found) const
{
    if (found.found == OpenedFile::kSeveralFiles)
        return false;
    return found.found == OpenedFile::kNothing || mOpened.found != OpenedFile::kOneFile ||
           mOpened.stamp.isAsOpened(found.stamp);
}

void FileReadDescriptorImp::refuseOpening(char const* where, std::string const& name, int error)
{
    std::string const message = std::string(where) + ": \"" + name + "\" cannot be opened: " + std::strerror(error);
    throw new FileDescriptorException(AsciiStringBuffer(message.c_str()), FileDescriptorException::kInvalidFile);
}

// Runs an opening while heard is listening. A library exception raised when the system refused the
// name is replaced by one that says why; without a refusal it goes on as it was thrown. The caller
// must have made heard before the call, under mOpeningName.
template <typename Opening>
void FileReadDescriptorImp::telling(OpeningWitness const& heard, char const* where, Opening const& opening) const
{
    try {
        opening();
    } catch (VELLException* e) {
        if (heard.refused() == 0)
            throw;
        delete e;
        refuseOpening(where, mOpeningName, heard.refused());
    }
}

void FileReadDescriptorImp::refuseChanged() const
{
    std::string const message = "File \"" + mOpeningName + "\" has changed since it was opened";
    throw new FormatCodecException(AsciiStringBuffer(message.c_str()), FormatCodecException::kCorruptImageFile);
}

void FileReadDescriptorImp::adopt(OpeningWitness const& witness) const
{
    if (!isItsFile(witness.opened())) {
        // Nothing of another file stays: its frame and read file go, and the caller hears why.
        release();
        refuseChanged();
    }
    // Written once: the first file heard is the standard for later openings, so a re-opening
    // cannot quietly replace it.
    if (mOpened.found == OpenedFile::kNothing)
        mOpened = witness.opened();
    // The kept file is taken when a read file is held, and survives close; a later opening then
    // tries the descriptors still listed in it before it falls back on the name.
    if (mKept == nullptr && mReadFile != nullptr)
        mKept = witness.kept();
}

int FileReadDescriptorImp::findCodec(FileSpecifier const& file, ImageFormatCodec const*& codec, bool everyRefusal)
{
    // On this and the next early return codec is not written, so the caller sets it to null first
    // if it means to test it, as construct does.
    if (file.string().isZero())
        return ImageFormatCodec::kNotThisFormat;
    VELLSession& session = VELLSession::current();
    FileSpecifier resolved(file);
    if (file.type() == FileSpecifier::kFileReference) {
        int frame = 0;
        if (!session.extractFileReference(file, 0, resolved, frame))
            return ImageFormatCodec::kNotThisFormat;
    }
    // A witness matches names byte for byte, so it needs the resolved path that is opened, not the
    // reference. Wide text gives an empty name, for which nothing is heard.
    std::string const name = singleByteText(resolved.string());
    OpeningWitness const heard(name, OpeningWitness::kListening);
    int const found = session.selectFormatCodec(resolved, codec);
    int const refused = heard.refused();
    // A codec that decodes the file settles the matter even if some opening was refused. Otherwise
    // ENOENT throws with everyRefusal and returns found without it, and EMFILE throws either way.
    if (found != ImageFormatCodec::kDecodable && refused != 0 && (everyRefusal || wantOfResources(refused)))
        refuseOpening("FileReadDescriptor::findImageFileCodec", name, refused);
    return found;
}

int FileReadDescriptorImp::findImageFileCodec(ImageFormatCodec const*& codec) const
{
    if (mFile == nullptr)
        return ImageFormatCodec::kNotThisFormat;
    OpeningWitness const heard = witness();
    // The witness inside findCodec nests in heard, so the trial openings are told to both and the
    // codec is judged against the descriptor's own file. The result is checked but not adopted.
    int const found = findCodec(*mFile, codec, true);
    if (!isItsFile(heard.opened()))
        refuseChanged();
    return found;
}

void FileReadDescriptorImp::construct(FileSpecifier const& file, FindFileInterface* finder)
{
    ImageFormatCodec const* codec = nullptr;
    // The answer is not looked at: a codec that merely may decode the file is tried too, and its
    // opening decides.
    findCodec(file, codec, true);
    if (codec == nullptr)
        refuse(kConstruct, FileDescriptorException::kInvalidFile);
    construct(file, codec, finder);
}

bool FileReadDescriptorImp::resolve(bool resolveWhole, FileSpecifier& resolved, int& frame) const
{
    frame = 0;
    resolved = *mFile;
    if (mFile->type() != FileSpecifier::kFileReference)
        return true;
    VELLSession& session = VELLSession::current();
    // A reference of two or more components is left whole for the codec, at frame 0. One of a
    // single component becomes its file and frame number, and false comes back when it cannot be
    // extracted.
    bool const whole = resolveWhole && session.numComponentsInReference(*mFile) >= 2;
    return whole || session.extractFileReference(*mFile, 0, resolved, frame);
}

void FileReadDescriptorImp::setFile(FileSpecifier const& file)
{
    FileSpecifier* copy = new FileSpecifier(file);
    delete mFile;
    mFile = copy;
    FileSpecifier resolved;
    int frame = 0;
    // Something other than a plain path, such as a reference of several components, gets an empty
    // name; its witnesses then hear nothing and mOpened stays at kNothing.
    bool const path = resolve(true, resolved, frame) && resolved.type() == FileSpecifier::kPath;
    mOpeningName = path ? singleByteText(resolved.string()) : std::string();
}

ReadImageFileInterface* FileReadDescriptorImp::openReadFile(FindFileInterface* finder, bool resolveWhole,
                                                            int& frame) const
{
    FileSpecifier resolved;
    if (!resolve(resolveWhole, resolved, frame))
        return nullptr;
    return finder != nullptr ? mCodec->openImage(&resolved, *finder) : mCodec->openImage(&resolved);
}

void FileReadDescriptorImp::construct(FileSpecifier const& file, ImageFormatCodec const* codec,
                                      FindFileInterface* finder)
{
    if (file.string().isZero())
        refuse(kConstruct, FileDescriptorException::kInvalidFile);
    release();
    setFile(file);
    mCodec = codec;
    mStream = false;
    if (codec == nullptr)
        refuse(kConstruct, FileDescriptorException::kNoCodec);
    if (finder == nullptr)
        finder = VELLSession::current().findFileInterface();
    // Cleared before the witness is made, which is handed mKept: an earlier file's descriptors
    // would otherwise be read in place of the new name. setFile must have run too, for the
    // witness's name.
    mOpened = OpenedFile();
    mKept.reset();
    OpeningWitness const heard = witness();
    telling(heard, kConstruct, [&] {
        int frame = 0;
        mReadFile = openReadFile(finder, true, frame);
        if (mReadFile == nullptr)
            refuse(kConstruct, FileDescriptorException::kNoCodec);
        // With a read file held and no frame selected, the open inside setFrame returns at once,
        // so this goes straight to picking the frame and building its model.
        if (!setFrame(frame))
            refuse(kConstruct, FileDescriptorException::kInvalidFile);
    });
    adopt(heard);
}

void FileReadDescriptorImp::construct(DataStreamInterface* stream, ImageFormatCodec const* codec)
{
    release();
    mOpeningName.clear();
    mOpened = OpenedFile();
    mKept.reset();
    mCodec = codec;
    if (codec == nullptr)
        refuse(kConstruct, FileDescriptorException::kNoCodec);
    auto const* streaming = dynamic_cast<ImageFormatCodecStreamingInterface const*>(codec);
    if (!codec->isFormatFeature(ImageFormatCodec::kStreaming) || streaming == nullptr)
        refuse(kConstruct, FileDescriptorException::kStreamNotSupported);
    mReadFile = streaming->openImage(stream);
    if (mReadFile == nullptr)
        refuse(kConstruct, FileDescriptorException::kNoCodec);
    // From here open refuses once the read file is gone, as the stream cannot be opened again by
    // name.
    mStream = true;
    if (!setFrame(0))
        refuse(kConstruct, FileDescriptorException::kInvalidFile);
}

void FileReadDescriptorImp::construct(FileReadDescriptorRep* otherRep)
{
    auto* other = dynamic_cast<FileReadDescriptorImp*>(otherRep);
    if (other == nullptr || other == this || other->mStream || other->mFile == nullptr)
        refuse(kCopy, FileDescriptorException::kInvalidDescriptor);
    release();
    setFile(*other->mFile);
    mCodec = other->mCodec;
    mStream = false;
    // The copy is of the original's file: while that is open, the clone reads it again; else the
    // name must still hold it.
    mOpened = other->mOpened;
    // Taken before the witness is made, so that openings during the copy go through the original's
    // descriptors and are compared with its identity.
    mKept = other->mKept;
    OpeningWitness const heard = witness();
    telling(heard, kCopy, [&] {
        if (other->mReadFile != nullptr)
            mReadFile = mCodec->cloneOpenImage(other->mReadFile);
        // A closed source (or one the codec cannot clone) is opened here: a copy starts open.
        if (!setFrame(other->mSelectedFrame))
            refuse(kCopy, FileDescriptorException::kInvalidFile);
    });
    adopt(heard);
}

void FileReadDescriptorImp::open() const
{
    // No frame selected counts as open enough: that is the state construct passes through before
    // it picks one.
    if (mReadFile != nullptr && (mFrame != nullptr || mSelectedFrame < 0))
        return;
    if (mReadFile == nullptr && (mStream || mFile == nullptr))
        refuse(kOpen, FileDescriptorException::kInvalidDescriptor);
    OpeningWitness const heard = witness();
    telling(heard, kOpen, [&] {
        if (mReadFile == nullptr) {
            // The finder given at construction is not kept: the session's current one serves.
            int ignored = 0;
            mReadFile = openReadFile(VELLSession::current().findFileInterface(), true, ignored);
            if (mReadFile == nullptr)
                refuse(kOpen, FileDescriptorException::kNoCodec);
        }
        // The model is not rebuilt: it dates from setFrame and still fits, because adopt turns
        // away a file heard to have changed.
        if (mFrame == nullptr && mSelectedFrame >= 0) {
            mFrame = frameOf(*mReadFile, mSelectedFrame);
            if (mFrame == nullptr) {
                release();
                refuse(kOpen, FileDescriptorException::kInvalidFile);
            }
        }
    });
    adopt(heard);
}

void FileReadDescriptorImp::close() const { release(); }

// The way in for the queries and reads below: it opens a closed descriptor on demand. The
// reference lasts until close or a change of frame deletes what it refers to.
ReadImageFileFrameInterface& FileReadDescriptorImp::frame() const
{
    if (mFrame == nullptr)
        open();
    if (mFrame == nullptr)
        refuse(kOpen, FileDescriptorException::kInvalidFile);
    return *mFrame;
}

ReadImageFileFrameInterface* FileReadDescriptorImp::fileFrameInterface() const { return &frame(); }

bool FileReadDescriptorImp::setFrame(int index)
{
    // Opened before the comparison, so that asking a closed descriptor for its present frame
    // re-opens it and answers true.
    if (mFrame == nullptr)
        open();
    if (index == mSelectedFrame)
        return mFrame != nullptr;
    OpeningWitness const heard = witness();
    std::unique_ptr<ReadImageFileFrameInterface> chosen(frameOf(*mReadFile, index));
    // A frame goes before the read file that made it, which adopt releases for another file.
    if (!isItsFile(heard.opened()))
        chosen.reset();
    adopt(heard);
    // A frame the system refused to open is not one the file lacks.
    if (!chosen && heard.refused() != 0)
        refuseOpening(kSetFrame, mOpeningName, heard.refused());
    if (!chosen)
        return false;
    // A frame whose model cannot be built leaves the current frame and model in place.
    DataModel* model = buildDataModel(*chosen);
    delete mFrame;
    mFrame = chosen.release();
    delete mDataModel;
    mDataModel = model;
    mSelectedFrame = index;
    return true;
}

void FileReadDescriptorImp::getFileSpecifier(FileSpecifier& file) const
{
    if (mFile != nullptr)
        file = *mFile;
    else
        file = FileSpecifier();
}

int FileReadDescriptorImp::numFrames() const
{
    frame();
    return mReadFile->numFrames();
}

void FileReadDescriptorImp::getDataSize(Size& size) const
{
    int rows = 0;
    int columns = 0;
    // Rows come first here and width first in Size: 600 rows of 800 columns become Size(800, 600).
    frame().dimensions(rows, columns);
    size = Size(columns, rows);
}

Orientation FileReadDescriptorImp::dataOrientation() const { return frame().dataOrientation(); }

void FileReadDescriptorImp::getOrientedSize(Size& size) const
{
    getDataSize(size);
    if (exchangesWidthAndHeight(dataOrientation()))
        size = Size(size.height, size.width);
}

int FileReadDescriptorImp::loadMethod() const
{
    // Tested first, so a stream answers without a frame being opened; after it, a frame that can
    // both sub-sample and give tiles counts as 2.
    if (mStream)
        return 5;
    ReadImageFileFrameInterface& held = frame();
    if (dynamic_cast<SubSamplingInterface*>(&held) != nullptr)
        return 2;
    if (dynamic_cast<DirectTileReadInterface*>(&held) != nullptr)
        return 1;
    return 0;
}

FormatCodecPropertySetIterator* FileReadDescriptorImp::newPropertySetIterator() const
{
    return frame().newPropertySetIterator();
}

FormatCodecPropertyInterface* FileReadDescriptorImp::getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const
{
    return frame().getProperty(id);
}

FormatCodecPropertyInterface* FileReadDescriptorImp::getProperty(StringBuffer name) const
{
    return frame().getProperty(name);
}

int FileReadDescriptorImp::numClosureSetFiles() const
{
    frame();
    return mReadFile->numFilesInClosureSet();
}

StringBuffer FileReadDescriptorImp::getClosureSetFilename(int index) const
{
    frame();
    return mReadFile->getClosureSetMember(index).string();
}

bool FileReadDescriptorImp::isSupportedAccessMethod(FileReadDescriptor::MethodType method) const
{
    switch (method) {
    case FileReadDescriptor::kReadWhole:
        return true;
    case FileReadDescriptor::kReadWholeTiles:
        return frame().isSupportedAccessMethod(ReadImageFileFrameInterface::kDirectTiles);
    case FileReadDescriptor::kReadSubSampled:
        return frame().isSupportedAccessMethod(ReadImageFileFrameInterface::kSubSampling);
    case FileReadDescriptor::kReadSubRegion:
        return frame().isSupportedAccessMethod(ReadImageFileFrameInterface::kSubRegion);
    case FileReadDescriptor::kAssociatedFrames:
        return mCodec->isSupportedProperty(FormatCodecPropertyInterface::kAssociation, nullptr);
    }
    return false;
}

bool FileReadDescriptorImp::getTileSize(DataModel::TileSize wanted, DataModel::TileSize& native) const
{
    if (wanted < DataModel::kTileSize64 || wanted > DataModel::kTileSize1024)
        return false;
    auto* tiles = dynamic_cast<DirectTileReadInterface*>(&frame());
    if (tiles == nullptr)
        return false;
    int side = 0;
    int ignored = 0;
    DataModel::tileSize(wanted, side, ignored);
    // The reader answers with a tile side, which the loop turns back into a code; a side that
    // matches no code gives false and leaves native alone.
    int const edge = tiles->getTileSize(side);
    for (int code = DataModel::kTileSize64; code <= DataModel::kTileSize1024; ++code) {
        DataModel::tileSize(static_cast<DataModel::TileSize>(code), side, ignored);
        if (side == edge) {
            native = static_cast<DataModel::TileSize>(code);
            return true;
        }
    }
    return false;
}

bool FileReadDescriptorImp::getAvailableResolution(Size const& full, Size const& wanted, Size& below,
                                                   Size& above) const
{
    auto* sampling = dynamic_cast<SubSamplingInterface*>(&frame());
    return sampling != nullptr && sampling->getAvailableResolution(full, wanted, below, above);
}

RowProviderInterface* FileReadDescriptorImp::read()
{
    // Rows come as stored, not turned upright. The call to frame may re-open the file here, but
    // leaves mDataModel as it was.
    return new ReadRowProviderImp(frame().getRowIterator(), mDataModel);
}

RowProviderInterface* FileReadDescriptorImp::read(Size const& size, Offset const& origin)
{
    std::unique_ptr<RowIteratorInterface> rows(frame().getRowIterator());
    // The window pointer looks at the iterator that rows owns, so a refusal deletes it once and
    // success passes it to the provider.
    auto* window = dynamic_cast<SubRegionRowIteratorInterface*>(rows.get());
    if (window == nullptr)
        refuse("FileReadDescriptorImp::read", FileDescriptorException::kInvalidDescriptor);
    setWindow(*window, size, origin);
    return new ReadRowProviderImp(rows.release(), mDataModel);
}

RowProviderInterface* FileReadDescriptorImp::read(Size const& size, Offset const& origin, Size const& scaledSize)
{
    std::unique_ptr<RowIteratorInterface> rows(frame().getRowIterator());
    auto* window = dynamic_cast<SubSamplingRowIteratorInterface*>(rows.get());
    if (window == nullptr)
        refuse("FileReadDescriptorImp::read", FileDescriptorException::kInvalidDescriptor);
    // The rows come out at scaledSize, while size and origin give the part of the frame to cover;
    // scaledRead passes the full size with its target.
    window->setScaledSize(scaledSize);
    setWindow(*window, size, origin);
    return new ReadRowProviderImp(rows.release(), mDataModel);
}

RowProviderInterface* FileReadDescriptorImp::scaledRead(double const& scale, Resample::FilterTypes filter)
{
    if (!std::isfinite(scale) || !(scale > 0.0))
        refuse("FileReadDescriptorImp::scaledRead", FileDescriptorException::kInvalidDescriptor);
    Size full;
    getDataSize(full);
    // Worked out on the stored sides, before turning: 1000 by 600 at 0.25 is 250 by 150, and a
    // frame whose orientation exchanges the sides comes out 150 by 250.
    Size const target(scaledSide(full.width, scale), scaledSide(full.height, scale));
    RowProviderInterface* rows = nullptr;
    Size below;
    Size above;
    if (getAvailableResolution(full, target, below, above)) {
        // The frame can deliver this very size, so no resampling stage is added.
        if (below == target)
            return turnUpright(read(full, Offset(0, 0), target), dataOrientation());
        rows = fitToSize(read(full, Offset(0, 0), above), target, filter);
    } else {
        rows = fitToSize(read(), target, filter);
    }
    return turnUpright(rows, dataOrientation());
}

} // namespace Vell
