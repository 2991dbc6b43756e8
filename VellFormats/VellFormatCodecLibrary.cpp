// The fixed table of the built-in codecs.
#include "VellFormats/VellFormatCodecLibrary.h"

#include "Vell/FormatCodecApiVersionInterface.h"
#include "Vell/ImageFormatCodec.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/VellResourceFinder.h"

#include <geotiff/geo_normalize.h>

#include <memory>

namespace {

// Builds one codec object per format into a process-wide array and answers lookups by position or
// by identifier. The first count request runs the fill; the lookups never trigger it, so until
// then they find no codec. A position is resolved to a slot, and the slot's identifier then goes
// to the lookup by format. Unloading clears only the codec pointer, and since the count stays set,
// the table is not filled a second time.
struct CodecSlot {
    int identifier;
    Vell::ImageFormatCodec* codec;
    bool hidden;
};

constexpr int kSlots = 3;

CodecSlot gLoadedVellFormatLibraryCodecs[kSlots] = {{-1, nullptr, false}, {-1, nullptr, false}, {-1, nullptr, false}};
// -1 until the table is filled.
int gnNumCodecs = -1;
int gnNumProtectedCodecs = -1;
int gnPatentedCompressionEnabled = 2;

// Stores the codec a maker builds in the next slot, and names the slot after it.
template <class Make>
void fillSlot(int nextIdentifier, Make make)
{
    // Held by the smart pointer until the slot takes ownership; unloadFormatCodec deletes it.
    std::unique_ptr<Vell::ImageFormatCodec> codec(make());
    CodecSlot& slot = gLoadedVellFormatLibraryCodecs[gnNumCodecs];
    slot.codec = codec.release();
    slot.hidden = false;
    ++gnNumCodecs;
    // The last call has no following slot to name, so its identifier argument goes unused.
    if (gnNumCodecs < kSlots)
        gLoadedVellFormatLibraryCodecs[gnNumCodecs].identifier = nextIdentifier;
}

void fillTable()
{
    gnNumCodecs = 0;
    gnNumProtectedCodecs = 0;
    // Each fillSlot call names the slot after its own, so slot 0 is named here. The first call
    // then stores the TIFF codec in slot 0 and marks slot 1 as kPng.
    gLoadedVellFormatLibraryCodecs[0].identifier = VellFormatCodecLibrary::kTiff;
    fillSlot(VellFormatCodecLibrary::kPng, [] { return new TiffFormatCodec(gnPatentedCompressionEnabled); });
    fillSlot(VellFormatCodecLibrary::kJfif, [] { return new PngFormatCodec(); });
    fillSlot(-1, [] { return new JfifFormatCodec(); });
}

// The filled slot at a position over the visible slots, or null.
CodecSlot* slotAt(int position)
{
    if (position < 0)
        return nullptr;
    for (int i = 0; i < gnNumCodecs; ++i) {
        CodecSlot& slot = gLoadedVellFormatLibraryCodecs[i];
        if (slot.hidden)
            continue;
        // Compared before it is decremented: with no slot hidden, position 1 fails at slot 0,
        // drops to 0 and matches slot 1.
        if (position-- == 0)
            return &slot;
    }
    return nullptr;
}

} // namespace

int VellFormatCodecLibrary::numberOfCodecs()
{
    if (gnNumCodecs < 0)
        fillTable();
    return gnNumCodecs - gnNumProtectedCodecs;
}

Vell::FormatCodecApiVersionInterface* VellFormatCodecLibrary::getFormatCodecApiVersion(int position)
{
    CodecSlot const* slot = slotAt(position);
    // Needs only the identifier, so it still answers after the slot's codec was unloaded.
    return slot == nullptr ? nullptr : findFormatCodecApiVersion(static_cast<AvailableFormats>(slot->identifier));
}

Vell::FormatCodecApiVersionInterface* VellFormatCodecLibrary::findFormatCodecApiVersion(AvailableFormats id)
{
    switch (id) {
    case kJfif:
        return jfifApiVersion();
    case kPng:
        return pngApiVersion();
    case kTiff:
        return tiffApiVersion();
    default:
        return nullptr;
    }
}

Vell::ImageFormatCodec const* VellFormatCodecLibrary::loadFormatCodec(int position)
{
    CodecSlot const* slot = slotAt(position);
    return slot == nullptr ? nullptr : getFormatCodec(static_cast<AvailableFormats>(slot->identifier));
}

Vell::ImageFormatCodec const* VellFormatCodecLibrary::getFormatCodec(AvailableFormats id)
{
    // Hidden slots are searched too, unlike in getFormatPosition. Before the fill the count is -1
    // and the loop does not run.
    for (int i = 0; i < gnNumCodecs; ++i)
        if (gLoadedVellFormatLibraryCodecs[i].identifier == id)
            return gLoadedVellFormatLibraryCodecs[i].codec;
    return nullptr;
}

int VellFormatCodecLibrary::getFormatPosition(AvailableFormats id)
{
    int position = 0;
    for (int i = 0; i < gnNumCodecs; ++i) {
        CodecSlot const& slot = gLoadedVellFormatLibraryCodecs[i];
        if (slot.hidden)
            continue;
        if (slot.identifier == id)
            return position;
        ++position;
    }
    return -1;
}

void VellFormatCodecLibrary::unloadFormatCodec(int position)
{
    if (position == -1) {
        GTIFDeaccessCSV();
        for (int i = 0; i < gnNumCodecs; ++i) {
            delete gLoadedVellFormatLibraryCodecs[i].codec;
            // Nulled so that later lookups return null and a repeated unload deletes nothing
            // twice.
            gLoadedVellFormatLibraryCodecs[i].codec = nullptr;
        }
        return;
    }
    CodecSlot* slot = slotAt(position);
    if (slot == nullptr || slot->codec == nullptr)
        return;
    // The type is tested while the object still exists, hence before the delete.
    if (dynamic_cast<TiffFormatCodec*>(slot->codec) != nullptr)
        GTIFDeaccessCSV();
    delete slot->codec;
    slot->codec = nullptr;
}

void VellFormatCodecLibrary::setResourceFileName(char const* name) { VellResourceFinder::setResourceFilePath(name); }

void VellFormatCodecLibrary::setPatentedEncodingSupportEnabled(bool enabled, bool secondSwitch)
{
    // The second switch counts only when enabled is true: (false, true) gives 0, (true, false)
    // gives 1.
    gnPatentedCompressionEnabled = !enabled ? 0 : secondSwitch ? 2 : 1;
}
