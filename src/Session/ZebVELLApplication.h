// Start-up and shut-down of the library: the configuration, the imaging session, the codecs and
// their extension map, and the image pool.
#ifndef ZEBVELL_SESSION_ZEBVELLAPPLICATION_H
#define ZEBVELL_SESSION_ZEBVELLAPPLICATION_H

#include "platform/ZebStringP.h"

#include <atomic>
#include <map>

namespace Vell {
class ImageFormatCodec;
class VELLSettingsInterface;
} // namespace Vell

class ZebVELLImagePool;

// Start-up runs once per process under the front's lock; one that fails deletes what it made and
// may be tried again. Shut-down takes no lock: the host calls it when no other thread uses the
// library, and it runs again from the unload hooks, finding nothing to do. The entry points
// read the session, the pool and the extension map without a lock: they see either nothing or
// what a finished start-up made.
class ZebVELLApplication {
public:
    static void InitApplication();
    static void ExitApplication();
    // The configuration file beside the library, else in the installation's library directory;
    // worked out on the first call.
    static const wchar_t* GetConfigurationFileName();

    static Vell::VELLSettingsInterface* Settings() { return m_vellSettings.load(std::memory_order_acquire); }
    static ZebVELLImagePool* Pool() { return m_imagePool.load(std::memory_order_acquire); }
    // Null when the extension is not in the map.
    static Vell::ImageFormatCodec* CodecForExtension(const ZebStringP& extension);
    static bool HasExtension(const ZebStringP& extension);

    static const int kCodecSlots = 7;
    // TIFF, PNG, JFIF, DEM, MrSID, ECW, JPEG 2000; a slot stays null while its codec is not built.
    static Vell::ImageFormatCodec* m_codecs[kCodecSlots];

private:
    // Deletes what a failed start-up made; the session only when that start-up made it.
    static void undoStartUp(bool deleteSession);

    static std::atomic<Vell::VELLSettingsInterface*> m_vellSettings;
    static std::atomic<ZebVELLImagePool*> m_imagePool;
    static std::map<ZebStringP, Vell::ImageFormatCodec*> m_codecMap;
    static std::atomic<bool> m_codecMapReady;
};

extern "C" {
void _load();
void _unload();
}

#endif
