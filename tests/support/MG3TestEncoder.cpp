// The MG3 test encoder up to the coded planes, and its models of a decode.
#include "MG3TestEncoder.h"

#include "ClassicalMetadataBlock.h"
#include "MG3ColorModel.h"
#include "MG3PlaneLocker.h"
#include "MG3PlanesetWriter.h"

#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/mg3_georefData.h"
#include "mrsid/mg3_headerPacket.h"
#include "mrsid/mg3_metadataPacket.h"
#include "mrsid/mg3_packetDB.h"

#include <gdal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace MrSidTest {

namespace {

// Encodes a source image up to its bit planes, predicts what a decode of it yields, and assembles
// complete files. encodeImage checks the input, then applies the wavelet transform to each band,
// the colour transform across bands and the plane coding, keeping the stages in EncodedImage;
// expectedDecode goes back from the coded coefficients in the opposite order. For files,
// imagePackets turns an EncodedImage into header, metadata, security and Planeset packets, and
// sidFileBytes and mosaicFileBytes put one identifier in front of them. readGdalImage supplies
// source images from existing rasters.
void rangeOf(unsigned dataType, std::int32_t& lo, std::int32_t& hi)
{
    switch (dataType) {
    case kUnsigned8: lo = 0; hi = 255; return;
    case kSigned8: lo = -128; hi = 127; return;
    case kUnsigned16: lo = 0; hi = 65535; return;
    case kSigned16: lo = -32768; hi = 32767; return;
    default: throw std::invalid_argument("sample type " + std::to_string(dataType) + " is not 5 to 8");
    }
}

// Colour spaces as the header names them: gray, RGB, four-band and multispectral.
unsigned colorSpaceFor(std::size_t bands)
{
    return bands == 1 ? 1 : bands == 3 ? 10 : bands == 4 ? 11 : 5;
}

// Shared by encodeImage and expectedDecode, so that the prediction uses the same subblock size and
// truncation as the coded planes.
PlaneCoding planeCoding(EncoderOptions const& o)
{
    PlaneCoding c;
    c.subblockSize = o.subblockSize;
    c.mode = o.planeMode;
    c.lastPlane = o.lastPlane;
    c.seed = o.seed;
    return c;
}

} // namespace

