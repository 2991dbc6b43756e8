// The tiled image body: construction (blank, temporary, from rows, over a file, as a copy), region
// reads, pastes and blends, tile access and destruction.

#include "Vell/TiledImage.h"

#include "Subsystems/PagingSystem/PagingJobSystem/TemporaryPagingAndJobManager.h"
#include "Subsystems/PixelBlitter/PixelBlits.h"
#include "Vell/DataBuffer.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/ImageContextImp.h"
#include "Vell/ImageExceptions.h"
#include "Vell/ImageReactorInterface.h"
#include "Vell/Locks.h"
#include "Vell/PasteStages.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowComposer.h"
#include "Vell/RowProviderInterface.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/ThreadSafeContextImp.h"
#include "Vell/Tile.h"
#include "Vell/TileGeometry.h"
#include "Vell/TileRuns.h"
#include "Vell/TiledImageDecomposer.h"
#include "Vell/VELLSession.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Vell {

namespace {

int const kListLimit = 2147483647;
// The widest and tallest image file: 65,535 tiles of 128 pixels.
int const kFileSideLimit = 8388480;
// File images of more pixels than this are decoded tile by tile on first use.
long long const kDelayLoadPixels = 1048576;

// Families are told apart by a number never handed out twice: the address of a family's first
// body may come back for an unrelated body once that one is gone.
std::atomic<unsigned long long> sgNextOrigin{1};

// Exceptions are thrown as pointers, so a handler catches the pointer type and deletes it, as
// fitsTileGrid does. Since this never returns, callers use the pointers they have just checked
// without a return of their own.
[[noreturn]] void refuseConstruction(ImageConstructionException::ExceptionType type)
{
    throw new ImageConstructionException(AsciiStringBuffer("TiledImage::construct"), type);
}

// Holds a source body's object lock for reading for the life of a copy.
class ObjectReadLock {
public:
    explicit ObjectReadLock(TiledImage& image) : mImage(image)
    {
        // When the claim fails the constructor throws, so the destructor does not run and no lock
        // is released that was never held.
        if (!mImage.getObjectReadLock())
            refuseConstruction(ImageConstructionException::kSourceNotLockable);
    }
    ~ObjectReadLock() { mImage.releaseObjectReadLock(); }
    ObjectReadLock(ObjectReadLock const&) = delete;
    ObjectReadLock& operator=(ObjectReadLock const&) = delete;

private:
    TiledImage& mImage;
};

bool isLibraryChoice(DataModel::TileSize tileSize)
{
    return tileSize == DataModel::kTileSizeRecommended || tileSize == DataModel::kTileSizeAny;
}

// The zero pixel of the model's pixel type.
ImagePixel zeroOf(DataModel const& model)
{
    ImagePixel pixel(model.pixelType());
    pixel.setToZero();
    return pixel;
}

void checkFileSize(Size const& size)
{
    if (size.width < 1 || size.height < 1 || size.width > kFileSideLimit || size.height > kFileSideLimit)
        refuseConstruction(ImageConstructionException::kInvalidSize);
}

// Whether the pagers can lay out an image of that size in tiles of that size; the layout goes to
// `geometry` when given.
bool fitsTileGrid(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp,
                  TileGeometry* geometry = nullptr)
{
    // The layout calculation reports a bad size by throwing; here that becomes a plain answer, and
    // the exception object is deleted. `geometry` is written only after success, so a false result
    // leaves it as it was.
    try {
        TileGeometry const layout = TileGeometry::of(tileSize, size, bpp, "TiledImage::construct");
        if (geometry != nullptr)
            *geometry = layout;
    } catch (VELLException* e) {
        delete e;
        return false;
    }
    return true;
}

// Every tile of an image filled from rows goes to the default pager's volumes. One they cannot
// hold is refused before a row is read: a claimed size far beyond the file would otherwise be
// decoded and written for as long as the disk lasts. Layouts the grid refuses are left to it.
void requirePagingRoom(Size const& size, DataModel::TileSize tileSize, DataModelAttributes::BitsPerPixel bpp)
{
    TileGeometry geometry;
    if (!fitsTileGrid(size, tileSize, bpp, &geometry))
        return;
    // The cast gives null when the default pager is of another kind; the room check is then
    // skipped, because only this kind can report its free space.
    auto* volumes = dynamic_cast<TemporaryPagingAndJobManager*>(VELLSession::current().defaultPagingSystem());
    // Widened before the multiplication: 10,000 tile columns of 262,144 bytes come to
    // 2,621,440,000 bytes, more than an int holds.
    long long const rowBytes = static_cast<long long>(geometry.tileColumns) * geometry.tileBytes;
    long long freeBytes = 0;
    if (volumes == nullptr || volumes->hasRoomForRows(geometry.tileRows, rowBytes, freeBytes))
        return;
    std::string const message = "TiledImage::construct: the paging volumes cannot hold the image (" +
                                std::to_string(rowBytes * geometry.tileRows) + " bytes of tiles, " +
                                std::to_string(freeBytes) + " bytes free)";
    throw new TemporaryFilePagingSystemException(AsciiStringBuffer(message.c_str()),
                                                 TemporaryFilePagingSystemException::kVolumeFull);
}

// The job that writes rows in an orientation, null for a value outside 0 to 7.
TiledImageDecomposer* newDecomposer(TiledImage* image, RowProviderInterface* rows, Offset const& at, int orientation,
                                    bool transparent, ImagePixel const& key)
{
    // The orientation splits in two: the job class fixes the order in which successive rows are
    // laid down, and the composer direction fixes which way the pixels run within each of them.
    // For the column orientations a provided row becomes an image column.
    switch (orientation) {
    case kRowsDownLeftToRight:
        return new TiledImageTopDownRowDecomposer(image, rows, at, RowComposer::kRowsLeftToRight, transparent, key);
    case kRowsDownRightToLeft:
        return new TiledImageTopDownRowDecomposer(image, rows, at, RowComposer::kRowsRightToLeft, transparent, key);
    case kRowsUpLeftToRight:
        return new TiledImageBottomUpRowDecomposer(image, rows, at, RowComposer::kRowsLeftToRight, transparent, key);
    case kRowsUpRightToLeft:
        return new TiledImageBottomUpRowDecomposer(image, rows, at, RowComposer::kRowsRightToLeft, transparent, key);
    case kColumnsRightTopToBottom:
        return new TiledImageLeftRightColumnDecomposer(image, rows, at, RowComposer::kColumnsTopToBottom, transparent,
                                                       key);
    case kColumnsLeftTopToBottom:
        return new TiledImageRightLeftColumnDecomposer(image, rows, at, RowComposer::kColumnsTopToBottom, transparent,
                                                       key);
    case kColumnsRightBottomToTop:
        return new TiledImageLeftRightColumnDecomposer(image, rows, at, RowComposer::kColumnsBottomToTop, transparent,
                                                       key);
    case kColumnsLeftBottomToTop:
        return new TiledImageRightLeftColumnDecomposer(image, rows, at, RowComposer::kColumnsBottomToTop, transparent,
                                                       key);
    default:
        return nullptr;
    }
}

// Runs a job built over the held rows, which it then owns; without a job the rows are dropped.
void runJob(TiledImageDecomposer* job, HeldRows& rows)
{
    if (job == nullptr) {
        rows.reset();
        return;
    }
    // The job already holds the provider, so the holder must let go before the job runs. If doJob
    // throws, the job alone is left to dispose of the rows; with both owning them they would be
    // destroyed twice.
    rows.release();
    std::unique_ptr<TiledImageDecomposer> owned(job);
    owned->doJob();
}

} // namespace

