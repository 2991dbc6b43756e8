// The pool of open images, its cache strategies, its expiry thread and the front's lock.
#include "src/Session/ZebVELLImagePool.h"

#include "Vell/FileIdentity.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FileSpecifier.h"
#include "Vell/StringBuffer.h"
#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "src/Session/ZebVELLSession.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

std::mutex& eventSetupLock()
{
    static std::mutex lock;
    return lock;
}

// The text of the file up to its first zero byte, then "#" and the frame.
std::string keyOf(const Vell::FileSpecifier& file, int selectedFrame)
{
    const Vell::StringBuffer& text = file.string();
    std::string key;
    if (text.data() != nullptr && text.numDataBytes() > 0) {
        const char* bytes = reinterpret_cast<const char*>(text.data());
        std::size_t count = static_cast<std::size_t>(text.numDataBytes());
        const void* zero = std::memchr(bytes, 0, count);
        key.assign(bytes, zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : count);
    }
    char frame[16];
    std::snprintf(frame, sizeof frame, "#%d", selectedFrame);
    return key + frame;
}

// The identity of the file the path names now; size -1 when it names none the pool can examine.
Vell::FileStamp stampOf(const Vell::FileSpecifier& file)
{
    if (file.type() != Vell::FileSpecifier::kPath)
        return Vell::FileStamp();
    std::string const path = Vell::singleByteText(file.string());
    return path.empty() ? Vell::FileStamp() : ZebVELLImagePool::pathStamp()(path);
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
    : m_openings(0), m_strategy(nullptr), m_timeout(0), m_running(false), m_period(std::chrono::seconds(3)), m_thread()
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
    for (Entry& entry : m_retired) {
        try {
            ZebVELLImageFactoryVell::DestroyImage(entry.image);
        } catch (ZebException* e) {
            e->Release();
        }
    }
    m_retired.clear();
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
    Vell::FileSpecifier file;
    descriptor->getFileSpecifier(file);
    std::string key = keyOf(file, descriptor->selectedFrame());
    unsigned long long const begun = m_openings.load();
    // What the path names now, to tell whether a pooled image is still of that file.
    Vell::FileStamp const now = stampOf(file);
    Critical hold;
    auto found = m_images.find(key);
    bool const unchanged = found != m_images.end() && (found->second.opened.size < 0 || found->second.opened.isAsOpened(now));
    if (found != m_images.end() && !unchanged) {
        // Opened before this call looked, it is older than what the path names: stale. Opened
        // since, it may be of a newer file than this call saw, or of an older one that a stale
        // descriptor held: passed by, never taken.
        if (found->second.opening <= begun)
            retire(found);
        found = m_images.end();
    }
    if (found == m_images.end()) {
        unsigned long long const opening = m_openings.load() + 1;
        m_openings.store(opening);
        Vell::Image* made = nullptr;
        ZebVELLImageFactoryVell::CreateImage(descriptor, made);
        try {
            // The identity of the file the descriptor read (its image shows that file whole), not of
            // what the path names since: a descriptor made before the file was renamed over holds
            // the old file. A reader that told nothing is taken to have read what the path named
            // before and after its opening, when the two agree.
            Vell::OpenedFile const opened = descriptor->openedFile();
            Vell::FileStamp identity = now; // size -1, a file the pool cannot examine: unchecked
            bool oneFile = opened.found != Vell::OpenedFile::kSeveralFiles;
            if (opened.found == Vell::OpenedFile::kOneFile)
                identity = opened.stamp;
            else if (oneFile && now.size >= 0)
                oneFile = now.isAsOpened(stampOf(file));
            if (!oneFile || m_images.count(key) != 0) {
                // No one file stands for the image, or the key holds an image passed by: its holders
                // keep it, no lookup finds it.
                m_retired.push_back(Entry{made, 1, 0, Vell::FileStamp(), opening});
            } else {
                m_images.emplace(key, Entry{made, 1, 0, identity, opening});
            }
        } catch (...) {
            ZebVELLImageFactoryVell::DestroyImage(made);
            throw;
        }
        image = made;
        return;
    }
    if (found->second.useCount == 0)
        m_strategy->RemoveIdleImage(key.c_str());
    ++found->second.useCount;
    image = found->second.image;
}

void ZebVELLImagePool::ReleaseImage(const Vell::Image* image, bool unloadNow)
{
    Critical hold;
    if (image == nullptr) {
        std::vector<std::string> all;
        for (const auto& entry : m_images)
            all.push_back(entry.first);
        destroyEntries(all, true);
        std::vector<Entry> retired;
        retired.swap(m_retired);
        for (Entry& entry : retired)
            ZebVELLImageFactoryVell::DestroyImage(entry.image);
        return;
    }
    auto found = m_images.begin();
    while (found != m_images.end() && found->second.image != image)
        ++found;
    if (found == m_images.end()) {
        auto stale = m_retired.begin();
        while (stale != m_retired.end() && stale->image != image)
            ++stale;
        if (stale == m_retired.end()) {
            ZebVELLImageFactoryVell::DestroyImage(image);
        } else if (--stale->useCount == 0) {
            m_retired.erase(stale);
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

void ZebVELLImagePool::_refresh()
{
    Critical hold;
    if (m_timeout < 0)
        return;
    std::time_t now = std::time(nullptr);
    std::vector<std::string> expired;
    for (const auto& entry : m_images) {
        if (entry.second.useCount != 0)
            continue;
        long long idle = static_cast<long long>(std::difftime(now, static_cast<std::time_t>(entry.second.releaseTime)));
        if (idle > m_timeout)
            expired.push_back(entry.first);
    }
    destroyEntries(expired, true);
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
            _refresh();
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

void ZebVELLImagePool::retire(std::map<std::string, Entry>::iterator stale)
{
    if (stale->second.useCount == 0) {
        destroyEntries({stale->first}, true);
        return;
    }
    m_retired.push_back(stale->second);
    m_images.erase(stale);
}

void* ImagePoolActivator(void* pool)
{
    static_cast<ZebVELLImagePool*>(pool)->Proc();
    return nullptr;
}
