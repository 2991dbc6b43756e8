// The front's fixed texts: configuration element names and values, and its file names.
#ifndef ZEBVELL_SESSION_ZEBVELLGLOBALS_H
#define ZEBVELL_SESSION_ZEBVELLGLOBALS_H

// Gathers fixed texts and one number as static members, so they are used through the class name
// without an object. Both the characters and the pointers are const, so no user can redirect a
// name for the others. The texts are defined in the source file, which leaves their values out of
// sight of code that includes this header: they cannot serve as constant expressions there.
class ZebVELLGlobals {
public:
    static const wchar_t* const VellSessionConfiguration;
    static const wchar_t* const DelayLoadBehaviour;
    static const wchar_t* const Disable;
    static const wchar_t* const Enable;
    static const wchar_t* const TreatAsDirectLoad;
    static const wchar_t* const ImageCacheStrategy;
    static const wchar_t* const NoCache;
    static const wchar_t* const FIFO;
    static const wchar_t* const Memory;
    static const wchar_t* const DisableDirectLoad;
    static const wchar_t* const True;
    static const wchar_t* const False;
    static const wchar_t* const ImageCacheTimeout;
    static const wchar_t* const ImageCacheSize;
    static const wchar_t* const KeepImageFilesOpen;
    static const wchar_t* const Never;
    static const wchar_t* const Always;
    static const wchar_t* const MultiResOnly;
    static const wchar_t* const SwapFileDirectories;
    static const wchar_t* const SwapFileDirectoriesDelimiter;
    static const wchar_t* const TileMemoryLimit;
    static const wchar_t* const GrayInsteadBitonal;
    static const wchar_t* const XMLNS_Name;
    static const wchar_t* const XMLNS_Value;
    static const wchar_t* const XMLNS_XS_Name;
    static const wchar_t* const XMLNS_XS_Value;
    static const wchar_t* const XMLNS_XSI_Name;
    static const wchar_t* const XMLNS_XSI_Value;
    static const wchar_t* const XSI_SCHEMALOCATION_Name;
    static const wchar_t* const XSI_SCHEMALOCATION_Value;

    static const char* const VELLResourceFileName;
    // 1024 times 1024. Being an int, it overflows in int arithmetic from 2048 upwards: 2047 * Mega
    // still fits, 2048 * Mega does not.
    static const int Mega = 1048576;
    static const wchar_t* const SwapFileNameFormat;
};

#endif