// Starts from the model's default, prefers small tiles for images up to 2048 wide, then lets a
// small height override that choice. A candidate is taken only if the model accepts it, except for
// the fixed answers for a null model and for 128-bit pixels.
DataModel::TileSize recommendTileSize(Size size, DataModel const* model)
{
    if (model == nullptr)
        return DataModel::kTileSize256;
    // No tile size suits 128-bit pixels in the models' own tables; such images get 128.
    if (model->bitsPerPixel() == DataModelAttributes::kBits128)
        return DataModel::kTileSize128;
    auto accepts = [model](DataModel::TileSize candidate) { return model->isCompatibleTileSize(candidate); };
    int const width = size.width;
    int const height = size.height;

    // Stays the answer for images wider than 2048 unless the height rules below change it, and for
    // narrower ones when the model takes none of the small sizes.
    DataModel::TileSize chosen = model->defaultTileSize();
    if (width <= 2048) {
        if (accepts(DataModel::kTileSize128))
            chosen = DataModel::kTileSize128;
        else if (accepts(DataModel::kTileSize256))
            chosen = DataModel::kTileSize256;
        // 64-pixel tiles when they waste less of the last tile column.
        if (width <= 1024 && accepts(DataModel::kTileSize64)) {
            // The unused width of the last tile column. For width 300, tiles of 64 leave 20 pixels
            // and tiles of 128 leave 84, so 64 wins; for width 1000 both leave 24, and the tie
            // keeps 128.
            int const spare64 = 64 - width % 64;
            int const reference = chosen == DataModel::kTileSize128 ? 128 - width % 128 : 64;
            if (spare64 < reference)
                chosen = DataModel::kTileSize64;
        }
    }
    if (height <= 64 && accepts(DataModel::kTileSize64))
        return DataModel::kTileSize64;

    int edge = 0;
    int unused = 0;
    DataModel::tileSize(chosen, edge, unused);
    // An image taller than half a tile keeps the choice: with an edge of 256, a height of 129
    // returns here and a height of 128 goes on.
    if (height > edge / 2)
        return chosen;
    // A short image: the smallest tile the model takes that is not much taller than the image.
    int const coverage = ((height - 1) / 64) * 128;
    // Heights up to 320 pass: 320 gives 4 * 128 = 512, while 321 gives 640 and keeps the choice.
    if (coverage > 512)
        return chosen;
    // The loop counts in the numeric values of the tile size enumeration. Height 100 gives a
    // coverage of 128 and starts at value 1; height 150 gives 256 and starts at 2. The first
    // accepted size is the smallest only while the values 0 to 3 rise with the tile edge, so
    // reordering the enumerators would change the result.
    for (int candidate = std::min(coverage / 128, 3); candidate <= 3; ++candidate) {
        if (accepts(static_cast<DataModel::TileSize>(candidate)))
            return static_cast<DataModel::TileSize>(candidate);
    }
    return chosen;
}

TiledImage::TiledImage()
    : mId(0), mOrigin(0), mGrid(), mFileReadDescriptor(nullptr), mDataModel(nullptr),
      mClearColor(DataModelAttributes::kPixel1), mBytesPerTileRow(0), mBytesPerTile(0), mReactors(kListLimit),
      mContexts(kListLimit), mSize(0, 0), mTileHeight(0), mTileWidth(0), mObjectLock(nullptr), mPager(nullptr),
      mGroup(0), mModified(false), mDetached(false), mValid(false), mPerTileLocking(true), mLockingFixed(false)
{
    mReactors.initializeLocking();
    mContexts.initializeLocking();
    // Made before the body is listed with the session, because detachFromSession claims this lock.
    mObjectLock = VELLSession::currentRunTime()->newReadManyWriteOneLock();
    VELLSession::listBound(this);
}

