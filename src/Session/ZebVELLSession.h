// The host's entry points into the library, and the factory that makes, destroys and measures
// the pool's images. Every failure leaves them as a platform exception (a ZebException*).
#ifndef ZEBVELL_SESSION_ZEBVELLSESSION_H
#define ZEBVELL_SESSION_ZEBVELLSESSION_H

namespace Vell {
class FileReadDescriptor;
class Image;
class ImageFormatCodec;
class VELLSettingsInterface;
class VELLException;
} // namespace Vell

class ZebVELLSession {
public:
    static void InitializeVellSession();
    // Null before start-up and after shut-down.
    static Vell::VELLSettingsInterface* GetVellSession();
    // A null descriptor raises message 12; without a pool the answer is null.
    static Vell::Image* GetImage(Vell::FileReadDescriptor* fileDescriptor);
    static void ReleaseImage(const Vell::Image* image, bool unloadNow);
    // Unloads the idle images of every file, whatever the name.
    static void UnloadUnreferencedImage(const wchar_t* fileName);
    // By the name's extension alone (the text after its last "."), lower-cased.
    static Vell::ImageFormatCodec* GetFormatCodec(const wchar_t* fileName);
    static bool IsFormatDecodable(const wchar_t* fileName);
    static Vell::ImageFormatCodec* GetQBTiffFormatCodec();
};

class ZebVELLImageFactoryVell {
public:
    // Message 485 for a null descriptor, 467 "The image is not readable." when no codec takes
    // the file, 467 with the library's message when the image cannot be built.
    static void CreateImage(Vell::FileReadDescriptor* descriptor, Vell::Image*& image);
    static void DestroyImage(const Vell::Image* image);
    // Bytes as the cache strategies count them: rows padded to 8 bytes, in 64 bits.
    static long long GetImageSize(const Vell::Image* image);
    // Message 467 with the library exception's text; the library exception is deleted.
    [[noreturn]] static void ThrowConverted(Vell::VELLException* e);
};

#endif
