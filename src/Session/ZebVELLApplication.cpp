// Start-up and shut-down of the library.
#include "src/Session/ZebVELLApplication.h"

#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/ECW/EcwFormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "Vell/VELLSession.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/VellFormatCodecLibrary.h"
#include "platform/ZebException.h"
#include "platform/ZebPtr.h"
#include "platform/ZebStringCollection.h"
#include "platform/ZebUtf8.h"
#include "src/Session/BinReloc.h"
#include "src/Session/ZebCommonFile.h"
#include "src/Session/ZebVELLConfiguration.h"
#include "src/Session/ZebVELLGlobals.h"
#include "src/Session/ZebVELLImagePool.h"
#include "src/Session/ZebVELLSession.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CodecMaker = Vell::ImageFormatCodec* (*)();

template <class Codec>
Vell::ImageFormatCodec* make()
{
    return new Codec();
}

// One slot per codec, in the order of m_codecs, with the extensions the host's queries map to
// it. A codec not built yet has no maker; its slot stays null and its extensions unmapped.
struct CodecSlot {
    CodecMaker maker;
    std::vector<const wchar_t*> extensions;
};

const std::vector<CodecSlot>& codecSlots()
{
    static const std::vector<CodecSlot> slots = {
        {[]() -> Vell::ImageFormatCodec* { return new TiffFormatCodec(3); }, {L"tif", L"tiff"}},
        {make<PngFormatCodec>, {L"png"}},
        {make<JfifFormatCodec>, {L"jpg", L"jpeg"}},
        {make<DemFormatCodec>, {L"dem"}},
        {make<MrSidFormatCodec>, {L"sid"}},
        {make<EcwFormatCodec>, {L"ecw"}},
        {make<Jpeg2000FormatCodec>, {L"jp2", L"jpf", L"j2p", L"jpk", L"jpx", L"j2c", L"j2k", L"jpc"}},
    };
    return slots;
}

const char kConfigurationFileName[] = "ZebVELLConfiguration.xml";
const char kInstalledLibraryDirectory[] = "/usr/local/zeb-3.0.0/lib/";

bool isRegularFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether a file can be made in the directory (given with its "/"; "" for the current one).
// The sole test that holds for every caller: modes, read-only mounts and file systems that take
// no files (/proc) all refuse it, while root passes permission bits.
bool canCreateFileIn(const ZebStringP& directory)
{
    std::string probe = directory.GetNarrow() + "ZebVELLSessionProbe_XXXXXX";
    int file = mkstemp(&probe[0]);
    if (file < 0)
        return false;
    close(file);
    unlink(probe.c_str());
    return true;
}

// The directories of the swap file and then of the page files: the configured directories in
// which a file can be made, each ending with "/" (one is added where missing); when there is
// none, "/tmp/" or else the current directory (""), when a file can be made there. Throws a
// FileIOException naming every path tried when no directory can take a file.
std::vector<ZebStringP> swapDirectories(ZebStringCollection& configured)
{
    std::vector<ZebStringP> usable;
    ZebStringP tried;
    auto consider = [&](ZebStringP directory) {
        if (!directory.IsEmpty() && directory.GetStd().back() != L'/')
            directory += L'/';
        if (ZebCommonFile::IsDirectory(directory.IsEmpty() ? ZebStringP(L".") : directory) &&
            canCreateFileIn(directory)) {
            usable.push_back(directory);
            return;
        }
        if (!tried.IsEmpty())
            tried += L", ";
        tried += directory.IsEmpty() ? ZebStringP(L"the current directory") : directory;
    };
    for (int i = 0; i < configured.GetCount(); ++i)
        consider(configured.GetString(i));
    for (const wchar_t* fallback : {L"/tmp/", L""}) {
        if (!usable.empty())
            break;
        consider(ZebStringP(fallback));
    }
    if (usable.empty()) {
        std::string message = "Unable to create temporary file in " + tried.GetNarrow();
        throw new Vell::FileIOException(Vell::AsciiStringBuffer(message.c_str()),
                                        Vell::FileIOException::kTemporaryFileOther);
    }
    return usable;
}

// The directory followed directly by the swap file's name.
std::string swapPath(const ZebStringP& directory, std::time_t seconds)
{
    ZebStringP name;
    name.Format(ZebVELLGlobals::SwapFileNameFormat, static_cast<long>(seconds), static_cast<long>(std::clock()));
    return (directory + name).GetNarrow();
}

Vell::FileSpecifier pathSpecifier(const std::string& path)
{
    Vell::StringBuffer text(static_cast<int>(path.size() + 1), reinterpret_cast<const unsigned char*>(path.c_str()),
                            Vell::StringBuffer::kMultiByte);
    return Vell::FileSpecifier(text, Vell::FileSpecifier::kPath);
}

