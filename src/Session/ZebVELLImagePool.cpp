// The pool of open images, its cache strategies, its expiry thread and the front's lock.
#include "src/Session/ZebVELLImagePool.h"

#include "Vell/FileIdentity.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileReadDescriptorImp.h"
#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "src/Session/ZebVELLSession.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

std::mutex& eventSetupLock()
{
    static std::mutex lock;
    return lock;
}

// The text of the file up to its first zero byte, then "#" and the frame, then "@" and the identity
// of the file the image shows (device, inode, size, modification time), unless it has none: a
// key ends in digits after its last "#" or "@", so no two files, frames and identities share one.
// Written over `key`, whose room a thread's lookups reuse: a pool hit then allocates nothing (the
// specifier is the descriptor's own, not a copy) and formats nothing by print, which would cost
// several times the rest of it.
void keyOf(const Vell::FileSpecifier& file, int selectedFrame, const Vell::FileStamp& identity, std::string& key)
{
    const Vell::StringBuffer& text = file.string();
    key.clear();
    if (text.data() != nullptr && text.numDataBytes() > 0) {
        const char* bytes = reinterpret_cast<const char*>(text.data());
        std::size_t count = static_cast<std::size_t>(text.numDataBytes());
        const void* zero = std::memchr(bytes, 0, count);
        key.assign(bytes, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : count);
    }
    auto put = [&key](char separator, auto number) {
        char digits[24];
        key += separator;
        key.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits));
    };
    put('#', selectedFrame);
    if (identity.size < 0)
        return;
    put('@', identity.device);
    put(':', identity.inode);
    put(':', identity.size);
    put(':', identity.seconds);
    // Nanoseconds in nine digits, so that 1.5 s and 1.05 s differ.
    char nanoseconds[10] = {'.'};
    long rest = identity.nanoseconds;
    for (int i = 9; i >= 1; --i, rest /= 10)
        nanoseconds[i] = static_cast<char>('0' + rest % 10);
    key.append(nanoseconds, sizeof nanoseconds);
}

// The room a thread's lookups build their keys in. Out of line, so that its address is taken once a
// lookup: inlined, the compiler asks the dynamic linker for it at every use of the key.
[[gnu::noinline]] std::string& lookupKey()
{
    thread_local std::string key;
    return key;
}

// The path the pool can examine for a specifier: empty for anything but a single-byte path.
std::string examinedPath(const Vell::FileSpecifier& file)
{
    return file.type() == Vell::FileSpecifier::kPath ? Vell::singleByteText(file.string()) : std::string();
}

// The identity of the file the path names now; size -1 when it names none the pool can examine.
Vell::FileStamp stampOf(const std::string& path)
{
    return path.empty() ? Vell::FileStamp() : ZebVELLImagePool::pathStamp()(path);
}

// The descriptor's specifier, without copying it where the body holds one.
const Vell::FileSpecifier& specifierOf(const Vell::FileReadDescriptor& descriptor, Vell::FileSpecifier& copy)
{
    const auto* body = dynamic_cast<const Vell::FileReadDescriptorImp*>(Vell::Internal::getRep(&descriptor));
    if (body != nullptr && body->fileSpecifier() != nullptr)
        return *body->fileSpecifier();
    descriptor.getFileSpecifier(copy);
    return copy;
}

} // namespace

sem_t Critical::m_event;
std::atomic<bool> Critical::m_bEventInit(false);

void Critical::Initialize()
{
    std::lock_guard<std::mutex> hold(eventSetupLock());
    if (m_bEventInit.load())
        return;
    if (sem_init(&m_event, 0, 1) != 0)
        throw ZebException::Create(ZebException::NLSGetMessage(426, L"ZEB_1_BADALLOC"));
    m_bEventInit.store(true);
}

void Critical::Uninitialize()
{
    std::lock_guard<std::mutex> hold(eventSetupLock());
    if (!m_bEventInit.load())
        return;
    sem_destroy(&m_event);
    m_bEventInit.store(false);
}