// Fills the descriptive fields before most checks because the geometry check builds an image info
// from them. Any failure throws, so a partly filled result does not reach the caller.
EncodedImage encodeImage(SourceImage const& source, EncoderOptions const& options)
{
    EncodedImage out;
    out.width = source.width;
    out.height = source.height;
    out.levels = options.levels;
    out.bands = unsigned(source.bands.size());
    out.subblockSize = options.subblockSize;
    out.dataType = source.dataType;
    out.options = options;
    out.hasGeoTransform = source.hasGeoTransform;
    out.name = source.name;
    std::copy(source.geoTransform, source.geoTransform + 6, out.geoTransform);
    rangeOf(source.dataType, out.rangeMin, out.rangeMax);

    if (source.width == 0 || source.height == 0 || source.bands.empty() || source.bands.size() > 0xFFFF)
        throw std::invalid_argument("an image needs rows, columns and 1 to 65535 bands");
    // makeImageInfo narrows the subblock size and the band count to 16 bits, so larger numbers
    // would wrap there.
    if (options.subblockSize == 0 || options.subblockSize > 0xFFFF)
        throw std::invalid_argument("subblock size outside 1..65535");
    for (auto const& band : source.bands) {
        if (band.size() != std::size_t(source.width) * source.height)
            throw std::invalid_argument("a band of the wrong size");
        // The sample type's full range also goes into the image info and is what expectedDecode
        // clamps to, so a sample outside it could not come back.
        for (std::int32_t v : band)
            if (v < out.rangeMin || v > out.rangeMax)
                throw std::invalid_argument("sample " + std::to_string(v) + " outside its type");
    }
    out.colorTransform = options.colorTransform;
    out.colorSpace = colorSpaceFor(source.bands.size());
    // Both colour spaces must be set before makeImageInfo is called below. Without a transform the
    // second one equals the first.
    switch (options.colorTransform) {
    case kColorIdentity: out.secondColorSpace = out.colorSpace; break;
    case kColorYIQ: out.secondColorSpace = 8; break;
    case kColorYIQK: out.secondColorSpace = 9; break;
    default: throw std::invalid_argument("colour transform " + std::to_string(options.colorTransform));
    }
    if ((options.colorTransform == kColorYIQ && out.bands != 3) ||
        (options.colorTransform == kColorYIQK && out.bands != 4))
        throw std::invalid_argument("the colour transform does not fit " + std::to_string(out.bands) + " bands");
    if (options.llShare < 0.0 || options.llShare > 1.0)
        throw std::invalid_argument("LL share outside 0..1");
    if (options.levels > 31)
        throw std::invalid_argument("more than 31 levels");
    // These numbers are later cast straight to the library's enums, so unsupported ones have to be
    // stopped here.
    if (options.planesetOrder != 1 && options.planesetOrder != 5)
        throw std::invalid_argument("planeset order " + std::to_string(options.planesetOrder));
    if (options.planesetStyle != 0 && options.planesetStyle != 2 && options.planesetStyle != 3)
        throw std::invalid_argument("planeset style " + std::to_string(options.planesetStyle));
    if (options.keyIdWidth != 0 && options.keyIdWidth != 1 && options.keyIdWidth != 2 && options.keyIdWidth != 4)
        throw std::invalid_argument("key id width " + std::to_string(options.keyIdWidth));
    checkLockOptions(options.lock, source.width, source.height, options.keyIdWidth);
    // What the header reader refuses (an empty subband, too many subblocks across one).
    if (makeImageInfo(out)->checkGeometry() != DororoDire::LT_STS_Success)
        throw std::invalid_argument(std::to_string(options.levels) + " levels of subblock size " +
                                    std::to_string(options.subblockSize) + " do not fit a " +
                                    std::to_string(source.width) + " x " + std::to_string(source.height) + " image");

    for (std::size_t b = 0; b < source.bands.size(); ++b) {
        // Each band gets its own seed derived from the image's, so bands can split differently
        // while the same options give the same file again. The sum may wrap, which is well defined
        // for unsigned numbers.
        LowBandSplit split{options.llShare, options.seed + 0x9E3779B97F4A7C15ull * (b + 1)};
        out.subbands.push_back(forwardTransform(source.bands[b].data(), source.width, source.height,
                                                options.levels, split));
    }
    // subbands keeps the coefficients before the colour transform; coded is a copy that the
    // transform changes in place, and it is the one the planes are made from.
    out.coded = out.subbands;
    forwardColorTransform(options.colorTransform, out.coded);
    out.planeset = encodePlanes(out.coded, planeCoding(options));
    return out;
}

std::unique_ptr<DororoDire::MG3ImageInfo> makeImageInfo(EncodedImage const& image, unsigned imageNumber)
{
    using namespace DororoDire;
    EncoderOptions const& o = image.options;
    // The casts narrow several fields without checking, so this relies on the limits encodeImage
    // has enforced. A lock, or a key id width alone, sets the flag in front of the width.
    return std::make_unique<MG3ImageInfo>(
        imageNumber, image.width, image.height, static_cast<unsigned char>(image.levels),
        static_cast<unsigned short>(image.bands), static_cast<unsigned char>(image.planes),
        static_cast<unsigned short>(image.subblockSize), static_cast<MG3DataType>(image.dataType), image.rangeMin,
        image.rangeMax, static_cast<MG3ColorSpace>(image.colorSpace), static_cast<MG3ColorSpace>(image.secondColorSpace),
        static_cast<MG3ColorTransform>(image.colorTransform), MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0,
        static_cast<MG3BacType>(1), MG3_BOUNDARY_CONDITION_DEFAULT, o.keyIdWidth != 0 || o.lock.kind != 0,
        static_cast<unsigned char>(o.keyIdWidth), o.optimizable, static_cast<MG3PlanesetOrder>(o.planesetOrder),
        static_cast<MG3PlanesetStyle>(o.planesetStyle));
}

