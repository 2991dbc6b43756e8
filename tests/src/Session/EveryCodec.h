// Every codec that reads the tests' format files, for the front's tests to register in their session.
#ifndef VELL_TESTS_SESSION_EVERYCODEC_H
#define VELL_TESTS_SESSION_EVERYCODEC_H

#include "InternalFormats/DEM/DemFormatCodec.h"
#include "InternalFormats/JPEG2000/Jpeg2000FormatCodec.h"
#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "Vell/VELLSession.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"

#include <initializer_list>

namespace VellTest {

struct EveryCodec {
    void registerIn(Vell::VELLSession& session)
    {
        for (Vell::ImageFormatCodec* codec : std::initializer_list<Vell::ImageFormatCodec*>{
                 &tiff, &png, &jpeg, &dem, &jpeg2000, &mrsid})
            session.registerFormatCodec(*codec);
    }

    TiffFormatCodec tiff{3};
    PngFormatCodec png;
    JfifFormatCodec jpeg;
    DemFormatCodec dem;
    Jpeg2000FormatCodec jpeg2000;
    MrSidFormatCodec mrsid;
};

} // namespace VellTest

#endif