TiledImage::~TiledImage()
{
    // The parts are released here only when this call took the body off the session's list. A body
    // that detachFromSession has already emptied must not go through the release a second time.
    if (VELLSession::unlistBound(this)) {
        // Its destructor runs at the end of the block, so the session hears of the release only
        // after the tiles and the descriptor are gone.
        struct Released {
            ~Released() { VELLSession::boundReleased(); }
        } const released;
        releaseSessionParts();
    }
    // The model and the lock do not depend on the session, so they outlive a detach and are
    // deleted in either case. The lock goes last, since releaseSessionParts needs it.
    delete mDataModel;
    mDataModel = nullptr;
    delete mObjectLock;
}

// Shared by the destructor and detachFromSession. The write claim waits for copies in progress,
// which hold the same lock for reading through ObjectReadLock.
void TiledImage::releaseSessionParts()
{
    // Held throughout: nobody copies a body while it goes.
    mObjectLock->claimWrite(-1);
    {
        // Contexts are cut loose before the tiles go, so none is left attached to an image whose
        // grid has been emptied.
        AutoIdListLocker hold(mContexts);
        forEachListed<ImageContextImp>(mContexts, [](ImageContextImp* context) { context->detachImage(); });
    }
    mGrid.destruct();
    delete mFileReadDescriptor;
    // Cleared because the body may live on after a detach: read tests this pointer and the
    // destructor deletes it again.
    mFileReadDescriptor = nullptr;
    mObjectLock->releaseWrite();
}

void TiledImage::detachFromSession()
{
    // Set before anything is released, so a call that starts from now on fails in requireSession
    // instead of reaching an emptied grid. The release order pairs with the acquire load there.
    mDetached.store(true, std::memory_order_release);
    releaseSessionParts();
    mValid = false;
}

void TiledImage::requireSession() const
{
    if (mDetached.load(std::memory_order_acquire))
        throw new ImageException(AsciiStringBuffer("TiledImage: the imaging session of the image was deleted"),
                                 ImageException::kNotConstructed);
}

// Makes this body a copy that shares the source's tiles; no pixel is copied here. A tile gets a
// record of its own later, when one of the grids writes to it.
ImageRep* TiledImage::construct(ImageRep* source)
{
    auto* other = dynamic_cast<TiledImage*>(source);
    // The cast is also null for a null source. A body cannot be a copy of itself, since it would
    // share its own table while rebuilding it.
    if (other == nullptr || other == this)
        refuseConstruction(ImageConstructionException::kNotCopyable);
    other->requireSession();
    // Held until the copy is complete, so the source's tiles, descriptor and model cannot be
    // released halfway through.
    ObjectReadLock hold(*other);
    // Kept in a local owner until the grid is shared: if that throws, the new descriptor is freed
    // and the body's old one is untouched.
    std::unique_ptr<FileReadDescriptor> descriptor;
    // The descriptor is copied only when the session keeps such files open. A copy without one
    // still has all its pixels, but read then composes them from tiles and never asks the file.
    if (FileReadDescriptor const* held = other->mFileReadDescriptor) {
        VELLSettingsInterface::KeepImageFilesOpenOption const keep = VELLSession::current().keepingImageFilesOpen();
        if (keep == VELLSettingsInterface::kKeepImageFilesOpen ||
            (keep == VELLSettingsInterface::kKeepSubSampledFilesOpen && held->loadMethod() == 2))
            descriptor.reset(new FileReadDescriptor(*held));
    }
    // The copy joins the source's family, which is how closeImageFile finds it.
    mOrigin = other->mOrigin;
    mGrid.construct(&other->mGrid);
    delete mFileReadDescriptor;
    mFileReadDescriptor = descriptor.release();
    DataModel* model = other->mDataModel != nullptr ? other->mDataModel->clone() : nullptr;
    delete mDataModel;
    mDataModel = model;
    mClearColor = other->mClearColor;
    mBytesPerTileRow = other->mBytesPerTileRow;
    mBytesPerTile = other->mBytesPerTile;
    mSize = other->mSize;
    mTileHeight = other->mTileHeight;
    mTileWidth = other->mTileWidth;
    // A copy of a changed image has to count as changed too; otherwise read could answer from the
    // file and miss the changes.
    mModified.store(other->isModified(), std::memory_order_release);
    mPager = other->mPager;
    mGroup = other->mGroup;
    mValid = other->mValid;
    return this;
}