bool georefNumbers(EncodedImage const& image, double numbers[6])
{
    // Returns false and leaves numbers untouched when the image has no georeference.
    if (!image.hasGeoTransform)
        return false;
    double const* gt = image.geoTransform;
    // The six numbers have no place for the rotation terms, so such a transform is refused instead
    // of being written incompletely.
    if (gt[2] != 0.0 || gt[4] != 0.0)
        throw std::invalid_argument("a rotated geotransform");
    // The geotransform gives the outer corner of the first pixel, while these are pixel centres:
    // origin 100, pixel size 2 and width 10 give 101 for the first column and 119 for the last.
    numbers[0] = gt[0] + 0.5 * gt[1];
    numbers[1] = gt[3] + 0.5 * gt[5];
    numbers[2] = numbers[0] + (image.width - 1.0) * gt[1];
    numbers[3] = numbers[1] + (image.height - 1.0) * gt[5];
    numbers[4] = gt[1];
    // The y step of a north-up image is negative, so the sign is turned to store a positive size.
    numbers[5] = -gt[5];
    return true;
}

std::vector<Band> expectedDecode(EncodedImage const& image, unsigned level)
{
    if (level > image.levels)
        throw std::invalid_argument("level above the image's levels");
    // The colour transform is undone before the wavelet transform, the reverse of the encoding
    // order. It works on coefficients already cut to the coded planes, so truncation errors spread
    // as they would in a decoder.
    std::vector<std::vector<Band>> rebuilt = reconstructCoefficients(image.coded, planeCoding(image.options));
    inverseColorTransform(image.colorTransform, rebuilt);
    std::vector<Band> out;
    for (auto const& subbands : rebuilt) {
        // The last argument falls as the level rises: with 5 levels, level 0 passes 5 and level 2
        // passes 3.
        Band b = inverseTransform(subbands, image.width, image.height, image.levels, image.levels - level);
        // Truncated planes can rebuild values past the sample range, so each is clamped to it.
        for (std::int32_t& v : b.values)
            v = std::min(std::max(v, image.rangeMin), image.rangeMax);
        out.push_back(std::move(b));
    }
    return out;
}

namespace {

void check(DororoDire::LT_STATUS status, char const* what)
{
    if (status != DororoDire::LT_STS_Success)
        throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(status));
}

std::vector<std::uint8_t> streamBytes(DororoDire::LTIODynamicMemStream& stream)
{
    // Takes the current position as the length, so the stream must stand at the end of what was
    // written.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stream.tell()));
    check(stream.seek(0, DororoDire::LTIO_SEEK_DIR_BEG), "seek");
    if (!out.empty() && stream.read(out.data(), static_cast<unsigned>(out.size())) != out.size())
        throw std::runtime_error("memory stream read");
    return out;
}

// Writes packet data given as bytes.
class BytesDelegate : public DororoDire::DBIndirectStreamDelegate {
public:
    // Keeps its own bytes, so the packet can be written after the caller's vector is gone.
    explicit BytesDelegate(std::vector<std::uint8_t> bytes) : mBytes(std::move(bytes)) {}
    DororoDire::LT_STATUS invoke(DororoDire::LTIOStreamInf& stream) override
    {
        unsigned const n = static_cast<unsigned>(mBytes.size());
        // Empty data succeeds without touching the stream; a partial write is reported as a
        // status, which the database writer's caller checks.
        return n == 0 || stream.write(mBytes.data(), n) == n ? DororoDire::LT_STS_Success
                                                             : DororoDire::LT_STS_MG3_ShortWrite;
    }

private:
    std::vector<std::uint8_t> mBytes;
};

DororoDire::MG3MetadataPacket* metadataPacket(unsigned sub, unsigned imageNumber,
                                              std::vector<std::uint8_t> const& bytes)
{
    auto* packet =
        new DororoDire::MG3MetadataPacket(DororoDire::MG3MetadataDesc(sub, 0, imageNumber).setupType());
    // At least one byte is allocated, but the length handed on below is the real one, 0 for empty
    // input.
    auto* copy = new unsigned char[bytes.size() ? bytes.size() : 1];
    std::memcpy(copy, bytes.data(), bytes.size());
    packet->setMetadata(copy, static_cast<unsigned>(bytes.size()));
    return packet;
}

// Packets written through the library's packet writers, without the identifier.
std::vector<std::uint8_t> writePackets(DororoDire::MG3PacketDB const& db)
{
    using namespace DororoDire;
    LTIODynamicMemStream stream;
    check(stream.initialize(4096, 1.6f), "memory stream");
    check(stream.open(), "memory stream");
    LTIOStreamWriter<true> writer(stream);
    // The identifier is left out because it stands once per file, and the packets of several
    // images are joined behind it.
    check(db.writeExcludingVersion(writer), "packet database writer");
    return streamBytes(stream);
}

