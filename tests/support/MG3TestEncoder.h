// The MG3 test encoder's in-process interface: an image's samples through the forward lifting,
// the colour transform and the bit planes, and what a decoder must deliver from the result.
#ifndef VELL_TESTS_SUPPORT_MG3TESTENCODER_H
#define VELL_TESTS_SUPPORT_MG3TESTENCODER_H

#include "MG3LiftingModel.h"
#include "MG3PlaneModel.h"

#include "mrsid/mg3_imageInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MrSidTest {

// Sample types as the header's precision names them.
enum : unsigned { kUnsigned8 = 5, kSigned8 = 6, kUnsigned16 = 7, kSigned16 = 8 };

struct SourceImage {
    unsigned width = 0, height = 0;
    unsigned dataType = kUnsigned8;
    // One row-major plane of samples per band.
    std::vector<std::vector<std::int32_t>> bands;
    // Where it came from; named in the file's classical metadata.
    std::string name = "memory";
    // GDAL's geotransform, when the source had one.
    bool hasGeoTransform = false;
    double geoTransform[6] = {};
};

// A password lock over the coded planes: an image lock (one key), or a scale or scene lock with
// keys 0 .. lastKey by the scale rule, the scene lock only for the planes that reach its rectangle.
struct LockOptions {
    unsigned kind = 0;      // 0 not locked, 1 image, 2 scale, 3 scene
    unsigned lastKey = 0;   // scale and scene locks: 0 to 255
    unsigned top = 0;       // scale and scene locks: 0 to 255
    // The scene lock's rectangle at full resolution (x0, y0, x1, y1); the whole image when empty.
    std::int32_t rect[4] = {0, 0, -1, -1};
    // New-format key records (the Security packet's major version 1): each content key sealed with
    // its password's user key. Old format (version 0): the user key is the content key.
    bool newRecords = false;
    // Key i's password; the last one serves the keys after it.
    std::vector<std::string> passwords;
};

struct EncoderOptions {
    unsigned levels = 3;
    unsigned subblockSize = 64;
    // 1 none, 10 YIQ (three bands), 13 YIQK (four bands).
    unsigned colorTransform = 1;
    PlaneMode planeMode = PlaneMode::MQ;
    unsigned lastPlane = 31;
    // Share of each level's low band moved into its LL subband (0 to 1).
    double llShare = 0.0;
    std::uint64_t seed = 1;
    // How the planes are laid out in the file.
    unsigned planesetOrder = 1;   // 1 pipe order, 5 subband order
    unsigned planesetStyle = 2;   // 0 interleaved, 2 data first, 3 raster blocks
    bool longLengthCodes = true;  // the Planeset packet's minor version 1; 0 short codes
    unsigned keyIdWidth = 0;      // 0, 1, 2 or 4 bytes in front of each plane (marks the image locked)
    LockOptions lock;             // with a kind, the planes are enciphered and a Security packet written
    bool optimizable = false;     // a 16-bit value in front of each plane's key id
    // Raster blocks: the number of data-first sections.
    unsigned sections = 2;
    // A classical metadata block (packet 1, 0) naming the source.
    bool classicalMetadata = true;
    // The Planeset packet's 64-bit figure, which only the full plane table's size estimate reads.
    unsigned long long planesetValue = 0;
};

// Everything the container step writes, and the models the tests compare a decode with.
struct EncodedImage {
    unsigned width = 0, height = 0, levels = 0, bands = 0;
    unsigned planes = 32;
    unsigned subblockSize = 0;
    unsigned dataType = 0;
    std::int32_t rangeMin = 0, rangeMax = 0;
    unsigned colorSpace = 0, secondColorSpace = 0, colorTransform = 1;
    EncoderOptions options;
    bool hasGeoTransform = false;
    double geoTransform[6] = {};
    std::string name;
    // Per band, the subbands in the image's own colour space and as coded.
    std::vector<std::vector<Band>> subbands;
    std::vector<std::vector<Band>> coded;
    // The coded planes, per subband.
    std::vector<CodedSubband> planeset;
};

// Throws std::invalid_argument for samples outside their type, band counts the colour transform
// cannot take, geometry the header reader refuses (a subband without rows or columns, more than
// 65535 subblock rows or columns), bad plane or layout options, or a lock without passwords, with
// a scene outside the image or with key ids the planes' key id field cannot hold.
EncodedImage encodeImage(SourceImage const& source, EncoderOptions const& options);

// The image info the Header and Planeset packets describe (BAC type 1, wavelet type and boundary
// condition 0); a lock or a key id width above 0 marks the image locked.
std::unique_ptr<DororoDire::MG3ImageInfo> makeImageInfo(EncodedImage const& image, unsigned imageNumber = 0);

// The georeference's six numbers from GDAL's geotransform: the centres of the upper-left and
// lower-right pixels, the x resolution and the y resolution as a positive number for a north-up
// image (the decoder turns a positive one negative). False without a geotransform; throws
// std::invalid_argument for a rotated one, which the georeference cannot hold.
bool georefNumbers(EncodedImage const& image, double numbers[6]);

// The samples a decoder delivers at `level` (0 full resolution, up to the image's levels), per
// band: the coefficients its planes rebuild, back through the inverse colour transform and the
// synthesis of the coarser levels, clamped to the sample range.
std::vector<Band> expectedDecode(EncodedImage const& image, unsigned level);

// The image as an MG3 file of image number 0: the identifier, the Header packet, the
// georeference (metadata 3, 0) when the source had one, the classical metadata (metadata 1, 0)
// when asked, the Security packet of a locked image, and the Planeset packet. Throws
// std::runtime_error when a writer fails or the lock cannot be readied.
std::vector<std::uint8_t> sidFileBytes(EncodedImage const& image);
void writeSidFile(EncodedImage const& image, std::string const& path);

// One image of a file that holds several: an MG3 image coded by encodeImage, or a whole
// generation-2 file embedded as it stands.
struct MosaicTile {
    unsigned imageNumber = 0;
    EncodedImage const* mg3 = nullptr;
    std::vector<std::uint8_t> mg2;
    // The georeference's six numbers as georefNumbers gives them. Without them an MG3 tile takes
    // its own geotransform's, and an embedded image has none.
    bool hasGeoref = false;
    double georef[6] = {};
};

// The identifier, then each tile's packets in the order given, all carrying its image number: an
// MG3 tile's Header, georeference (metadata 3, 0), classical metadata (metadata 1, 0) when its
// options ask and Planeset packets; an embedded image's MG2Image packet and georeference. Throws
// std::invalid_argument for a tile that is both or neither.
std::vector<std::uint8_t> mosaicFileBytes(std::vector<MosaicTile> const& tiles);

// The image GDAL reads from `path`: bands of unsigned or signed 8- or 16-bit samples; a palette
// image is expanded to RGB.
// Throws std::runtime_error when GDAL cannot open it or its sample type has no MG3 form.
SourceImage readGdalImage(std::string const& path);

} // namespace MrSidTest

#endif
