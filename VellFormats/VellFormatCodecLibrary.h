// The fixed table of the built-in codecs (TIFF, PNG, JFIF) for programs that link the library.
#ifndef VELLFORMATS_VELLFORMATCODECLIBRARY_H
#define VELLFORMATS_VELLFORMATCODECLIBRARY_H

#include <cstdint>

namespace Vell {
class FormatCodecApiVersionInterface;
class ImageFormatCodec;
} // namespace Vell

// Three slots, filled on the first numberOfCodecs() call and kept for the life of the process:
// position 0 the TIFF codec, 1 the PNG codec, 2 the JFIF codec. A position counts the visible
// slots in slot order; an identifier names a format. Unloading deletes a slot's codec but keeps
// the slot, so positions and the count do not change. The table owns its codecs; the front
// makes and registers codec objects of its own. Nothing is locked: the first numberOfCodecs()
// call, unloads and setPatentedEncodingSupportEnabled must be serialised by the caller.
class VellFormatCodecLibrary {
public:
    enum AvailableFormats : std::int32_t {
        kJfif = 0,
        kPng = 1,
        kTiff = 2
    };

    // Fills the table on the first call; the number of visible slots.
    static int numberOfCodecs();
    // The API version of the codec at the position; null beyond the visible slots or before the
    // table is filled.
    static Vell::FormatCodecApiVersionInterface* getFormatCodecApiVersion(int position);
    // The API version of a format, without the table; null for any other identifier.
    static Vell::FormatCodecApiVersionInterface* findFormatCodecApiVersion(AvailableFormats id);
    // The codec at the position; null beyond the visible slots or once unloaded.
    static Vell::ImageFormatCodec const* loadFormatCodec(int position);
    // The codec of the first filled slot of that format; null when there is none or it was
    // unloaded.
    static Vell::ImageFormatCodec const* getFormatCodec(AvailableFormats id);
    // The position of the first visible slot of that format; -1 when none holds it.
    static int getFormatPosition(AvailableFormats id);
    // Deletes the codec at the position, or every codec for -1; a position beyond the visible
    // slots changes nothing. Releases libgeotiff's cached tables with the TIFF codec.
    static void unloadFormatCodec(int position);
    static void setResourceFileName(char const* name);
    // The patented-encoding level the TIFF codec of the table is made with: 0 off, 1 on, 2 on
    // with the second switch. It is 2 until set, and read only when the table is filled.
    static void setPatentedEncodingSupportEnabled(bool enabled, bool secondSwitch);
};

#endif
