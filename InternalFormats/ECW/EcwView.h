// The face through which the ECW codec reads ECW files, and the source of its views.
#ifndef VELL_INTERNALFORMATS_ECW_ECWVIEW_H
#define VELL_INTERNALFORMATS_ECW_ECWVIEW_H

#include "InternalFormats/ViewFileInfo.h"

#include <string>

namespace InternalFormats {

// One open view of an ECW file. A view is set to a window (inclusive dataset corners) and an
// output size, then delivers that many lines of that many columns, in order. A view is used by
// one thread at a time.
class EcwView {
public:
    virtual ~EcwView();

    virtual bool getFileInfo(ViewFileInfo& info) = 0;
    virtual bool setView(int bandCount, int const* bands, int left, int top, int right, int bottom, int width,
                         int height) = 0;
    // The next line: one byte per column of the single band, three (R, G, B) or four (R, G, B, A).
    virtual bool readLineBIL(unsigned char* line) = 0;
    virtual bool readLineRGB(unsigned char* line) = 0;
    virtual bool readLineRGBA(unsigned char* line) = 0;

protected:
    EcwView() = default;
    EcwView(EcwView const&) = default;
    EcwView& operator=(EcwView const&) = default;
};

// Where views come from. Opening is safe from several threads at once only where the opener
// says so; the codec holds the codec mutex while frames and iterators open theirs.
class EcwViewOpener {
public:
    virtual ~EcwViewOpener();

    // Whether this opener decodes ECW files at all.
    virtual bool decodes() const = 0;
    // A new view on the file, the caller's; null when the file does not open as ECW.
    virtual EcwView* openView(std::string const& path) = 0;

protected:
    EcwViewOpener() = default;
    EcwViewOpener(EcwViewOpener const&) = default;
    EcwViewOpener& operator=(EcwViewOpener const&) = default;
};

// The opener in use: the library's own, which has no ECW decoder and opens nothing, unless
// another was installed.
EcwViewOpener& ecwViewOpener();

// Installs `opener` (still the caller's; null restores the library's own) and answers the one
// it replaces. Not to be called while ECW files are being opened.
EcwViewOpener* setEcwViewOpener(EcwViewOpener* opener);

} // namespace InternalFormats

#endif