// The georeference packet's bytes for the six numbers.
std::vector<std::uint8_t> georefBytes(double const geo[6])
{
    using namespace DororoDire;
    MG3GeorefData georef;
    // Expects the order georefNumbers fills in: first x and y, last x and y, then the two pixel
    // sizes.
    georef.setGeoData(geo[0], geo[1], geo[2], geo[3], geo[4], geo[5]);
    LTIODynamicMemStream stream;
    check(stream.initialize(256, 1.6f), "memory stream");
    check(stream.open(), "memory stream");
    check(georef.write(stream), "georeference writer");
    return streamBytes(stream);
}

// An MG3 image's packets with its number: Header, georeference when given, classical metadata
// when asked, Planeset.
std::vector<std::uint8_t> imagePackets(EncodedImage const& image, unsigned imageNumber, double const* geo)
{
    using namespace DororoDire;
    EncoderOptions const& o = image.options;
    // Declared before the locker and used by the planeset writer, both of which need it to outlive
    // them.
    std::unique_ptr<MG3ImageInfo> info = makeImageInfo(image, imageNumber);
    std::unique_ptr<PlaneLocker> locker;
    if (o.lock.kind != 0)
        locker.reset(new PlaneLocker(*info, o.lock, o.seed));

    // Header, metadata and security packets through the library's packet writers.
    std::vector<std::uint8_t> out;
    {
        MG3PacketDB db;
        auto* header = new MG3HeaderPacket(MG3PacketType(MG3_PACKET_TYPE_HEADER, 0, 0, imageNumber, 0, 0));
        // The header packet gets a copy, so the original stays with this function for the locker
        // and the planeset writer.
        header->setImageInfo(new MG3ImageInfo(*info), true);
        if (info->isLocked())
            header->setLock(static_cast<unsigned char>(o.keyIdWidth));
        db.addProxyByObject(nullptr, header);
        if (geo != nullptr)
            db.addProxyByObject(nullptr, metadataPacket(3, imageNumber, georefBytes(geo)));
        if (o.classicalMetadata)
            db.addProxyByObject(nullptr, metadataPacket(1, imageNumber,
                                                        VellTest::ClassicalMetadataBlock()
                                                            .text("IMAGE__INPUT_NAME", image.name)
                                                            .bytes()));
        // The packet's major version follows the format of the key records that the locker
        // produced.
        if (locker)
            db.addProxyByIndirectStream(
                nullptr, MG3PacketType(MG3_PACKET_TYPE_SECURITY, 0, 0, imageNumber, locker->majorVersion(), 0),
                new BytesDelegate(locker->packetData()));
        out = writePackets(db);
    }

    // Order, style, optimization flag and key id width come from the same options as the image
    // info, so the header describes the planeset that is really written.
    PlanesetLayout layout;
    layout.order = static_cast<MG3PlanesetOrder>(o.planesetOrder);
    layout.style = static_cast<MG3PlanesetStyle>(o.planesetStyle);
    layout.longCodes = o.longLengthCodes;
    layout.optimizable = o.optimizable;
    layout.keyIdWidth = o.keyIdWidth;
    layout.sections = o.sections;
    layout.planesetValue = o.planesetValue;
    PlanesetWriter planes(*info, layout);
    for (std::size_t u = 0; u < image.planeset.size(); ++u)
        for (std::size_t index = 0; index < image.planeset[u].subblocks.size(); ++index) {
            std::vector<CodedPlane> const& slots = image.planeset[u].subblocks[index].planes;
            // Slots run through the bands in groups of 32: slot 70 is band 2, plane 6.
            for (std::size_t slot = 0; slot < slots.size(); ++slot) {
                // A plane that is not set here is coded as absent by the planeset writer.
                if (!slots[slot].present)
                    continue;
                StoredPlane stored;
                stored.raw = slots[slot].raw;
                // A copy is stored because locking enciphers in place; the encoded image keeps its
                // plain planes and can be written again or compared.
                stored.bytes = slots[slot].bytes;
                // Neither is interpreted by the decoder, except the key ids of a scene lock;
                // they only have to be carried.
                stored.keyId = o.keyIdWidth != 0 ? 1 : 0;
                // Gives planes varied values, so that a mixed-up one can show: slot 3 of subblock
                // 2 gets 3 * 257 + 2 = 773. Larger results wrap at 16 bits.
                stored.optimizationValue = static_cast<std::uint16_t>(slot * 257 + index);
                // Locking must come before setPlane, which takes over the bytes and the key id as
                // they are then.
                if (locker)
                    locker->lockPlane(MG3PlaneDesc(static_cast<unsigned char>(u), unsigned(index),
                                                   static_cast<unsigned short>(slot / 32),
                                                   static_cast<unsigned char>(slot % 32)),
                                      stored.bytes, stored.keyId);
                planes.setPlane(unsigned(u), unsigned(index), unsigned(slot / 32), unsigned(slot % 32),
                                std::move(stored));
            }
        }
    std::vector<std::uint8_t> const packet = planes.packet(imageNumber);
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

// An MG2Image packet holding a whole generation-2 file.
std::vector<std::uint8_t> embeddedImagePacket(unsigned imageNumber, std::vector<std::uint8_t> const& mg2)
{
    using namespace DororoDire;
    MG3PacketType const type(MG3_PACKET_TYPE_MG2IMAGE, 0, 0, imageNumber, 0, 0);
    LTIODynamicMemStream stream;
    check(stream.initialize(4096, 1.6f), "memory stream");
    check(stream.open(), "memory stream");
    LTIOStreamWriter<true> writer(stream);
    long long lengthOffset = 0;
    // writeHeader reports where the length field lies, and rewriteHeader fills it in with the size
    // of the embedded file that follows.
    check(type.writeHeader(writer, lengthOffset), "packet header");
    check(type.rewriteHeader(writer, lengthOffset, static_cast<long long>(mg2.size())), "packet header");
    std::vector<std::uint8_t> out = streamBytes(stream);
    out.insert(out.end(), mg2.begin(), mg2.end());
    return out;
}

std::vector<std::uint8_t> identifierBytes()
{
    using namespace DororoDire;
    LTIODynamicMemStream stream;
    check(stream.initialize(16, 1.6f), "memory stream");
    check(stream.open(), "memory stream");
    check(MG3Version().write(stream), "identifier");
    return streamBytes(stream);
}

} // namespace