// Checks the arguments, makes the grid, then copies the layout into the body. Each refusal comes
// before the grid is made, so a refused call creates no group in the pager.
void TiledImage::buildBlank(Size const& size, DataModel const* model, ImagePixel const& clearColor,
                            DataModel::TileSize tileSize, bool temporary)
{
    if (size.width <= 0 || size.height <= 0)
        refuseConstruction(ImageConstructionException::kInvalidSize);
    if (model == nullptr)
        refuseConstruction(ImageConstructionException::kIncompatibleTileSize);
    if (tileSize == DataModel::kTileSizeRecommended || tileSize == DataModel::kTileSizeAny)
        tileSize = recommendTileSize(size, model);
    else if (!model->isCompatibleTileSize(tileSize))
        refuseConstruction(ImageConstructionException::kIncompatibleTileSize);
    // The fill in clear() copies the colour's raw bytes at the model's pixel width, so the two
    // pixel types have to agree.
    if (model->pixelType() != clearColor.pixelType())
        refuseConstruction(ImageConstructionException::kClearColorMismatch);

    // Relaxed order is enough: the number only has to be unique, and no other data is published
    // through it.
    mOrigin = sgNextOrigin.fetch_add(1, std::memory_order_relaxed);
    if (temporary)
        mGrid.constructNoLocks(size, tileSize, model->bitsPerPixel());
    else
        mGrid.construct(size, tileSize, model->bitsPerPixel());
    // Follows the construction of the grid, because takeLayout asks the grid for its bytes per
    // tile.
    takeLayout(size, *model, clearColor, tileSize);
    mGrid.getPagingInfo(mPager, mGroup);
    if (temporary) {
        // A temporary grid has no position locks, so the body must not ask for them. Fixing the
        // setting keeps disablePerTileLocking from switching them on later.
        mPerTileLocking = false;
        mLockingFixed = true;
    }
    mValid = true;
}

void TiledImage::takeLayout(Size const& size, DataModel const& model, ImagePixel const& clearColor,
                            DataModel::TileSize tileSize)
{
    // Cloned before the old model is deleted: a clone that throws leaves the body with the model
    // it had, and the argument may be that very model.
    DataModel* clone = model.clone();
    delete mDataModel;
    mDataModel = clone;
    mSize = size;
    mClearColor = clearColor;
    DataModel::tileSize(tileSize, mTileWidth, mTileHeight);
    mBytesPerTileRow = DataModel::bytesPerRow(mTileWidth, model.bitsPerPixel());
    mBytesPerTile = mGrid.bytesPerTile();
}

ImageRep* TiledImage::construct(Size const& size, DataModel const* model, ImagePixel clearColor,
                                DataModel::TileSize tileSize)
{
    buildBlank(size, model, clearColor, tileSize, false);
    return this;
}

ImageRep* TiledImage::construct_temporary(Size const& size, DataModel const* model, ImagePixel clearColor,
                                          DataModel::TileSize tileSize)
{
    buildBlank(size, model, clearColor, tileSize, true);
    return this;
}

ImageRep* TiledImage::construct(void*, int, int, Size const&, DataModel const*) { return nullptr; }

// Takes the rows over on success. On failure they remain the caller's, unless a job had already
// taken them; runJob has emptied the holder by then, and the release in the handler does nothing.
ImageRep* TiledImage::construct(RowProviderInterface* rows, int orientation, DataModel::TileSize tileSize)
{
    HeldRows held(rows);
    try {
        fillFromRows(held, orientation, tileSize);
    } catch (...) {
        // Rows the job never took stay the caller's.
        held.release();
        throw;
    }
    return this;
}

// Settles the tile size, makes a blank grid of the final size and lets a decomposer write the rows
// into it. The holder keeps the provider until runJob hands it to the job, so the callers decide
// what a failure before that point means for the rows.
void TiledImage::fillFromRows(HeldRows& held, int orientation, DataModel::TileSize tileSize)
{
    RowProviderInterface* rows = held.get();
    if (rows == nullptr)
        refuseConstruction(ImageConstructionException::kInvalidSize);
    DataModel const* model = rows->dataModel();
    if (model == nullptr)
        refuseConstruction(ImageConstructionException::kIncompatibleTileSize);
    Size const provided = rows->size();
    if (isLibraryChoice(tileSize))
        tileSize = recommendTileSize(provided, model);
    else if (!model->isCompatibleTileSize(tileSize))
        refuseConstruction(ImageConstructionException::kIncompatibleTileSize);
    if (provided.width <= 0 || provided.height <= 0)
        refuseConstruction(ImageConstructionException::kInvalidSize);

    // Rows laid down as columns exchange the sides: a provider 300 wide and 200 high makes an
    // image 200 wide and 300 high. The room check and the grid both need this final size, while
    // the tile size was chosen from the provided one.
    Size const size = exchangesWidthAndHeight(static_cast<Orientation>(orientation))
                          ? Size(provided.height, provided.width)
                          : provided;
    requirePagingRoom(size, tileSize, model->bitsPerPixel());
    mOrigin = sgNextOrigin.fetch_add(1, std::memory_order_relaxed);
    mGrid.construct(size, tileSize, model->bitsPerPixel());
    takeLayout(size, *model, zeroOf(*model), tileSize);
    mGrid.getPagingInfo(mPager, mGroup);
    mValid = true;

    bool const bitonal = mDataModel->dataModelType() == DataModelAttributes::kBitonalModel;
    bool const columns = exchangesWidthAndHeight(static_cast<Orientation>(orientation));
    // Bitonal columns are written keyed on the zero clear colour: the pixels skipped this way are
    // those that the new, blank tiles already show.
    runJob(newDecomposer(this, rows, Offset(0, 0), orientation, columns && bitonal, mClearColor), held);
    // Writing the image's own rows is its construction, not a change since.
    mModified.store(false, std::memory_order_release);
}

