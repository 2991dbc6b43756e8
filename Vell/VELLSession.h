#ifndef VELL_VELLSESSION_H
#define VELL_VELLSESSION_H

#include "Vell/FileSpecifier.h"
#include "Vell/IdList.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Vell {

class AddPagingVolumeInterface;
class DelayLoadPageSystem;
class DirectReadPagingSystem;
class FindFileInterface;
class FixedBlockAllocatorInterface;
class FixedBlockHeapCreatorInterface;
class FormatCodecApiVersionInterface;
class HeapOperators;
class Image;
class ImageFormatCodec;
class ImageRep;
class JobManager;
class MemoryAllocatorInterface;
class MutexLock;
class PagingSystemInterface;
class RunTimeInterface;
class TemporaryFilePagingSystemInterface;

// An object that holds what the session lends (blocks of its pagers, memory and locks of its
// run time) and may outlive it, as a host's image may: the session detaches the objects still
// alive when it is deleted, and they give back nothing afterwards.
class SessionBoundInterface {
public:
    // Gives back everything the object holds of the session, which still stands; called once,
    // by the session's deletion, on the thread that deletes it.
    virtual void detachFromSession() = 0;

protected:
    ~SessionBoundInterface() = default;
};

// The host's progress callback; answers false to stop the running operation.
class ProgressCallbackInterface {
public:
    virtual ~ProgressCallbackInterface() = default;
    virtual bool reportProgress(int done, int total) = 0;
};

// What a host may configure on the session.
class VELLSettingsInterface {
public:
    enum DelayLoadBehaviorOption : std::int32_t {
        kDelayLoadAndKeepTiles = 0,
        kDelayLoad = 1,
        kNeverDelayLoad = 2
    };
    enum KeepImageFilesOpenOption : std::int32_t {
        kCloseImageFiles = 0,
        kKeepImageFilesOpen = 1,
        kKeepSubSampledFilesOpen = 2
    };

    virtual bool appendPageFileLocation(FileSpecifier const& location, int byteLimit) = 0;
    virtual void setTileMemoryLimit(int KiB) = 0;
    virtual int getTileMemoryLimit() = 0;
    virtual bool isCompatibleFormatCodec(FormatCodecApiVersionInterface* version) = 0;
    virtual bool registerFormatCodec(ImageFormatCodec& codec) = 0;
    virtual int numberOfRegisteredCodecs() = 0;
    virtual ImageFormatCodec* getCodecAt(int index) = 0;
    virtual FindFileInterface* setFindFileInterface(FindFileInterface* finder) = 0;
    virtual AddPagingVolumeInterface* setAddPagingVolumeInterface(AddPagingVolumeInterface* volumes) = 0;
    virtual ProgressCallbackInterface* registerProgressCallback(ProgressCallbackInterface* callback) = 0;
    virtual void setDelayLoadBehavior(DelayLoadBehaviorOption option) = 0;
    virtual DelayLoadBehaviorOption delayLoadBehavior() = 0;
    virtual void disableDirectLoad(bool disable) = 0;
    virtual bool isDirectLoadEnabled() = 0;
    virtual void keepImageFilesOpen(KeepImageFilesOpenOption option) = 0;
    virtual KeepImageFilesOpenOption keepingImageFilesOpen() = 0;
    virtual void closeImageFile(Image& image) = 0;
    virtual void getVersionInfo(unsigned int& first, unsigned int& second, unsigned int& third,
                                unsigned int& fourth, unsigned int& fifth) = 0;
    virtual ~VELLSettingsInterface() = default;
};

// Settings that replace the session's allocators; each returns the one it replaced.
class VELLSettingsInterfaceEx : public VELLSettingsInterface {
public:
    virtual MemoryAllocatorInterface* setGeneralAllocator(MemoryAllocatorInterface* allocator) = 0;
    virtual MemoryAllocatorInterface* setLargeBlockAllocator(MemoryAllocatorInterface* allocator) = 0;
    virtual FixedBlockHeapCreatorInterface* setFixedBlockCreator(FixedBlockHeapCreatorInterface* creator) = 0;
};

