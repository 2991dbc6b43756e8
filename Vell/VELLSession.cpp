/*
 * Builds and takes down the imaging session, of which one can exist at a time, and holds the
 * services shared through it. The constructor publishes the session pointer before making the run
 * time, job manager and temporary file pager, because these look each other up through it; two
 * further pagers are made on first request. Memory blocks carry a header naming their allocator,
 * so they can be freed after a change of allocator or the end of the session. Objects bound to the
 * session are detached before its parts are destroyed, and images held by another thread cannot
 * leave the image list.
 */
#include "Vell/VELLSession.h"

#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileIdentity.h"
#include "Vell/FindFileInterface.h"
#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/HeapOperators.h"
#include "Vell/Image.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/ImageRep.h"
#include "Vell/Locks.h"
#include "Vell/MemoryAllocators.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RunTimeInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLException.h"
#include "Subsystems/PixelBlitter/ProcessorProbe.h"
#include "Subsystems/RunTime/RunTimeLinux/DefaultAllocators.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace Vell {

namespace {

// Set early in construction and cleared when construction fails or the session is destroyed. While
// it is set, the constructor refuses a second session.
VELLSession* sgSession = nullptr;

// The library's version record; getVersionInfo reports its five numbers after the empty fields.
char const kVersionRecord[] = ", , , ,6,0,3,0,103,19,Vell,VELLIANTHEBUILD";

int const kCodecApiMajorVersion = 6;
int const kSessionListLimit = 2147483647;
int const kCodecRegistryGrowth = 10;

// Every block handed out carries the allocator that made it in a header in front of it, so it
// goes back there even when the host has switched allocators since.
struct BlockHeader {
    MemoryAllocatorInterface* allocator;
    // For a block of the run time's own allocators, which die with it: the number of the session
    // whose run time made it, times two, plus one for the large-block allocator. 0 for blocks of
    // the host's allocators, which the host keeps.
    std::uint64_t runTimeBlock;
};
// The caller's block starts right behind the header, so an address aligned to 16 stays so after 16
// bytes are added. A header of 24 bytes would shift every block off that alignment.
static_assert(sizeof(BlockHeader) == 16, "the header keeps 16-byte alignment");

// The number of the session whose run time lives, 0 while none does; and the last number given.
std::atomic<std::uint64_t> sgLiveRunTime{0};
// Incremented before it is read, so the first session is number 1 and 0 stays free to mean no live
// run time or a host's block.
std::atomic<std::uint64_t> sgSessionsMade{0};

// Blocks of a run time that is gone (an object freed after its session) go back to allocators of
// the same kinds as that run time's, which live as long as the process.
MemoryAllocatorInterface& lastingAllocator(bool largeBlocks)
{
    // Made on first use and deliberately not deleted, so that blocks can still be given back in
    // exit handlers.
    static MemoryAllocatorInterface* const general = new DefaultMemoryAllocator;
    static MemoryAllocatorInterface* const large = new DefaultLargeMemoryAllocator;
    return largeBlocks ? *large : *general;
}

// Needs no session, since everything it uses lies in the header. The block must therefore come
// from allocateFrom; a pointer from elsewhere would have unrelated bytes read as its header.
void deallocateWithHeader(void* block)
{
    if (block == nullptr)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    void* raw = header;
    std::uint64_t const runTimeBlock = header->runTimeBlock;
    // A block from the large-block allocator of session 3 carries 7: 7 / 2 gives the session and 7
    // % 2 the kind. Once 3 is not the live number, the allocator in the header has died with its
    // run time and must not be called, so the lasting one of the same kind takes the block. A
    // value of 0 goes straight to the host's allocator.
    if (runTimeBlock != 0 && runTimeBlock / 2 != sgLiveRunTime.load(std::memory_order_acquire))
        lastingAllocator(runTimeBlock % 2 != 0).deallocate(raw);
    else
        header->allocator->deallocate(raw);
}

// The objects bound to the session, and the count of those giving back their share now. Never
// destroyed: objects may go after the session, in exit handlers that run after its statics went.
struct BoundObjects {
    std::mutex mutex;
    std::condition_variable released;
    std::unordered_set<SessionBoundInterface*> listed;
    // Objects between unlistBound and boundReleased. They are off the list but still using the
    // session, so detachBound waits for this to reach 0.
    int releasing = 0;
};

BoundObjects& boundObjects()
{
    static BoundObjects* const objects = new BoundObjects;
    return *objects;
}

// Serialises closeImageFile. Not the session mutex: the tiles it moves may be decoded, and
// decoding may make a lock or a heap on first use, which takes the session mutex.
std::mutex& closingMutex()
{
    static std::mutex closing;
    return closing;
}

} // namespace