// Tries first to leave the pixels in the file behind a pager, and otherwise decodes all rows into
// the default pager. Either way the session's setting then decides whether the image keeps a
// descriptor.
ImageRep* TiledImage::construct(FileReadDescriptor& file, DataModel::TileSize tileSize)
{
    DataModel const* model = file.dataModel();
    bool const chosenByLibrary = isLibraryChoice(tileSize);
    if (model == nullptr || (!chosenByLibrary && !model->isCompatibleTileSize(tileSize)))
        refuseConstruction(ImageConstructionException::kIncompatibleTileSize);
    Size size;
    file.getDataSize(size);
    checkFileSize(size);
    auto* body = dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(&file));
    if (chosenByLibrary)
        tileSize = recommendTileSize(size, model);

    VELLSession& session = VELLSession::current();
    std::unique_ptr<FileReadDescriptor> copy;
    // Streams get no copy, and without one the image is neither paged from its source nor given a
    // descriptor.
    if (body != nullptr && !body->isStream())
        copy.reset(new FileReadDescriptor(file));
    Orientation const stored = body != nullptr ? body->dataOrientation() : kRowsDownLeftToRight;
    bool paged = false;
    // Only frames stored upright are paged, because a pager serves tiles at their stored positions
    // and nothing on that path turns them.
    if (stored == kRowsDownLeftToRight && copy) {
        Size copied;
        // Asked again of the copy, since the pager will work from the copy and the grid must match
        // what it reports.
        copy->getDataSize(copied);
        checkFileSize(copied);
        paged = pageFromFile(*copy, copied, tileSize, chosenByLibrary);
    }
    if (!paged) {
        // Refused before the frame is asked for its rows.
        requirePagingRoom(exchangesWidthAndHeight(stored) ? Size(size.height, size.width) : size, tileSize,
                          model->bitsPerPixel());
        // These rows belong to this call, so fillFromRows is used directly: if it throws before a
        // job takes them, the holder destroys them, where the public row constructor would hand
        // them back.
        HeldRows rows(file.read());
        fillFromRows(rows, stored, tileSize);
    }

    // Applies the same rule as copying a body does: no descriptor when files are closed, only some
    // load methods in the sub-sampled setting, and the descriptor kept otherwise.
    switch (session.keepingImageFilesOpen()) {
    case VELLSettingsInterface::kCloseImageFiles:
        copy.reset();
        break;
    case VELLSettingsInterface::kKeepSubSampledFilesOpen:
        if (copy && copy->loadMethod() != 2)
            copy.reset();
        break;
    default:
        break;
    }
    delete mFileReadDescriptor;
    mFileReadDescriptor = copy.release();
    return this;
}

// Returns false when no file-backed pager suits, with the body unchanged, so that the caller can
// decode rows instead. A size the pagers cannot lay out is refused outright, since decoding would
// need the same layout.
bool TiledImage::pageFromFile(FileReadDescriptor& copy, Size const& size, DataModel::TileSize tileSize,
                              bool chosenByLibrary)
{
    VELLSession& session = VELLSession::current();
    auto* body = dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(&copy));
    DataModel const* model = copy.dataModel();
    if (body == nullptr || model == nullptr)
        return false;
    DataModelAttributes::BitsPerPixel const bpp = model->bitsPerPixel();
    if (!fitsTileGrid(size, tileSize, bpp))
        refuseConstruction(ImageConstructionException::kInvalidSize);

    PagingSystemInterface* pager = nullptr;
    long long group = 0;
    // Everything that can fail comes before the group is made: a group that never receives a
    // block would live to the end of the session.
    std::unique_ptr<DataModel> clone(model->clone());
    DataModel::TileSize stored = tileSize;
    // Stored tiles are used whole, so the file's tile size must equal the requested one and the
    // frame's pixel width the model's. When any of these tests fails, the delay-load pager is
    // considered next.
    if (session.isDirectLoadEnabled() && body->isSupportedAccessMethod(FileReadDescriptor::kReadWholeTiles) &&
        body->getTileSize(tileSize, stored) && stored == tileSize &&
        body->fileFrameInterface()->bitsPerPixel() == bpp) {
        DirectReadPagingSystem* direct = session.directReadPagingSystem();
        group = direct->getGroupId(&copy, tileSize, size, bpp);
        pager = direct;
    } else if (session.delayLoadBehavior() != VELLSettingsInterface::kNeverDelayLoad &&
               static_cast<long long>(size.width) * size.height > kDelayLoadPixels &&
               body->isSupportedAccessMethod(FileReadDescriptor::kReadSubRegion)) {
        bool const subSampled = body->isSupportedAccessMethod(FileReadDescriptor::kReadSubSampled);
        // Replaces the recommended size only; a size the caller asked for is kept. The change
        // stays in this function's own copy of the argument.
        if (subSampled && chosenByLibrary && model->isCompatibleTileSize(DataModel::kTileSize512))
            tileSize = DataModel::kTileSize512;
        // Caching is asked for only when the frame cannot deliver reduced reads and the setting
        // goes beyond plain delay loading.
        bool const cache = !subSampled && session.delayLoadBehavior() != VELLSettingsInterface::kDelayLoad;
        DelayLoadPageSystem* delayed = session.delayLoadPagingSystem();
        group = delayed->getGroupId(&copy, tileSize, size, bpp, cache);
        pager = delayed;
    } else {
        return false;
    }

    mOrigin = sgNextOrigin.fetch_add(1, std::memory_order_relaxed);
    mGrid.construct(size, tileSize, bpp, pager, group);
    takeLayout(size, *clone, zeroOf(*clone), tileSize);
    // The file-backed pager is recorded here, where the blank constructors record what the grid
    // reports as its own. read looks at its type to choose between file and tiles.
    mPager = pager;
    mGroup = group;
    mValid = true;
    return true;
}

bool TiledImage::operator==(ImageRep const&) const { return false; }

int TiledImage::numTiles(int& tileRows, int& tileColumns) const
{
    RowColumn counts;
    int const tiles = mGrid.numTiles(counts);
    tileRows = counts.row;
    tileColumns = counts.column;
    return tiles;
}