std::vector<std::uint8_t> sidFileBytes(EncodedImage const& image)
{
    double geo[6];
    std::vector<std::uint8_t> out = identifierBytes();
    // A null pointer stands for no georeference, and imagePackets then leaves that packet out. A
    // single image has the number 0.
    std::vector<std::uint8_t> const packets = imagePackets(image, 0, georefNumbers(image, geo) ? geo : nullptr);
    out.insert(out.end(), packets.begin(), packets.end());
    return out;
}

std::vector<std::uint8_t> mosaicFileBytes(std::vector<MosaicTile> const& tiles)
{
    std::vector<std::uint8_t> out = identifierBytes();
    for (MosaicTile const& tile : tiles) {
        // The comparison is true when both sources are given and when neither is, so exactly one
        // must be present.
        if ((tile.mg3 != nullptr) == !tile.mg2.empty())
            throw std::invalid_argument("a tile is either an MG3 image or an embedded generation-2 file");
        // Declared outside the condition below because geo may point to it until the tile's
        // packets are built.
        double own[6];
        // The tile's own georeference wins over the image's geotransform, which is then not looked
        // at, so even a rotated one is accepted. An embedded file without a georeference gets no
        // such packet.
        double const* geo = tile.hasGeoref ? tile.georef : nullptr;
        if (geo == nullptr && tile.mg3 != nullptr && georefNumbers(*tile.mg3, own))
            geo = own;
        std::vector<std::uint8_t> packets;
        if (tile.mg3 != nullptr) {
            packets = imagePackets(*tile.mg3, tile.imageNumber, geo);
        } else {
            packets = embeddedImagePacket(tile.imageNumber, tile.mg2);
            // An embedded file brings no georeference packet of its own here, so one with the same
            // image number is written behind it.
            if (geo != nullptr) {
                DororoDire::MG3PacketDB db;
                db.addProxyByObject(nullptr, metadataPacket(3, tile.imageNumber, georefBytes(geo)));
                std::vector<std::uint8_t> const more = writePackets(db);
                packets.insert(packets.end(), more.begin(), more.end());
            }
        }
        out.insert(out.end(), packets.begin(), packets.end());
    }
    return out;
}

