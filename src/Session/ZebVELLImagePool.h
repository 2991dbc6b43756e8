// The pool of open images shared by every caller: use counts, the cache strategies that decide
// which idle images stay, the expiry thread, and the process-wide lock of the front.
#ifndef ZEBVELL_SESSION_ZEBVELLIMAGEPOOL_H
#define ZEBVELL_SESSION_ZEBVELLIMAGEPOOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>
#include <semaphore.h>

#include "Vell/FileIdentity.h"

namespace Vell {
class FileReadDescriptor;
class Image;
} // namespace Vell

// Holds the front's process-wide semaphore for its scope; not recursive. Initialize makes the
// semaphore once (until Uninitialize); waits interrupted by a signal are resumed.
class Critical {
public:
    static void Initialize();
    static void Uninitialize();

    Critical();
    ~Critical();
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

private:
    static sem_t m_event;
    static std::atomic<bool> m_bEventInit;
};

// Decides which idle images stay. Keys are compared byte for byte.
class ZebVELLICacheStrategy {
public:
    // The image is idle now; appends to `victims` the keys of the idle images to destroy (the
    // strategy has already forgotten them).
    virtual void AddIdleImage(const char* key, long long size, std::vector<std::string>& victims) = 0;
    // The image is in use again or goes: forget it.
    virtual void RemoveIdleImage(const char* key) = 0;
    virtual ~ZebVELLICacheStrategy() = default;
};

// Keeps nothing idle.
class ZebVELLNoCache : public ZebVELLICacheStrategy {
public:
    void AddIdleImage(const char* key, long long size, std::vector<std::string>& victims) override;
    void RemoveIdleImage(const char* key) override;
};

// Keeps the `limit` images released last; a negative limit keeps every one.
class ZebVELLFirstInFirstOut : public ZebVELLICacheStrategy {
public:
    explicit ZebVELLFirstInFirstOut(int limit) : m_limit(limit) {}
    ~ZebVELLFirstInFirstOut() override;
    void AddIdleImage(const char* key, long long size, std::vector<std::string>& victims) override;
    void RemoveIdleImage(const char* key) override;

private:
    int m_limit;
    std::deque<std::string> m_idle;
};

// Keeps idle images while their bytes add up to no more than the limit, dropping the ones
// released first; an image larger than the whole budget goes itself, after every older one.
class ZebVELLMemory : public ZebVELLICacheStrategy {
public:
    explicit ZebVELLMemory(unsigned long long limit) : m_limit(limit) {}
    ~ZebVELLMemory() override;
    void AddIdleImage(const char* key, long long size, std::vector<std::string>& victims) override;
    void RemoveIdleImage(const char* key) override;

private:
    unsigned long long m_limit;
    unsigned long long m_total = 0;
    std::deque<std::pair<std::string, unsigned long long>> m_idle;
};

// Images keyed by file, frame and the identity of the file the image shows (Vell::FileStamp:
// device, inode, size, modification time), as "path#frame@identity", each with its use count. The
// file is the one the descriptor opened (Vell::FileReadDescriptor::openedFile), which its image
// shows whole: a descriptor is handed an image of that file only, whatever the path names by then,
// and descriptors of one file share one image. Such a lookup looks at no file: a hit makes no
// system call but the lock's wait, when another caller holds it, and allocates nothing. A
// descriptor made before its file was renamed over (or rewritten, touched, removed) gets the old
// file's image, pooled as that file's; one made after gets the new file's. An image of a file the
// path no longer names is found only by descriptors of that file: in use it stays theirs; idle, it
// goes when the next image of the path is pooled or at the expiry thread's next wake, whatever the
// strategy and time-out, since it holds its removed file open and a descriptor of that file can
// make it again. That costs a look at the path (a stat): on a miss when the path has idle images,
// once the caller's image is pooled, and at each wake one for each path with idle images. Both are
// taken without the lock, so a slow file system stalls only the thread that looks; an image taken
// meanwhile stays its holders'. A change of mode, owner, attributes, access time or links keeps the
// identity. The image of a reader that tells nothing is pooled as the file the path named just
// before and just after its opening (the look before is taken before the lock; the one after
// under it, as the opening of the path is), and kept by its holders only when the two differ;
// files the pool cannot examine (no path) are taken as unchanged. Every operation but
// SetCacheStrategy, Start, Stop and destruction holds a Critical; images are opened under it. The
// expiry thread wakes every 3 seconds (SetWakePeriod), destroys the idle images older than the
// time-out (never with a negative one), then looks at the paths of the others and destroys those of
// files their paths no longer name; Stop wakes it and waits for it to end, which waits for a look
// in progress (the thread takes no other after Stop). Destruction stops the thread and destroys
// every image; nothing else may use the pool by then.
class ZebVELLImagePool {
public:
    ZebVELLImagePool();
    ~ZebVELLImagePool();
    ZebVELLImagePool(const ZebVELLImagePool&) = delete;
    ZebVELLImagePool& operator=(const ZebVELLImagePool&) = delete;