Critical::Critical()
{
    // Without a semaphore (before start-up, after shut-down) there is nothing to guard.
    if (!m_bEventInit.load())
        return;
    while (sem_wait(&m_event) != 0 && errno == EINTR) {
    }
}

Critical::~Critical()
{
    if (m_bEventInit.load())
        sem_post(&m_event);
}

void ZebVELLNoCache::AddIdleImage(const char* key, long long, std::vector<std::string>& victims)
{
    victims.emplace_back(key);
}

void ZebVELLNoCache::RemoveIdleImage(const char*) {}

ZebVELLFirstInFirstOut::~ZebVELLFirstInFirstOut() = default;

void ZebVELLFirstInFirstOut::AddIdleImage(const char* key, long long, std::vector<std::string>& victims)
{
    m_idle.emplace_back(key);
    while (m_idle.size() > static_cast<unsigned>(m_limit)) {
        victims.push_back(std::move(m_idle.front()));
        m_idle.pop_front();
    }
}

void ZebVELLFirstInFirstOut::RemoveIdleImage(const char* key)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
        if (*it == key) {
            m_idle.erase(it);
            return;
        }
}

ZebVELLMemory::~ZebVELLMemory() = default;

void ZebVELLMemory::AddIdleImage(const char* key, long long size, std::vector<std::string>& victims)
{
    unsigned long long bytes = size > 0 ? static_cast<unsigned long long>(size) : 0;
    m_idle.emplace_back(key, bytes);
    m_total += bytes;
    while (m_total > m_limit && !m_idle.empty()) {
        m_total -= m_idle.front().second;
        victims.push_back(std::move(m_idle.front().first));
        m_idle.pop_front();
    }
}

void ZebVELLMemory::RemoveIdleImage(const char* key)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
        if (it->first == key) {
            m_total -= it->second;
            m_idle.erase(it);
            return;
        }
}

ZebVELLImagePool::ZebVELLImagePool()
    : m_strategy(nullptr), m_timeout(0), m_running(false), m_period(std::chrono::seconds(3)), m_thread()
{
}

ZebVELLImagePool::PathStamp& ZebVELLImagePool::pathStamp()
{
    static PathStamp call = Vell::stampOfPath;
    return call;
}

ZebVELLImagePool::~ZebVELLImagePool()
{
    Stop();
    // The thread has ended and the host no longer uses the pool, so nothing else can be in it;
    // taking the lock here would also deadlock a start-up that fails and deletes its pool.
    for (auto& entry : m_images) {
        if (m_strategy != nullptr)
            m_strategy->RemoveIdleImage(entry.first.c_str());
        try {
            ZebVELLImageFactoryVell::DestroyImage(entry.second.image);
        } catch (ZebException* e) {
            e->Release();
        }
    }
    m_images.clear();
    for (Entry& entry : m_unpooled) {
        try {
            ZebVELLImageFactoryVell::DestroyImage(entry.image);
        } catch (ZebException* e) {
            e->Release();
        }
    }
    m_unpooled.clear();
    delete m_strategy;
}

void ZebVELLImagePool::SetCacheStrategy(ZebVELLICacheStrategy* strategy)
{
    delete m_strategy;
    m_strategy = strategy;
}

void ZebVELLImagePool::Start()
{
    if (m_running.load())
        return;
    m_running.store(true);
    if (pthread_create(&m_thread, nullptr, ImagePoolActivator, this) != 0) {
        m_running.store(false);
        throw ZebException::Create(ZebException::NLSGetMessage(426, L"ZEB_1_BADALLOC"));
    }
}

void ZebVELLImagePool::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_sleepLock);
        if (!m_running.exchange(false))
            return;
    }
    m_wake.notify_all();
    pthread_join(m_thread, nullptr);
}