void writeSidFile(EncodedImage const& image, std::string const& path)
{
    // The bytes are built before the file is opened, so an image that cannot be encoded does not
    // truncate an existing file.
    std::vector<std::uint8_t> const bytes = sidFileBytes(image);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer and records a failure in the stream state, so the single test
    // after it covers opening, writing and flushing.
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

SourceImage readGdalImage(std::string const& path)
{
    // Drivers must be registered before GDALOpen can recognise a file.
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        throw std::runtime_error("GDAL cannot open " + path);
    SourceImage img;
    // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole path
    // becomes the name.
    img.name = path.substr(path.find_last_of('/') + 1);
    // The dataset is a plain C handle without a destructor, so errors thrown in here are caught to
    // close it and then passed on.
    try {
        img.width = unsigned(GDALGetRasterXSize(ds));
        img.height = unsigned(GDALGetRasterYSize(ds));
        int const count = GDALGetRasterCount(ds);
        if (count < 1)
            throw std::runtime_error(path + " has no bands");
        GDALRasterBandH first = GDALGetRasterBand(ds, 1);
        GDALDataType const type = GDALGetRasterDataType(first);
        // Signed bytes may be reported as GDT_Byte with this metadata item, so the type alone does
        // not tell them apart.
        char const* pixelType = GDALGetMetadataItem(first, "PIXELTYPE", "IMAGE_STRUCTURE");
        switch (type) {
        case GDT_Byte:
            img.dataType = pixelType && std::string(pixelType) == "SIGNEDBYTE" ? kSigned8 : kUnsigned8;
            break;
        case GDT_UInt16: img.dataType = kUnsigned16; break;
        case GDT_Int16: img.dataType = kSigned16; break;
        default: throw std::runtime_error(path + ": samples that are not 8 or 16 bits");
        }
        // A raster without a geotransform is accepted; it only leads to a file without a
        // georeference.
        img.hasGeoTransform = GDALGetGeoTransform(ds, img.geoTransform) == CE_None;
        for (int b = 1; b <= count; ++b) {
            GDALRasterBandH band = GDALGetRasterBand(ds, b);
            if (GDALGetRasterDataType(band) != type)
                throw std::runtime_error(path + ": bands of different sample types");
            std::vector<std::int32_t> values(std::size_t(img.width) * img.height);
            // GDAL converts each sample type to 32-bit integers, tightly packed by the zero
            // spacings. A signed byte of -56 arrives as 200, and the loop below turns it back by
            // subtracting 256.
            if (GDALRasterIO(band, GF_Read, 0, 0, int(img.width), int(img.height), values.data(), int(img.width),
                             int(img.height), GDT_Int32, 0, 0) != CE_None)
                throw std::runtime_error(path + ": GDAL cannot read band " + std::to_string(b));
            // GDAL hands signed bytes out as 0..255.
            if (img.dataType == kSigned8)
                for (std::int32_t& v : values)
                    v = v > 127 ? v - 256 : v;
            img.bands.push_back(std::move(values));
        }
        // A palette image becomes the RGB image it shows.
        GDALColorTableH table = count == 1 ? GDALGetRasterColorTable(first) : nullptr;
        if (table && img.dataType == kUnsigned8) {
            // The indices are moved out first, because the assignment below replaces the band that
            // held them.
            std::vector<std::int32_t> const index = std::move(img.bands[0]);
            img.bands.assign(3, std::vector<std::int32_t>(index.size()));
            int const entries = GDALGetColorEntryCount(table);
            for (std::size_t i = 0; i < index.size(); ++i) {
                // An index past the end of the table has no entry and becomes black: index 200
                // with 16 entries gives 0, 0, 0.
                GDALColorEntry const* e = index[i] < entries ? GDALGetColorEntry(table, index[i]) : nullptr;
                img.bands[0][i] = e ? e->c1 : 0;
                img.bands[1][i] = e ? e->c2 : 0;
                img.bands[2][i] = e ? e->c3 : 0;
            }
        }
    } catch (...) {
        GDALClose(ds);
        throw;
    }
    // Closed only after the palette is read, since the colour table belongs to the dataset.
    GDALClose(ds);
    return img;
}

} // namespace MrSidTest