    // Takes the strategy, destroying the one before.
    void SetCacheStrategy(ZebVELLICacheStrategy* strategy);
    void SetTimeout(int seconds) { m_timeout = seconds; }
    // Raises message 426 when the thread cannot be made, leaving the pool without one.
    void Start();
    // Before Start only: how often the expiry thread wakes.
    void SetWakePeriod(std::chrono::milliseconds period) { m_period = period; }
    void Stop();

    // Platform exceptions of the factory pass out; the pool is then unchanged.
    void GetImage(Vell::FileReadDescriptor* descriptor, Vell::Image*& image);
    // Null destroys every image, in use or not. An image the pool does not hold is destroyed;
    // one released more often than obtained is left alone.
    void ReleaseImage(const Vell::Image* image, bool unloadNow);
    // Idle images of all files (null), or of every frame of one file.
    void UnloadUnreferencedImage(const wchar_t* fileName);
    void _refresh();
    void Proc();

    // How the pool takes the identity of the file a path names: Vell::stampOfPath, unless a
    // test puts its own in front.
    using PathStamp = Vell::FileStamp (*)(std::string const& path);
    static PathStamp& pathStamp();

private:
    struct Entry {
        Vell::Image* image;
        int useCount;
        long releaseTime;
        std::string path; // the path the pool examines for it; empty when it cannot
        Vell::FileStamp identity; // of the file the image shows
    };

    // Drops the entries whose keys are given, in order, skipping keys no longer held; with
    // `forget` the strategy is told first.
    void destroyEntries(const std::vector<std::string>& keys, bool forget);
    // An idle image whose file the pool may find replaced, as it stood when its path was taken.
    struct Idle {
        std::string key;
        std::string path;
        Vell::FileStamp identity;
    };

    // Appends the idle images of `path` (their keys start with `prefix`).
    void idleImagesOf(const std::string& prefix, const std::string& path, std::vector<Idle>& idle) const;
    // Looks at the paths of `idle` without the lock (each once; with `stoppable`, none after Stop),
    // then drops those still idle that show another file than the one their path names: only
    // descriptors of their files could still ask for them, and those can make them again, while
    // each holds its removed file open.
    void destroyReplaced(const std::vector<Idle>& idle, bool stoppable);
    // The time-outs, then the idle images of replaced files.
    void refresh(bool stoppable);

    std::map<std::string, Entry> m_images;
    // Images of no one file, kept by their holders; never idle, so never in the strategy's lists.
    std::vector<Entry> m_unpooled;
    ZebVELLICacheStrategy* m_strategy;
    int m_timeout;
    std::atomic<bool> m_running;
    std::chrono::milliseconds m_period;
    pthread_t m_thread;
    std::mutex m_sleepLock;
    std::condition_variable m_wake;
};

extern "C" void* ImagePoolActivator(void* pool);

#endif