void ZebVELLImagePool::GetImage(Vell::FileReadDescriptor* descriptor, Vell::Image*& image)
{
    Vell::FileSpecifier copy;
    const Vell::FileSpecifier& file = specifierOf(*descriptor, copy);
    Vell::OpenedFile const opened = descriptor->openedFile();
    // The file the image must show: the one the descriptor opened (a descriptor's openings never
    // found several, which it refuses). Of a reader that tells nothing, what the path names now,
    // looked at before the lock so that a slow file system stalls only this caller.
    bool const told = opened.found == Vell::OpenedFile::kOneFile;
    Vell::FileStamp const identity = told ? opened.stamp : stampOf(examinedPath(file));
    std::string& key = lookupKey();
    keyOf(file, descriptor->selectedFrame(), identity, key);
    std::vector<Idle> idle;
    {
        Critical hold;
        auto found = m_images.find(key);
        if (found != m_images.end()) {
            if (found->second.useCount == 0)
                m_strategy->RemoveIdleImage(key.c_str());
            ++found->second.useCount;
            image = found->second.image;
            return;
        }
        Vell::Image* made = nullptr;
        ZebVELLImageFactoryVell::CreateImage(descriptor, made);
        const std::string path = identity.size >= 0 ? examinedPath(file) : std::string();
        // A reader that told nothing read what the path named before and after its opening only
        // when the two agree; otherwise its image is its holders' alone. (It opened the path under
        // the lock, so the look after it is taken there too.)
        const bool oneFile = told || identity.size < 0 || identity.isAsOpened(stampOf(path));
        try {
            if (oneFile)
                m_images.emplace(key, Entry{made, 1, 0, path, identity});
            else
                m_unpooled.push_back(Entry{made, 1, 0, std::string(), identity});
        } catch (...) {
            ZebVELLImageFactoryVell::DestroyImage(made);
            throw;
        }
        image = made;
        if (!oneFile || path.empty())
            return;
        // The caller's image is made and pooled: a failure to destroy another file's is not its
        // failure (the expiry thread passes such failures over too).
        try {
            idleImagesOf(key.substr(0, key.rfind('#') + 1), path, idle);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    try {
        destroyReplaced(idle, false);
    } catch (ZebException* e) {
        e->Release();
    } catch (const std::bad_alloc&) {
    }
}

void ZebVELLImagePool::ReleaseImage(const Vell::Image* image, bool unloadNow)
{
    Critical hold;
    if (image == nullptr) {
        std::vector<std::string> all;
        for (const auto& entry : m_images)
            all.push_back(entry.first);
        destroyEntries(all, true);
        std::vector<Entry> unpooled;
        unpooled.swap(m_unpooled);
        for (Entry& entry : unpooled)
            ZebVELLImageFactoryVell::DestroyImage(entry.image);
        return;
    }
    auto found = m_images.begin();
    while (found != m_images.end() && found->second.image != image)
        ++found;
    if (found == m_images.end()) {
        auto unpooled = m_unpooled.begin();
        while (unpooled != m_unpooled.end() && unpooled->image != image)
            ++unpooled;
        if (unpooled == m_unpooled.end()) {
            ZebVELLImageFactoryVell::DestroyImage(image);
        } else if (--unpooled->useCount == 0) {
            m_unpooled.erase(unpooled);
            ZebVELLImageFactoryVell::DestroyImage(image);
        }
        return;
    }
    Entry& entry = found->second;
    // One release too many: the image is idle already and its key is in the strategy's list.
    if (entry.useCount <= 0)
        return;
    if (--entry.useCount > 0)
        return;
    std::string key = found->first;
    if (unloadNow) {
        destroyEntries({key}, true);
        return;
    }
    entry.releaseTime = static_cast<long>(std::time(nullptr));
    std::vector<std::string> victims;
    m_strategy->AddIdleImage(key.c_str(), ZebVELLImageFactoryVell::GetImageSize(entry.image), victims);
    destroyEntries(victims, false);
}

void ZebVELLImagePool::UnloadUnreferencedImage(const wchar_t* fileName)
{
    Critical hold;
    std::string prefix;
    if (fileName != nullptr) {
        prefix = ZebStringP(fileName).GetNarrow();
        prefix += '#';
    }
    std::vector<std::string> idle;
    for (const auto& entry : m_images)
        if (entry.second.useCount == 0 &&
            (fileName == nullptr || (entry.first.size() > prefix.size() && entry.first.compare(0, prefix.size(), prefix) == 0)))
            idle.push_back(entry.first);
    destroyEntries(idle, true);
}

void ZebVELLImagePool::idleImagesOf(const std::string& prefix, const std::string& path, std::vector<Idle>& idle) const
{
    for (auto it = m_images.lower_bound(prefix);
         it != m_images.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (it->second.useCount == 0 && it->second.path == path)
            idle.push_back(Idle{it->first, it->second.path, it->second.identity});
}

void ZebVELLImagePool::destroyReplaced(const std::vector<Idle>& idle, bool stoppable)
{
    // Without idle images there is nothing to look at a path for.
    if (idle.empty())
        return;
    // Looked at without the lock: a slow file system stalls only this thread. Stop waits for the
    // look in progress, not for the rest.
    std::map<std::string, Vell::FileStamp> named;
    for (const Idle& entry : idle) {
        if (stoppable && !m_running.load())
            break;
        if (named.find(entry.path) == named.end())
            named.emplace(entry.path, stampOf(entry.path));
    }
    Critical hold;
    std::vector<std::string> replaced;
    for (const Idle& entry : idle) {
        auto look = named.find(entry.path);
        auto found = m_images.find(entry.key);
        // Taken meanwhile, it is its holders'; taken and released again, or another image of the
        // same file since, the look stands for it (the key holds the identity).
        if (look != named.end() && found != m_images.end() && found->second.useCount == 0 &&
            !entry.identity.isAsOpened(look->second))
            replaced.push_back(entry.key);
    }
    destroyEntries(replaced, true);
}

void ZebVELLImagePool::_refresh()
{
    refresh(false);
}

void ZebVELLImagePool::refresh(bool stoppable)
{
    // The time-outs first, so that a slow look at a path delays none of them.
    std::vector<Idle> idle;
    {
        Critical hold;
        if (m_timeout >= 0) {
            std::time_t now = std::time(nullptr);
            std::vector<std::string> expired;
            for (const auto& entry : m_images) {
                if (entry.second.useCount != 0)
                    continue;
                long long idleFor =
                    static_cast<long long>(std::difftime(now, static_cast<std::time_t>(entry.second.releaseTime)));
                if (idleFor > m_timeout)
                    expired.push_back(entry.first);
            }
            destroyEntries(expired, true);
        }
        for (const auto& entry : m_images)
            if (entry.second.useCount == 0 && !entry.second.path.empty())
                idle.push_back(Idle{entry.first, entry.second.path, entry.second.identity});
    }
    destroyReplaced(idle, stoppable);
}

void ZebVELLImagePool::Proc()
{
    std::unique_lock<std::mutex> sleeping(m_sleepLock);
    for (;;) {
        m_wake.wait_for(sleeping, m_period, [this] { return !m_running.load(); });
        if (!m_running.load())
            return;
        sleeping.unlock();
        try {
            refresh(true);
        } catch (ZebException* e) {
            e->Release();
        }
        sleeping.lock();
    }
}

void ZebVELLImagePool::destroyEntries(const std::vector<std::string>& keys, bool forget)
{
    for (const std::string& key : keys) {
        auto found = m_images.find(key);
        // A strategy's victim is idle by construction; an image in use is never given up.
        if (found == m_images.end() || (!forget && found->second.useCount > 0))
            continue;
        if (forget)
            m_strategy->RemoveIdleImage(key.c_str());
        Vell::Image* image = found->second.image;
        m_images.erase(found);
        ZebVELLImageFactoryVell::DestroyImage(image);
    }
}

void* ImagePoolActivator(void* pool)
{
    static_cast<ZebVELLImagePool*>(pool)->Proc();
    return nullptr;
}