// Changes no stored tile; the colour takes effect where clear() fills a buffer from now on, and as
// the key that writeRows passes for unkeyed writes.
void TiledImage::setClearColor(ImagePixel pixel)
{
    if (mDataModel == nullptr || mDataModel->pixelType() != pixel.pixelType())
        throw new ImageException(AsciiStringBuffer("TiledImage::setClearColor"), ImageException::kPixelTypeMismatch);
    mClearColor = pixel;
}

// Reinterprets the existing tile bytes and converts nothing, which is why the new model must suit
// the present pixel width. The clone is made first, as `model` may be the image's own.
void TiledImage::setDataModel(DataModel const& model)
{
    if (mDataModel == nullptr || !model.isCompatibleDataSize(mDataModel->bitsPerPixel()))
        throw new ImageException(AsciiStringBuffer("TiledImage::setDataModel"), ImageException::kModelMismatch);
    DataModel* clone = model.clone();
    delete mDataModel;
    mDataModel = clone;
}

ImageContextRep* TiledImage::createContext(ImageContext::Access access, Size const& size, Offset const& offset,
                                           int cacheTiles)
{
    requireSession();
    if (!readableWindow(mSize, offset, size))
        throw new ImageException(AsciiStringBuffer("Image::createContext: Region Out Of Bounds"),
                                 ImageException::kRegionOutOfBounds);
    // Owned locally until it is registered, so it is freed if addContext throws. The caller
    // receives ownership; the list serves to reach the context for flushing and detaching.
    std::unique_ptr<ThreadSafeContextImp> context(new ThreadSafeContextImp(this, size, offset, access, cacheTiles));
    addContext(context.get());
    return context.release();
}

// Called before each operation that reads, overwrites or moves tiles, so that changes still held
// in writable contexts reach the grid first.
void TiledImage::flushWriteContexts() const
{
    // Flushed after the list's lock is given up: a flush takes tile locks, and a context that holds
    // a tile may be what called this image. Writable contexts are not in use meanwhile.
    std::vector<ThreadSafeContextImp*> writers;
    {
        AutoIdListLocker hold(mContexts);
        forEachListed<ImageContextImp>(mContexts, [&writers](ImageContextImp* listed) {
            auto* context = dynamic_cast<ThreadSafeContextImp*>(listed);
            if (context != nullptr && context->isForWrite())
                writers.push_back(context);
        });
    }
    for (ThreadSafeContextImp* context : writers)
        context->flush();
}

RowProviderInterface* TiledImage::read(Size const& size, Offset const& offset) const
{
    return read(size, offset, kRowsDownLeftToRight);
}

RowProviderInterface* TiledImage::read(Size const& size, Offset const& offset, int orientation) const
{
    requireSession();
    if (!readableWindow(mSize, offset, size))
        throw new ImageException(AsciiStringBuffer("Image::read: Region Out Of Bounds"),
                                 ImageException::kRegionOutOfBounds);
    // Must come before the test of isModified: a flush may write tiles, and that marks the image
    // as modified. Tested the other way round, a read could come from the file and miss those
    // changes.
    flushWriteContexts();
    // The file may answer only for an upright read of an unchanged image; after any write the
    // tiles alone hold the right pixels.
    if (orientation == kRowsDownLeftToRight && !isModified() && mFileReadDescriptor != nullptr) {
        auto* body = dynamic_cast<FileReadDescriptorImp*>(Internal::getRep(mFileReadDescriptor));
        // Stored tiles paged straight from the file are cheaper than the frame's own reduction.
        if (body != nullptr && body->isSupportedAccessMethod(FileReadDescriptor::kReadSubSampled) &&
            (!body->isSupportedAccessMethod(FileReadDescriptor::kReadWholeTiles) ||
             dynamic_cast<DirectReadPagingSystem*>(mPager) == nullptr))
            return body->read(size, offset);
    }
    return RowComposer::construct(this, size, offset, static_cast<Orientation>(orientation));
}

void TiledImage::clear()
{
    requireSession();
    markModified();
    // Pending context changes are written out first and then wiped with the rest; flushed later,
    // they would reappear on the cleared image.
    flushWriteContexts();
    RowColumn counts;
    mGrid.numTiles(counts);
    // Null bytes make a tile blank, so no buffer of clear pixels is built here.
    for (int r = 0; r < counts.row; ++r) {
        for (int c = 0; c < counts.column; ++c)
            mGrid.writeTile(RowColumn(r, c), nullptr);
    }
}

void TiledImage::paste(RowProviderInterface* rows, Offset const& at, bool transparent)
{
    writeRows(rows, at, kRowsDownLeftToRight, transparent, false, 0);
}

void TiledImage::blend(RowProviderInterface* rows, Offset const& at, int opacity, bool transparent)
{
    // Takes ownership at once, so the rows are also destroyed when the model check throws.
    // writeRows then receives them and holds them again.
    HeldRows held(rows);
    // The blenders write 32-bit RGBA pixels.
    if (mDataModel == nullptr || mDataModel->dataModelType() != DataModelAttributes::kRgbModel ||
        mDataModel->bitsPerPixel() != DataModelAttributes::kBits32)
        throw new ImageException(AsciiStringBuffer("TiledImage:blend"), ImageException::kNotRgbModel);
    writeRows(held.release(), at, kRowsDownLeftToRight, transparent, true, opacity);
}

void TiledImage::pasteOriented(RowProviderInterface* rows, Offset const& at, int orientation)
{
    writeRows(rows, at, orientation, false, false, 0);
}