// The destructor does not run for a constructor that throws, so the handler at the end undoes the
// work. All part pointers start as null to let destroyParts tell what has been made.
VELLSession::VELLSession(FileSpecifier const& pageFile, long long byteLimit)
    : mDefaultPagingSystem(nullptr), mDelayLoadPagingSystem(nullptr), mDirectReadPagingSystem(nullptr),
      mCodecs(nullptr), mNumCodecs(0), mCodecCapacity(0), mFindFile(nullptr), mAddPagingVolume(nullptr),
      mProgressCallback(nullptr), mRunTime(nullptr), mJobManager(nullptr), mImages(kSessionListLimit),
      mRegisteredPointers(kSessionListLimit), mKeepImageFilesOpen(kKeepImageFilesOpen),
      mDelayLoadBehavior(kDelayLoadAndKeepTiles), mSessionMutex(nullptr), mFixedBlockCreator(nullptr),
      mLargeBlockAllocator(nullptr), mGeneralAllocator(nullptr), mDirectLoadDisabled(false),
      mRunTimeGeneralAllocator(nullptr), mRunTimeLargeBlockAllocator(nullptr), mSerial(++sgSessionsMade)
{
    // Tested outside the try block, so that refusing a second session does not clear the pointer
    // to the first.
    if (sgSession != nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::VELLSession: a session exists already"));
    // The job manager and the paging system find the run time through Session().
    sgSession = this;
    try {
        mRunTime = makeRunTime();
        mSessionMutex = mRunTime->newMutexLock();
        mFixedBlockCreator = mRunTime->getFixedBlockCreator();
        mLargeBlockAllocator = mRunTime->getLargeBlockAllocator();
        mGeneralAllocator = mRunTime->getGeneralAllocator();
        // These two copies stay fixed when the host installs its own allocators; allocateFrom
        // compares against them to recognise blocks that die with the run time.
        mRunTimeGeneralAllocator = mGeneralAllocator;
        mRunTimeLargeBlockAllocator = mLargeBlockAllocator;
        // Published before the job manager and pager are made, since blocks they allocate and free
        // must already count as belonging to a live run time.
        sgLiveRunTime.store(mSerial, std::memory_order_release);
        mJobManager = makeJobManager();
        try {
            mDefaultPagingSystem = makeTemporaryFilePagingSystem(&pageFile);
        } catch (TemporaryFilePagingSystemException* e) {
            // Failure types 0, 1 and 2 map to their own file exception types, and any other value
            // stays kTemporaryFileOther.
            FileIOException::ExceptionType type = FileIOException::kTemporaryFileOther;
            switch (e->getExceptionType()) {
            case 0: type = FileIOException::kTemporaryFileType0; break;
            case 1: type = FileIOException::kTemporaryFileType1; break;
            case 2: type = FileIOException::kTemporaryFileType2; break;
            default: break;
            }
            // A file the system refused is named with the reason (the paging system's own account);
            // other failures say no more than that.
            std::string const message = dynamic_cast<TemporaryFileRefusedException*>(e) != nullptr
                                            ? singleByteText(e->getMessage())
                                            : std::string("Unable to create temporary file");
            // The pager's exception is a heap object that the catcher must delete, which can
            // happen only after its text was copied into the message. The new exception then
            // passes through the outer handler, which destroys the job manager and run time made
            // so far.
            delete e;
            throw new FileIOException(AsciiStringBuffer(message.c_str()), type);
        }
        if (mDefaultPagingSystem == nullptr)
            throw new FileIOException(AsciiStringBuffer("Unable to create temporary file"),
                                      FileIOException::kTemporaryFileOther);
        // Volume 0 is the page file just made. A limit of zero or less sets none here.
        if (byteLimit > 0)
            mDefaultPagingSystem->setVolumeLimit(0, byteLimit);
        mRegisteredPointers.initializeLocking();
        pixelBlitsInitialize();
    } catch (...) {
        destroyParts();
        sgSession = nullptr;
        throw;
    }
}

VELLSession::~VELLSession()
{
    // Comes first because the bound objects give back what they hold while the run time and pagers
    // still exist.
    detachBound();
    destroyParts();
    if (sgSession == this)
        sgSession = nullptr;
}

// Serves the destructor and a failed constructor alike, so any part may still be missing. Pagers
// and the job manager go before the run time they were built on.
void VELLSession::destroyParts()
{
    // The job manager and the default paging system are one object: destroying the paging system
    // deletes it.
    destroyJobManager(mJobManager);
    if (mDefaultPagingSystem != nullptr)
        destroyTemporaryFilePagingSystem(mDefaultPagingSystem);
    else
        delete mJobManager; // its first volume failed, so no paging system owns it yet
    mJobManager = nullptr;
    mDefaultPagingSystem = nullptr;
    delete mDelayLoadPagingSystem;
    mDelayLoadPagingSystem = nullptr;
    delete mDirectReadPagingSystem;
    mDirectReadPagingSystem = nullptr;
    // The session owns the finder installed last. The paging volume and progress callbacks are not
    // deleted here and remain the host's.
    delete mFindFile;
    mFindFile = nullptr;
    // The registered pointers are only records: what they point to is not the session's to free.
    if (mRunTime != nullptr)
        sgLiveRunTime.store(0, std::memory_order_release);
    // The live number was set to 0 first, so a block freed from now on goes to the lasting
    // allocators and not into the run time being destroyed.
    destroyRunTime(mRunTime);
    mRunTime = nullptr;
    // Only the table is freed; the registered codecs belong to whoever registered them.
    delete[] mCodecs;
    mCodecs = nullptr;
    mNumCodecs = mCodecCapacity = 0;
    delete mSessionMutex;
    mSessionMutex = nullptr;
    mFixedBlockCreator = nullptr;
    mLargeBlockAllocator = nullptr;
    mGeneralAllocator = nullptr;
}

void VELLSession::listBound(SessionBoundInterface* object)
{
    BoundObjects& bound = boundObjects();
    std::lock_guard<std::mutex> const hold(bound.mutex);
    bound.listed.insert(object);
}

// True means the caller won the race against detachBound: it may still use the session and must
// call boundReleased afterwards, or detachBound waits forever. False means the object was already
// detached, or never listed, and no such call may follow.
bool VELLSession::unlistBound(SessionBoundInterface* object)
{
    BoundObjects& bound = boundObjects();
    std::lock_guard<std::mutex> const hold(bound.mutex);
    if (bound.listed.erase(object) == 0)
        return false;
    ++bound.releasing;
    return true;
}

void VELLSession::boundReleased()
{
    BoundObjects& bound = boundObjects();
    {
        std::lock_guard<std::mutex> const hold(bound.mutex);
        --bound.releasing;
    }
    // Notifying after the lock is dropped lets the waiter take the mutex at once. The condition
    // variable outlives the session, so it still exists even if detachBound has already gone on.
    bound.released.notify_all();
}

void VELLSession::detachBound()
{
    BoundObjects& bound = boundObjects();
    // Held throughout: an object going meanwhile waits, then finds itself detached.
    std::unique_lock<std::mutex> hold(bound.mutex);
    // The wait gives up the mutex, so objects that are releasing can finish and count themselves
    // down.
    bound.released.wait(hold, [&bound] { return bound.releasing == 0; });
    for (SessionBoundInterface* object : bound.listed)
        object->detachFromSession();
    bound.listed.clear();
}

VELLSession* VELLSession::Session() { return sgSession; }

VELLSession& VELLSession::current()
{
    if (sgSession == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::Session: no imaging session"));
    return *sgSession;
}

// While the constructor has published the session but not yet made the run time, this throws the
// same exception as when there is no session, so callers get no null pointer.
RunTimeInterface* VELLSession::currentRunTime()
{
    VELLSession& session = current();
    if (session.mRunTime == nullptr)
        throw new VELLException(AsciiStringBuffer("VELLSession::Session: no imaging session"));
    return session.mRunTime;
}

bool VELLSession::appendPageFileLocation(FileSpecifier const& location, int byteLimit)
{
    int index = 0;
    // The volume's index is not passed on; the caller learns only whether the volume was added.
    return defaultPagingSystem()->addVolume(location, static_cast<long long>(byteLimit), index);
}

void VELLSession::setTileMemoryLimit(int KiB) { mJobManager->setMemoryLimit(KiB); }

int VELLSession::getTileMemoryLimit() { return mJobManager->memoryLimit(); }

bool VELLSession::isCompatibleFormatCodec(FormatCodecApiVersionInterface* version)
{
    return version != nullptr && version->majorVersion() == kCodecApiMajorVersion;
}

// Stores the address only, so the codec must outlive its use by the session. Registration order is
// kept and decides which codec selectFormatCodec asks first; a codec registered twice is listed
// twice.
bool VELLSession::registerFormatCodec(ImageFormatCodec& codec)
{
    unsigned int major = 0;
    unsigned int minor = 0;
    codec.getApiVersionInfo(major, minor);
    // The major version must match exactly, while the minor one is fetched but plays no part.
    if (major != static_cast<unsigned int>(kCodecApiMajorVersion))
        return false;
    if (mNumCodecs == mCodecCapacity) {
        // The table grows in steps of 10, from 0 to 10 at the first codec and to 20 at the
        // eleventh.
        int const capacity = mCodecCapacity + kCodecRegistryGrowth;
        auto** grown = new ImageFormatCodec*[static_cast<std::size_t>(capacity)];
        for (int i = 0; i < mNumCodecs; ++i)
            grown[i] = mCodecs[i];
        delete[] mCodecs;
        mCodecs = grown;
        mCodecCapacity = capacity;
    }
    mCodecs[mNumCodecs++] = &codec;
    return true;
}

int VELLSession::numberOfRegisteredCodecs() { return mNumCodecs; }

ImageFormatCodec* VELLSession::getCodecAt(int index)
{
    if (index < 0 || index >= mNumCodecs)
        return nullptr;
    return mCodecs[index];
}

// Ownership of the new finder passes to the session, which deletes it at its end; the one returned
// is the caller's again. Null removes the finder.
FindFileInterface* VELLSession::setFindFileInterface(FindFileInterface* finder)
{
    FindFileInterface* previous = mFindFile;
    mFindFile = finder;
    return previous;
}

AddPagingVolumeInterface* VELLSession::setAddPagingVolumeInterface(AddPagingVolumeInterface* volumes)
{
    AddPagingVolumeInterface* previous = mAddPagingVolume;
    mAddPagingVolume = volumes;
    // The pager keeps its own setting, so it must be told of the change as well.
    if (mDefaultPagingSystem != nullptr)
        mDefaultPagingSystem->setAddPagingVolumeInterface(volumes);
    return previous;
}

ProgressCallbackInterface* VELLSession::registerProgressCallback(ProgressCallbackInterface* callback)
{
    ProgressCallbackInterface* previous = mProgressCallback;
    mProgressCallback = callback;
    return previous;
}

void VELLSession::setDelayLoadBehavior(DelayLoadBehaviorOption option)
{
    if (mImages.numInList() > 0) {
        // Thrown through a base pointer, so a handler has to catch VELLException* and cast to find
        // the settings type.
        VELLException* e = new VELLSettingsException(AsciiStringBuffer("Must be called before loading any images"),
                                                     VELLSettingsException::kImagesAlreadyLoaded);
        throw e;
    }
    mDelayLoadBehavior = option;
}

VELLSettingsInterface::DelayLoadBehaviorOption VELLSession::delayLoadBehavior() { return mDelayLoadBehavior; }

void VELLSession::disableDirectLoad(bool disable) { mDirectLoadDisabled = disable; }

bool VELLSession::isDirectLoadEnabled() { return !mDirectLoadDisabled; }

void VELLSession::keepImageFilesOpen(KeepImageFilesOpenOption option) { mKeepImageFilesOpen = option; }

VELLSettingsInterface::KeepImageFilesOpenOption VELLSession::keepingImageFilesOpen() { return mKeepImageFilesOpen; }

void VELLSession::closeImageFile(Image& image) { closeImageFile(Internal::getRep(&image)); }

void VELLSession::closeImageFile(ImageRep* image)
{
    std::lock_guard<std::mutex> hold(closingMutex());
    // Does nothing for a null image or one that is not tiled.
    if (auto* tiled = dynamic_cast<TiledImage*>(image))
        tiled->closeImageFile();
}

void VELLSession::getVersionInfo(unsigned int& first, unsigned int& second, unsigned int& third,
                                 unsigned int& fourth, unsigned int& fifth)
{
    unsigned int* const targets[] = {&first, &second, &third, &fourth, &fifth};
    char const* field = kVersionRecord;
    // Skip the four empty leading fields.
    for (int skipped = 0; skipped < 4; ++skipped)
        field = std::strchr(field, ',') + 1;
    // After four commas the field starts at 6, and the loop yields 6, 0, 3, 0 and 103, atoi
    // stopping at each comma. The search after the fifth number still finds a comma because
    // further fields follow; a shortened record would break that.
    for (unsigned int* target : targets) {
        *target = static_cast<unsigned int>(std::atoi(field));
        field = std::strchr(field, ',') + 1;
    }
}

// Null puts the run time's own allocator back. Blocks already handed out are unaffected, as their
// headers name the allocator that made them, so a host must keep a replaced allocator alive until
// its blocks are freed.
MemoryAllocatorInterface* VELLSession::setGeneralAllocator(MemoryAllocatorInterface* allocator)
{
    AutoMutexLocker lock(mSessionMutex);
    MemoryAllocatorInterface* previous = mGeneralAllocator;
    mGeneralAllocator = allocator != nullptr ? allocator : mRunTime->getGeneralAllocator();
    return previous;
}

MemoryAllocatorInterface* VELLSession::setLargeBlockAllocator(MemoryAllocatorInterface* allocator)
{
    AutoMutexLocker lock(mSessionMutex);
    MemoryAllocatorInterface* previous = mLargeBlockAllocator;
    mLargeBlockAllocator = allocator != nullptr ? allocator : mRunTime->getLargeBlockAllocator();
    return previous;
}

FixedBlockHeapCreatorInterface* VELLSession::setFixedBlockCreator(FixedBlockHeapCreatorInterface* creator)
{
    AutoMutexLocker lock(mSessionMutex);
    FixedBlockHeapCreatorInterface* previous = mFixedBlockCreator;
    mFixedBlockCreator = creator != nullptr ? creator : mRunTime->getFixedBlockCreator();
    return previous;
}

RunTimeInterface* VELLSession::runTime() const { return mRunTime; }

MutexLock* VELLSession::sessionMutex() const { return mSessionMutex; }

JobManager* VELLSession::jobManager() const { return mJobManager; }

int VELLSession::numImages() const
{
    std::lock_guard<std::mutex> const lock(mImagesMutex);
    return mImages.numInList();
}

ImageRep* VELLSession::getImage(int slot) const
{
    std::lock_guard<std::mutex> const lock(mImagesMutex);
    return static_cast<ImageRep*>(mImages[slot]);
}

void VELLSession::appendImage(ImageRep* image)
{
    auto* body = dynamic_cast<ImageImp*>(image);
    if (body == nullptr)
        return;
    std::lock_guard<std::mutex> const lock(mImagesMutex);
    // The list slot becomes the image's id, which removeImage uses to find it again.
    body->setId(mImages.add(body));
}

void VELLSession::removeImage(ImageRep* image)
{
    auto* body = dynamic_cast<ImageImp*>(image);
    if (body == nullptr)
        return;
    std::unique_lock<std::mutex> lock(mImagesMutex);
    // An image in use by a holdImages caller must not disappear, so removal blocks until its last
    // hold is released. A thread that holds the image itself has to call releaseImages first, or
    // it waits for itself.
    mHeldImagesReleased.wait(lock, [this, image] {
        return std::find(mHeldImages.begin(), mHeldImages.end(), image) == mHeldImages.end();
    });
    // The slot is cleared only if it still holds this image, so an image that was never listed, or
    // whose slot was given to another, removes nothing.
    if (mImages.get(body->id()) == body)
        mImages.remove(body->id());
}

// Picks and marks the images under one lock, so none can be removed between the two steps. Since
// `wanted` runs with that lock held, it must not call numImages, getImage or other methods that
// take it. Each result must go back through releaseImages.
std::vector<ImageRep*> VELLSession::holdImages(std::function<bool(ImageRep*)> const& wanted)
{
    std::vector<ImageRep*> held;
    std::lock_guard<std::mutex> const lock(mImagesMutex);
    forEachListed<ImageImp>(mImages, [&](ImageImp* body) {
        if (wanted(body))
            held.push_back(body);
    });
    mHeldImages.insert(mHeldImages.end(), held.begin(), held.end());
    return held;
}

void VELLSession::releaseImages(std::vector<ImageRep*> const& held)
{
    {
        std::lock_guard<std::mutex> const lock(mImagesMutex);
        for (ImageRep* body : held) {
            // Drops one entry per hold: an image held by two callers is listed twice and stays
            // held until both have released it.
            auto const found = std::find(mHeldImages.begin(), mHeldImages.end(), body);
            if (found != mHeldImages.end())
                mHeldImages.erase(found);
        }
    }
    // All waiters are woken because each removeImage waits for a different image.
    mHeldImagesReleased.notify_all();
}

ProgressCallbackInterface* VELLSession::progressCallback() const { return mProgressCallback; }

FindFileInterface* VELLSession::findFileInterface() const { return mFindFile; }

AddPagingVolumeInterface* VELLSession::addPagingVolumeInterface() const { return mAddPagingVolume; }

// Asks the codecs in three passes and sets `codec` only when one of them claims the file. Anything
// that is not a path, or an empty registry, is answered at once as not this format.
int VELLSession::selectFormatCodec(FileSpecifier const& file, ImageFormatCodec const*& codec) const
{
    if (file.type() != FileSpecifier::kPath || mNumCodecs == 0)
        return ImageFormatCodec::kNotThisFormat;

    // Codecs that know their files by content decide first.
    for (int i = 0; i < mNumCodecs; ++i) {
        if (mCodecs[i]->getFormatDecodabilityType() != ImageFormatCodec::kByContent)
            continue;
        int const answer = mCodecs[i]->isDecodableFile(file, mFindFile);
        // Any claim ends the search, even from a codec that knows the format but cannot decode the
        // file; the last-resort codecs are then not asked.
        if (answer != ImageFormatCodec::kNotThisFormat) {
            codec = mCodecs[i];
            return answer;
        }
    }
    // Then the last-resort codecs: one that decodes the file, else one that knows its format.
    for (int i = 0; i < mNumCodecs; ++i) {
        if (mCodecs[i]->getFormatDecodabilityType() == ImageFormatCodec::kLastResort &&
            mCodecs[i]->isDecodableFile(file, mFindFile) == ImageFormatCodec::kDecodable) {
            codec = mCodecs[i];
            return ImageFormatCodec::kDecodable;
        }
    }
    int result = ImageFormatCodec::kNotThisFormat;
    // Reached when no last-resort codec can decode the file. The codecs are asked again so that a
    // known but undecodable format can be reported together with its codec.
    for (int i = 0; i < mNumCodecs; ++i) {
        if (mCodecs[i]->getFormatDecodabilityType() != ImageFormatCodec::kLastResort)
            continue;
        result = mCodecs[i]->isDecodableFile(file, mFindFile);
        if (result == ImageFormatCodec::kFormatNotDecodable) {
            codec = mCodecs[i];
            return result;
        }
    }
    return result;
}

TemporaryFilePagingSystemInterface* VELLSession::defaultPagingSystem()
{
    if (mDefaultPagingSystem == nullptr)
        throw new SystemException(AsciiStringBuffer("Invalid Page Volume"), SystemException::kInvalidPageVolume);
    return mDefaultPagingSystem;
}

DelayLoadPageSystem* VELLSession::delayLoadPagingSystem()
{
    // Fetched on every call, so a missing default pager throws even if the delay-load pager exists
    // already. The mutex then ensures that two threads asking first share one object.
    TemporaryFilePagingSystemInterface* defaultPager = defaultPagingSystem();
    AutoMutexLocker lock(mSessionMutex);
    if (mDelayLoadPagingSystem == nullptr)
        mDelayLoadPagingSystem = new DelayLoadPageSystem(defaultPager);
    return mDelayLoadPagingSystem;
}

DirectReadPagingSystem* VELLSession::directReadPagingSystem()
{
    AutoMutexLocker lock(mSessionMutex);
    if (mDirectReadPagingSystem == nullptr)
        mDirectReadPagingSystem = new DirectReadPagingSystem();
    return mDirectReadPagingSystem;
}

int VELLSession::configuredJobMemoryLimit() const { return mJobManager->memoryLimit(); }

void VELLSession::createFixedBlockHeap(unsigned int blockBytes, FixedBlockAllocatorInterface*& heap)
{
    AutoMutexLocker lock(mSessionMutex);
    // Tested under the lock, so when several threads ask for the same heap the first makes it and
    // the others find it set. A heap that exists is left alone, whatever its block size.
    if (heap == nullptr)
        heap = mFixedBlockCreator->createFixedBlockheap(blockBytes, 50, 0);
}

// Returns null for a missing allocator, a failed allocation or a size that would overflow unsigned
// int once the header is added: 100 bytes become a request for 116, and 4294967279 is the largest
// size accepted.
void* VELLSession::allocateFrom(MemoryAllocatorInterface* allocator, std::size_t bytes) const
{
    if (allocator == nullptr || bytes > std::numeric_limits<unsigned int>::max() - sizeof(BlockHeader))
        return nullptr;
    void* raw = allocator->allocate(static_cast<unsigned int>(bytes + sizeof(BlockHeader)));
    if (raw == nullptr)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->allocator = allocator;
    // With session number 3 a general block is marked 6 and a large one 7; a block from a host's
    // allocator gets 0, which deallocateWithHeader never redirects.
    header->runTimeBlock = allocator == mRunTimeGeneralAllocator      ? mSerial * 2
                           : allocator == mRunTimeLargeBlockAllocator ? mSerial * 2 + 1
                                                                      : 0;
    // Steps over the header, so the caller sees only its own bytes; deallocateWithHeader steps
    // back by the same amount.
    return header + 1;
}

void* VELLSession::allocate(unsigned int bytes) { return allocateFrom(mGeneralAllocator, bytes); }

void VELLSession::deallocate(void* block) { deallocateWithHeader(block); }

void* VELLSession::largeAllocate(unsigned int bytes) { return allocateFrom(mLargeBlockAllocator, bytes); }

void VELLSession::largeDeallocate(void* block) { deallocateWithHeader(block); }

MemoryAllocatorInterface* VELLSession::generalAllocator() const { return mGeneralAllocator; }

void VELLSession::registerGlobalPointer(void* pointer)
{
    AutoIdListLocker lock(mRegisteredPointers);
    mRegisteredPointers.add(pointer);
}

// Throws when there is no session but returns null when memory runs out, so callers must be ready
// for both. Freeing has no such need of a session.
void* HeapOperators::allocRawMem(std::size_t bytes)
{
    VELLSession const& session = VELLSession::current();
    return session.allocateFrom(session.generalAllocator(), bytes);
}

void* HeapOperators::allocRawMem(std::size_t bytes, char const*, int) { return allocRawMem(bytes); }

void HeapOperators::freeRawMem(void* block) { deallocateWithHeader(block); }

void HeapOperators::freeRawMem(void* block, char const*, int) { freeRawMem(block); }

void* HeapOperators::operator new(std::size_t bytes)
{
    void* block = allocRawMem(bytes);
    // A throwing operator new must not return null, so the failed allocation is turned into the
    // standard exception here.
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void HeapOperators::operator delete(void* block)
{
    if (block != nullptr)
        freeRawMem(block);
}

} // namespace Vell

extern "C" {

// When a session exists it is returned as it is, and the page file and limit passed here are
// ignored.
Vell::VELLSession* newVELLSession(Vell::FileSpecifier const& pageFile, long long byteLimit)
{
    if (Vell::VELLSession* existing = Vell::VELLSession::Session())
        return existing;
    return new Vell::VELLSession(pageFile, byteLimit);
}

// Without a session this deletes a null pointer, which does nothing, so a repeated call is
// harmless.
void deleteVELLSession() { delete Vell::VELLSession::Session(); }

void vellAssert(void* first, void* second, unsigned int line)
{
    // Needs a session with a run time; otherwise currentRunTime throws before the assertion is
    // reported.
    Vell::VELLSession::currentRunTime()->runtimeAssert(first, second, line);
}

}
