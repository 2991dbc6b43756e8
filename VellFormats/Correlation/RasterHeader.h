// The raster-header records: the georeference records of resource files and of TIFF tag 33535.
#ifndef VELLFORMATS_CORRELATION_RASTERHEADER_H
#define VELLFORMATS_CORRELATION_RASTERHEADER_H

#include <cstddef>
#include <cstdint>

// The records are exact byte layouts without padding: a file's bytes are copied into them and
// its byte order is put right with CorrelationUtils::swab_segment of the type noted.

// Layout type 4, 200 bytes.
struct image_parms {
    double insertionX;
    double insertionY;
    double scale;
    double inverseResolution;   // pixels per world unit; 0 stands for 1
    double rotationDegrees;     // counter-clockwise
    std::int16_t reserved40;
    std::int16_t reserved42;
    std::int16_t quarterTurns;  // counter-clockwise
    std::int16_t reserved46;
    std::int16_t color;         // a palette index in the low byte
    std::int16_t reserved50;
    std::int32_t reserved52;
    char text[144];
};

// Layout type 2, 208 bytes.
struct raster_header {
    std::int16_t byteOrder;
    std::int16_t reserved2;
    std::int16_t height;
    std::int16_t width;
    image_parms parms;
};

// Layout type 18, 256 bytes.
struct image_parms_8 {
    double insertionX;
    double insertionY;
    double scale;
    double inverseResolution;
    double values[2];
    std::int16_t shorts[7];
    char name[50];
    char text[144];
};

// Layout type 14, 264 bytes.
struct raster_header_8 {
    std::int16_t byteOrder;
    std::int16_t reserved2;
    std::int16_t height;
    std::int16_t width;
    image_parms_8 parms;
};

static_assert(sizeof(image_parms) == 200, "image_parms is 200 bytes");
static_assert(offsetof(image_parms, reserved40) == 40 && offsetof(image_parms, quarterTurns) == 44 &&
                  offsetof(image_parms, color) == 48 && offsetof(image_parms, reserved52) == 52 &&
                  offsetof(image_parms, text) == 56,
              "image_parms field offsets");
static_assert(sizeof(raster_header) == 208 && offsetof(raster_header, parms) == 8, "raster_header layout");
static_assert(sizeof(image_parms_8) == 256 && offsetof(image_parms_8, shorts) == 48 &&
                  offsetof(image_parms_8, name) == 62 && offsetof(image_parms_8, text) == 112,
              "image_parms_8 layout");
static_assert(sizeof(raster_header_8) == 264 && offsetof(raster_header_8, parms) == 8, "raster_header_8 layout");

#endif