// The one imaging session of a process: owns the run time, the paging-and-job-manager object
// and the codec registry, and lists the live images.
class VELLSession : public VELLSettingsInterfaceEx {
public:
    // Builds the session with its first paging volume at `pageFile`; throws FileIOException* when
    // that volume cannot be made. Prefer newVELLSession.
    VELLSession(FileSpecifier const& pageFile, long long byteLimit);
    // Detaches the bound objects still alive first (their tiles go back while the pagers stand),
    // then takes everything down. Memory of the run time's allocators freed later, by objects
    // that outlived the session, goes back to allocators of the same kinds that stay.
    ~VELLSession() override;

    VELLSession(VELLSession const&) = delete;
    VELLSession& operator=(VELLSession const&) = delete;

    // The current session, null while none exists.
    static VELLSession* Session();
    // The current session; throws VELLException* when none exists.
    static VELLSession& current();
    // The run time of the current session; throws VELLException* when no session exists.
    static RunTimeInterface* currentRunTime();

    // Objects bound to the session (they need not exist when no session does). An object is listed
    // when made and unlisted when it goes: unlistBound answers whether it still holds what the
    // session lent (it was not detached), and then the session is not deleted before the object
    // has given that back and called boundReleased. A session being deleted waits for those.
    static void listBound(SessionBoundInterface* object);
    static bool unlistBound(SessionBoundInterface* object);
    static void boundReleased();

    // Settings.
    bool appendPageFileLocation(FileSpecifier const& location, int byteLimit) override;
    void setTileMemoryLimit(int KiB) override;
    int getTileMemoryLimit() override;
    bool isCompatibleFormatCodec(FormatCodecApiVersionInterface* version) override;
    bool registerFormatCodec(ImageFormatCodec& codec) override;
    int numberOfRegisteredCodecs() override;
    ImageFormatCodec* getCodecAt(int index) override;
    FindFileInterface* setFindFileInterface(FindFileInterface* finder) override;
    AddPagingVolumeInterface* setAddPagingVolumeInterface(AddPagingVolumeInterface* volumes) override;
    ProgressCallbackInterface* registerProgressCallback(ProgressCallbackInterface* callback) override;
    void setDelayLoadBehavior(DelayLoadBehaviorOption option) override;
    DelayLoadBehaviorOption delayLoadBehavior() override;
    void disableDirectLoad(bool disable) override;
    bool isDirectLoadEnabled() override;
    void keepImageFilesOpen(KeepImageFilesOpenOption option) override;
    KeepImageFilesOpenOption keepingImageFilesOpen() override;
    void closeImageFile(Image& image) override;
    // The same for an image body: a tiled body closes the files of every image of its family and
    // moves their tiles to the default pager; other bodies are left alone.
    void closeImageFile(ImageRep* image);
    void getVersionInfo(unsigned int& first, unsigned int& second, unsigned int& third, unsigned int& fourth,
                        unsigned int& fifth) override;
    MemoryAllocatorInterface* setGeneralAllocator(MemoryAllocatorInterface* allocator) override;
    MemoryAllocatorInterface* setLargeBlockAllocator(MemoryAllocatorInterface* allocator) override;
    FixedBlockHeapCreatorInterface* setFixedBlockCreator(FixedBlockHeapCreatorInterface* creator) override;

    // Services for the rest of the library.
    RunTimeInterface* runTime() const;
    MutexLock* sessionMutex() const;
    // The job manager; the same object as the default paging system.
    JobManager* jobManager() const;

    int numImages() const;
    ImageRep* getImage(int slot) const;
    void appendImage(ImageRep* image);
    // Waits while the image is held (holdImages).
    void removeImage(ImageRep* image);
    // The listed images that `wanted` accepts (it runs under the list's lock), each held against
    // removal until releaseImages: a thread destroying one waits, so its body stays valid.
    std::vector<ImageRep*> holdImages(std::function<bool(ImageRep*)> const& wanted);
    void releaseImages(std::vector<ImageRep*> const& held);

    ProgressCallbackInterface* progressCallback() const;
    FindFileInterface* findFileInterface() const;
    AddPagingVolumeInterface* addPagingVolumeInterface() const;