Vell::VELLSettingsInterface::DelayLoadBehaviorOption delayLoadOf(ZebVELLConfiguration::ZebVELLDelayLoadBehaviour b)
{
    switch (b) {
    case ZebVELLConfiguration::Enable: return Vell::VELLSettingsInterface::kDelayLoadAndKeepTiles;
    case ZebVELLConfiguration::TreatAsDirectLoad: return Vell::VELLSettingsInterface::kDelayLoad;
    default: return Vell::VELLSettingsInterface::kNeverDelayLoad;
    }
}

ZebVELLICacheStrategy* strategyOf(const ZebVELLConfiguration& configuration)
{
    int size = configuration.GetImageCacheSize();
    switch (configuration.GetImageCacheStrategy()) {
    case ZebVELLConfiguration::FIFO: return new ZebVELLFirstInFirstOut(size);
    case ZebVELLConfiguration::Memory:
        // A negative size sets no limit, as it always has.
        return new ZebVELLMemory(size < 0 ? ~0ULL
                                          : static_cast<unsigned long long>(size) * ZebVELLGlobals::Mega);
    default: return new ZebVELLNoCache();
    }
}

bool started = false;

// The file the dynamic linker loaded the library from, as it names it, made absolute against the
// working directory at the load: a relative name (through a relative LD_LIBRARY_PATH or dlopen
// path) names another file, or none, once the host changes directory. Empty when the linker
// cannot tell.
std::string loadedFileName()
{
    Dl_info loaded;
    if (dladdr(reinterpret_cast<void*>(&ZebVELLApplication::GetConfigurationFileName), &loaded) == 0 ||
        loaded.dli_fname == nullptr)
        return std::string();
    std::string name = loaded.dli_fname;
    if (name.empty() || name[0] == '/')
        return name;
    char* const here = getcwd(nullptr, 0);
    if (here != nullptr)
        name = std::string(here) + "/" + name;
    std::free(here);
    return name;
}

const std::string libraryFileAtLoad = loadedFileName();

} // namespace

Vell::ImageFormatCodec* ZebVELLApplication::m_codecs[ZebVELLApplication::kCodecSlots] = {};
std::atomic<Vell::VELLSettingsInterface*> ZebVELLApplication::m_vellSettings(nullptr);
std::atomic<ZebVELLImagePool*> ZebVELLApplication::m_imagePool(nullptr);
std::map<ZebStringP, Vell::ImageFormatCodec*> ZebVELLApplication::m_codecMap;
std::atomic<bool> ZebVELLApplication::m_codecMapReady(false);

void ZebVELLApplication::InitApplication()
{
    Critical::Initialize();
    Critical hold;
    if (started)
        return;

    ZebPtr<ZebVELLConfiguration> configuration(ZebVELLConfiguration::Create());
    configuration->Read();

    ZebPtr<ZebStringCollection> configured(configuration->GetSwapFileDirectories());

    bool sessionIsOurs = Vell::VELLSession::Session() == nullptr;
    Vell::VELLSettingsInterface* settings = nullptr;
    ZebVELLImagePool* pool = nullptr;
    try {
        try {
            std::vector<ZebStringP> directories = swapDirectories(*configured);
            std::time_t seconds = std::time(nullptr);
            std::string swap = swapPath(directories[0], seconds);
            try {
                settings = newVELLSession(pathSpecifier(swap), 0);
            } catch (Vell::FileIOException* e) {
                // The session's message names no file.
                Vell::FileIOException::ExceptionType type = e->getExceptionType();
                delete e;
                throw new Vell::FileIOException(
                    Vell::AsciiStringBuffer(("Unable to create temporary file " + swap).c_str()), type);
            }
            for (std::size_t i = 1; i < directories.size(); ++i)
                settings->appendPageFileLocation(pathSpecifier(swapPath(directories[i], seconds)), 0);
            // Bytes in the file, KiB for the session; nothing above 0 keeps its own budget.
            if (configuration->GetTileMemoryLimit() > 0)
                settings->setTileMemoryLimit(configuration->GetTileMemoryLimit() / 1024);
            settings->setDelayLoadBehavior(delayLoadOf(configuration->GetDelayLoadBehavior()));
            settings->disableDirectLoad(configuration->GetDisableDirectLoad());
            int keepOpen = configuration->GetKeepImageFilesOpen();
            settings->keepImageFilesOpen(static_cast<Vell::VELLSettingsInterface::KeepImageFilesOpenOption>(
                keepOpen >= 0 && keepOpen <= 2 ? keepOpen : 0));

            const std::vector<CodecSlot>& slots = codecSlots();
            for (int i = 0; i < kCodecSlots; ++i)
                if (slots[static_cast<std::size_t>(i)].maker != nullptr)
                    m_codecs[i] = slots[static_cast<std::size_t>(i)].maker();
            // A codec the session refuses stays in its slot and in the map.
            for (int i = 0; i < kCodecSlots; ++i)
                if (m_codecs[i] != nullptr)
                    settings->registerFormatCodec(*m_codecs[i]);
            for (int i = 0; i < kCodecSlots; ++i)
                if (m_codecs[i] != nullptr)
                    for (const wchar_t* extension : slots[static_cast<std::size_t>(i)].extensions)
                        m_codecMap.emplace(ZebStringP(extension), m_codecs[i]);
        } catch (Vell::VELLException* e) {
            ZebVELLImageFactoryVell::ThrowConverted(e);
        }

        pool = new ZebVELLImagePool();
        pool->SetCacheStrategy(strategyOf(*configuration));
        if (configuration->GetImageCacheStrategy() != ZebVELLConfiguration::NoCache) {
            pool->SetTimeout(configuration->GetImageCacheTimeout());
            pool->Start();
        }
    } catch (...) {
        delete pool;
        undoStartUp(settings != nullptr && sessionIsOurs);
        throw;
    }
    m_codecMapReady.store(true, std::memory_order_release);
    m_vellSettings.store(settings, std::memory_order_release);
    m_imagePool.store(pool, std::memory_order_release);
    started = true;
    VellFormatCodecLibrary::setResourceFileName(ZebVELLGlobals::VELLResourceFileName);
}

