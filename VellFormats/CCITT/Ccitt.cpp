/*
 * The factories create the concrete coders behind the abstract interfaces and turn std::bad_alloc
 * into null; other exceptions would reach the caller.
 */
#include "VellFormats/CCITT/Ccitt.h"

#include "VellFormats/CCITT/Decode.h"
#include "VellFormats/CCITT/Encode.h"

#include <new>

CCITTDecoder* CCITTDecoder::construct()
{
    try {
        return new Decoder();
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

CCITTEncoder* CCITTEncoder::construct()
{
    try {
        return new Encoder();
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