    // Chooses the codec for a path; answers the chosen codec's decodability (0, 1) or 2.
    int selectFormatCodec(FileSpecifier const& file, ImageFormatCodec const*& codec) const;

    // Throws SystemException* when there is none.
    TemporaryFilePagingSystemInterface* defaultPagingSystem();
    // The pagers of images read from files, made on first use and kept to the end of the session;
    // the delay-load one works over the default pager (and throws as it does).
    DelayLoadPageSystem* delayLoadPagingSystem();
    DirectReadPagingSystem* directReadPagingSystem();
    int configuredJobMemoryLimit() const;

    // Makes the heap in `heap` for blocks of `blockBytes` unless a racing user made it first.
    void createFixedBlockHeap(unsigned int blockBytes, FixedBlockAllocatorInterface*& heap);

    // Memory from the current general and large-block allocators. Each block goes back to the
    // allocator that made it, whichever is current when it is freed.
    void* allocate(unsigned int bytes);
    void deallocate(void* block);
    void* largeAllocate(unsigned int bytes);
    void largeDeallocate(void* block);
    MemoryAllocatorInterface* generalAllocator() const;

    // Keeps a record of a process-wide pointer; nothing is ever done with it.
    void registerGlobalPointer(void* pointer);

    // File-reference documents (a FileSpecifier of type 2 listing image files and frames).
    int numComponentsInReference(FileSpecifier const& reference) const;
    // Fills `file` (a path) and `frame` from component `index`; false when there is no such component.
    bool extractFileReference(FileSpecifier const& reference, int index, FileSpecifier& file, int& frame) const;
    // Appends a component naming `file` and `frame`, starting a new document when `reference` holds
    // none; throws VELLException* and keeps the old document when it has no image element.
    void addFileReference(FileSpecifier const& file, int frame, FileSpecifier& reference) const;

private:
    friend class HeapOperators;

    void destroyParts();
    // Detaches every bound object, once those giving back their share have done so.
    static void detachBound();
    // A block of `bytes` from the allocator, with a header naming who takes it back.
    void* allocateFrom(MemoryAllocatorInterface* allocator, std::size_t bytes) const;

    TemporaryFilePagingSystemInterface* mDefaultPagingSystem;
    DelayLoadPageSystem* mDelayLoadPagingSystem;
    DirectReadPagingSystem* mDirectReadPagingSystem;
    ImageFormatCodec** mCodecs;
    int mNumCodecs;
    int mCodecCapacity;
    FindFileInterface* mFindFile;
    AddPagingVolumeInterface* mAddPagingVolume;
    ProgressCallbackInterface* mProgressCallback;
    RunTimeInterface* mRunTime;
    JobManager* mJobManager;
    IdList mImages;
    // Images are made and destroyed on any thread (the host's pool expires them on its own).
    mutable std::mutex mImagesMutex;
    // Bodies held by holdImages (once per hold), and the wake-up of removals waiting for them.
    std::vector<ImageRep*> mHeldImages;
    std::condition_variable mHeldImagesReleased;
    IdList mRegisteredPointers;
    KeepImageFilesOpenOption mKeepImageFilesOpen;
    DelayLoadBehaviorOption mDelayLoadBehavior;
    MutexLock* mSessionMutex;
    FixedBlockHeapCreatorInterface* mFixedBlockCreator;
    MemoryAllocatorInterface* mLargeBlockAllocator;
    MemoryAllocatorInterface* mGeneralAllocator;
    bool mDirectLoadDisabled;
    // The run time's own allocators, which go with it, and the session's number among those made.
    MemoryAllocatorInterface* mRunTimeGeneralAllocator;
    MemoryAllocatorInterface* mRunTimeLargeBlockAllocator;
    std::uint64_t mSerial;
};

} // namespace Vell

extern "C" {
// Creates the session, or returns the existing one (ignoring the arguments).
Vell::VELLSession* newVELLSession(Vell::FileSpecifier const& pageFile, long long byteLimit);
void deleteVELLSession();
void vellAssert(void* first, void* second, unsigned int line);
}

#endif