void ZebVELLApplication::undoStartUp(bool deleteSession)
{
    m_codecMap.clear();
    try {
        if (deleteSession)
            deleteVELLSession();
    } catch (Vell::VELLException* e) {
        delete e;
    }
    for (Vell::ImageFormatCodec*& codec : m_codecs) {
        delete codec;
        codec = nullptr;
    }
}

void ZebVELLApplication::ExitApplication()
{
    if (ZebVELLImagePool* pool = m_imagePool.exchange(nullptr)) {
        pool->Stop();
        delete pool;
    }
    if (m_vellSettings.exchange(nullptr) != nullptr) {
        m_codecMapReady.store(false, std::memory_order_release);
        try {
            deleteVELLSession();
        } catch (Vell::VELLException* e) {
            ZebVELLImageFactoryVell::ThrowConverted(e);
        }
        for (Vell::ImageFormatCodec*& codec : m_codecs) {
            delete codec;
            codec = nullptr;
        }
        m_codecMap.clear();
    }
    Critical::Uninitialize();
}

Vell::ImageFormatCodec* ZebVELLApplication::CodecForExtension(const ZebStringP& extension)
{
    if (!m_codecMapReady.load(std::memory_order_acquire))
        return nullptr;
    auto found = m_codecMap.find(extension);
    return found != m_codecMap.end() ? found->second : nullptr;
}

bool ZebVELLApplication::HasExtension(const ZebStringP& extension)
{
    return m_codecMapReady.load(std::memory_order_acquire) && m_codecMap.count(extension) != 0;
}

const wchar_t* ZebVELLApplication::GetConfigurationFileName()
{
    static const std::wstring fileName = [] {
        void* const address = reinterpret_cast<void*>(&ZebVELLApplication::GetConfigurationFileName);
        char* located = br_locate(address);
        std::string directory = located != nullptr ? located : "";
        br_thread_local_store(located);
        // Without /proc the dynamic linker still knows which file it loaded the library from.
        if (directory.empty())
            directory = libraryFileAtLoad;
        std::string::size_type slash = directory.rfind('/');
        directory = slash == std::string::npos ? std::string("./") : directory.substr(0, slash + 1);
        std::string path = directory + kConfigurationFileName;
        if (!isRegularFile(path) && isDirectory(kInstalledLibraryDirectory))
            path = std::string(kInstalledLibraryDirectory) + kConfigurationFileName;
        return ZebUtf8ToWide(path.data(), path.size());
    }();
    return fileName.c_str();
}

extern "C" {
void _load() {}
void _unload() { ZebVELLApplication::ExitApplication(); }
}

namespace {

void exitHook()
{
    try {
        _unload();
    } catch (ZebException* e) {
        e->Release();
    }
}

// Defined after the statics above so that both hooks run before those are destroyed.
struct UnloadHooks {
    UnloadHooks()
    {
        _load();
        std::atexit(exitHook);
    }
    ~UnloadHooks() { exitHook(); }
} unloadHooks;

} // namespace