void TiledImage::columnarPaste(RowProviderInterface* rows, Offset const& at)
{
    writeRows(rows, at, kColumnsRightBottomToTop, false, false, 0);
}

// The common path of pastes and blends. It owns the rows from its first line, so each early return
// or exception disposes of them, and it brings them to the image's model, clips them and settles
// the key before building the job.
void TiledImage::writeRows(RowProviderInterface* rows, Offset const& at, int orientation, bool transparent,
                           bool blend, int opacity)
{
    HeldRows held(rows);
    requireSession();
    // A null provider or an orientation outside 0 to 7 is ignored without an error.
    if (!held || orientation < kRowsDownLeftToRight || orientation > kColumnsLeftBottomToTop)
        return;
    if (!mValid || mDataModel == nullptr)
        throw new ImageException(AsciiStringBuffer("TiledImage::paste"), ImageException::kNotConstructed);
    flushWriteContexts();
    convertRows(held, *mDataModel, "TiledImage::paste");
    // A working copy, because clipping may move the place where the remaining rows go.
    Offset place = at;
    // Nothing of the rows falls inside the image, so it is left untouched and is not marked as
    // modified.
    if (!clipRows(held, mSize, place, static_cast<Orientation>(orientation)))
        return;
    // For a transparent write this is only a holder that keyRows fills in; when keyRows finds no
    // key, the rows are written plainly.
    ImagePixel key = transparent ? ImagePixel(DataModelAttributes::kPixel1) : mClearColor;
    bool const keyed = transparent && keyRows(held, key);
    markModified();
    // Taken only now: the steps above receive the holder itself and may put another provider in
    // it, so a pointer fetched earlier could be stale.
    RowProviderInterface* provider = held.get();
    // Blending has one job, for upright rows; blend() is its only caller here and passes that
    // orientation.
    TiledImageDecomposer* job =
        blend ? new TiledImageTopDownRowDecomposer(this, provider, place, RowComposer::kRowsLeftToRight, opacity,
                                                   keyed, key)
              : newDecomposer(this, provider, place, orientation, keyed, key);
    runJob(job, held);
}

void TiledImage::addReactor(ImageReactorInterface* reactor)
{
    AutoIdListLocker hold(mReactors);
    mReactors.add(reactor);
}

void TiledImage::removeReactor(ImageReactorInterface* reactor)
{
    AutoIdListLocker hold(mReactors);
    mReactors.remove(reactor);
}

bool TiledImage::disablePerTileLocking(bool disable)
{
    if (mLockingFixed)
        return false;
    // Claiming and releasing each look at this setting at their own moment, so it must not change
    // while a tile is held: a read lock claimed with it on and unlocked with it off would stay
    // claimed.
    mPerTileLocking = !disable;
    return true;
}

void TiledImage::unregisterContext(unsigned int contextId)
{
    AutoIdListLocker hold(mContexts);
    mContexts.remove(contextId);
}

void TiledImage::addContext(ImageContextImp* context)
{
    if (context == nullptr)
        return;
    AutoIdListLocker hold(mContexts);
    // The id is set while the list is still locked, so no other thread meets a listed context
    // without its id. The same id later takes it off the list in unregisterContext.
    context->setId(mContexts.add(context));
}

bool TiledImage::getObjectReadLock() { return mObjectLock->claimRead(0); }

void TiledImage::releaseObjectReadLock() { mObjectLock->releaseRead(); }

void TiledImage::getObjectWriteLock() { mObjectLock->claimWrite(-1); }

void TiledImage::releaseObjectWriteLock() { mObjectLock->releaseWrite(); }

Tile* TiledImage::lockToRead(RowColumn const& at) const
{
    // The lock comes before the lookup, because a writer may put another record at the position
    // while it is not held.
    if (mPerTileLocking)
        mGrid.getReadLock(at);
    return mGrid.tileAt(at);
}

Tile* TiledImage::lockToWrite(RowColumn const& at) const
{
    // The tile returned may still be shared with copies; the grid gives the position its own
    // record when writeTile is called.
    if (mPerTileLocking)
        mGrid.getWriteLock(at);
    return mGrid.tileAt(at);
}

void TiledImage::unlock(Tile const* tile) const
{
    if (tile != nullptr && mPerTileLocking)
        mGrid.releaseReadLock(tile->at());
}

void TiledImage::releaseWriteLock(Tile* tile) const
{
    if (tile == nullptr)
        return;
    // Copied out first: releaseRetired may destroy the very record `tile` points to, and the
    // position is still needed to release the lock.
    RowColumn const at = tile->at();
    // The caller's record may have been replaced by its write; it goes only now.
    mGrid.releaseRetired(at);
    if (mPerTileLocking)
        mGrid.releaseWriteLock(at);
}

// The caller holds the position's write lock. Its pointer may name a replaced record afterwards,
// which stays alive until releaseWriteLock.
void TiledImage::writeTile(Tile* tile, unsigned char const* bytes)
{
    if (tile == nullptr)
        return;
    RowColumn const at = tile->at();
    // Marked before the bytes are stored, so that a read which sees the image as unmodified is not
    // started from the file after the tile has changed.
    markModified();
    mGrid.writeTile(tile, bytes);
    tellReactors(at.row, at.column, 1, false);
}

void TiledImage::writeTile(RowColumn const& at, unsigned char const* bytes)
{
    markModified();
    mGrid.writeTile(at, bytes);
    tellReactors(at.row, at.column, 1, false);
}

void TiledImage::writeTiles(int tileRow, int firstTileColumn, int count, unsigned char const* bytes)
{
    markModified();
    mGrid.writeTiles(RowColumn(tileRow, firstTileColumn), count, bytes);
    tellReactors(tileRow, firstTileColumn, count, false);
}

void TiledImage::writeColumnTiles(int tileColumn, int firstTileRow, int count, unsigned char const* bytes)
{
    // The argument order differs from writeTiles: the column comes first here, and the position is
    // built as (row, column).
    markModified();
    mGrid.writeColumnTiles(RowColumn(firstTileRow, tileColumn), count, bytes);
    tellReactors(firstTileRow, tileColumn, count, true);
}

// Sends one notice for each tile. From row 2, column 5, a count of 3 reports (2,5), (2,6), (2,7),
// or with `down` (2,5), (3,5), (4,5). The list stays locked during the calls, so other threads
// adding or removing reactors wait.
void TiledImage::tellReactors(int tileRow, int tileColumn, int count, bool down)
{
    AutoIdListLocker hold(mReactors);
    if (mReactors.numInList() == 0)
        return;
    for (int j = 0; j < count; ++j) {
        int const row = down ? tileRow + j : tileRow;
        int const column = down ? tileColumn : tileColumn + j;
        forEachListed<ImageReactorInterface>(
            mReactors, [row, column](ImageReactorInterface* reactor) { reactor->onModified(row, column); });
    }
}

RowColumn TiledImage::whichTile(int pixelRow, int pixelColumn) const
{
    // The tile sides are 0 until a layout is taken, and dividing by them would fail. With tiles of
    // 128, pixel row 300 and column 130 lie in tile (2, 1).
    if (mTileHeight <= 0 || mTileWidth <= 0)
        return RowColumn(0, 0);
    return RowColumn(pixelRow / mTileHeight, pixelColumn / mTileWidth);
}

void TiledImage::clear(DataBuffer& buffer) const { clear(buffer.dataPtr(), buffer.numBytes()); }

// Fills a buffer with the clear colour at the model's pixel width. A null buffer, an empty one or
// a body without a model is left alone.
void TiledImage::clear(unsigned char* bytes, int byteCount) const
{
    if (bytes == nullptr || byteCount <= 0 || mDataModel == nullptr)
        return;
    unsigned char const* value = mClearColor.data();
    switch (mDataModel->bitsPerPixel()) {
    case DataModelAttributes::kBits1:
        // One byte holds eight pixels, so the single clear pixel is widened to a byte of all ones
        // or all zeros.
        pixelDraw8(bytes, value[0] != 0 ? 0xFF : 0x00, byteCount);
        break;
    case DataModelAttributes::kBits8:
        pixelDraw8(bytes, value[0], byteCount);
        break;
    case DataModelAttributes::kBits16: {
        unsigned short pixel;
        // Copied bytewise, as the colour's storage need not be aligned for the wider type. The
        // same holds for the larger widths below.
        std::memcpy(&pixel, value, sizeof pixel);
        // The count is in pixels, so a remainder smaller than a pixel is not filled: 7 bytes take
        // 3 pixels of 2 bytes.
        pixelDraw16(bytes, pixel, byteCount / 2);
        break;
    }
    case DataModelAttributes::kBits32: {
        unsigned int pixel;
        std::memcpy(&pixel, value, sizeof pixel);
        pixelDraw32(bytes, pixel, byteCount / 4);
        break;
    }
    case DataModelAttributes::kBits64: {
        unsigned long long pixel;
        std::memcpy(&pixel, value, sizeof pixel);
        pixelDraw64(bytes, pixel, byteCount / 8);
        break;
    }
    case DataModelAttributes::kBits128: {
        _VELL_DATA128 pixel;
        std::memcpy(&pixel, value, sizeof pixel);
        pixelDraw128(bytes, pixel, byteCount / 16);
        break;
    }
    }
}

// The answer comes from the tiles alone and the descriptor passed in plays no part: true when the
// grid holds a tile that another grid shares.
bool TiledImage::isClonal(FileReadDescriptor const*) const { return mGrid.hasSharedTile(); }

void TiledImage::closeFileDescriptor()
{
    if (mFileReadDescriptor != nullptr)
        mFileReadDescriptor->close();
}

void TiledImage::switchTilesToDefaultPager()
{
    // Changes held in contexts are written first, so the move carries the current pixels.
    flushWriteContexts();
    mGrid.switchTilesToDefaultPager();
}

// Handles every image descended from the same construction, not just this one, since copies may
// hold descriptors and tiles of the same file. Each has its descriptor closed and its file-backed
// tiles moved to the default pager.
void TiledImage::closeImageFile()
{
    VELLSession& session = VELLSession::current();
    unsigned long long const origin = mOrigin;
    // Held, so that a thread destroying one of them waits until its tiles have moved.
    struct Family {
        VELLSession& session;
        std::vector<ImageRep*> images;
        // Runs on every way out, so the held images are given back even if moving the tiles of one
        // of them throws.
        ~Family() { session.releaseImages(images); }
    } const family{session, session.holdImages([origin](ImageRep* body) {
        auto const* image = dynamic_cast<TiledImage*>(body);
        return image != nullptr && image->mOrigin == origin;
    })};
    for (ImageRep* body : family.images) {
        // A static cast is enough, because the filter above admitted only TiledImage bodies.
        auto* image = static_cast<TiledImage*>(body);
        image->closeFileDescriptor();
        image->switchTilesToDefaultPager();
    }
}

} // namespace Vell
