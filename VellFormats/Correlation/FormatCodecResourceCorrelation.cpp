// Resource correlation files: finding, reading and writing versions 1 and 2.
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"

#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/CorrelationUtils.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned int kNameId = 15117;
constexpr unsigned int kDescriptionId = 15118;

// The array has no terminating zero, so it must be copied and compared by its size of 20 bytes,
// not with string functions.
constexpr unsigned char kMagic[20] = {'I', 'S', 'T', ' ', 'R', 'E', 'S', 'O', 'U', 'R', 'C', 'E', ' ', 'F', 'I', 'L', 'E',
                                      0x0D, 0x1A, 0x0D};
constexpr std::size_t kHeaderBytes = 40;
// Both bytes are 0x49, so the mark reads the same in either byte order and survives a byte swap.
constexpr std::uint16_t kIntelOrder = 0x4949;

// Version 1: one directory entry after the header, the record after it.
constexpr std::int16_t kRasterHeaderTag = 258;
constexpr std::size_t kVersion1EntryBytes = 16;
constexpr std::size_t kRecordBytes = sizeof(raster_header);
constexpr std::size_t kVersion1Bytes = kHeaderBytes + kVersion1EntryBytes + kRecordBytes;

// Version 2: four spare bytes, an entry count, eight 12-byte entries, four doubles.
constexpr std::uint32_t kVersion2Directory = 44;
constexpr std::uint16_t kVersion2Entries = 8;
constexpr std::size_t kVersion2EntryBytes = 12;
// 44 + 2 + 8 * 12 gives 142, so the four doubles start at 142, 150, 158 and 166 and the file ends
// at 174.
constexpr std::uint32_t kVersion2Data = kVersion2Directory + 2 + kVersion2Entries * kVersion2EntryBytes;
constexpr std::size_t kVersion2Bytes = kVersion2Data + 4 * sizeof(double);

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalvesPi = 4.71238898038469;

// Zero-based places in the version 2 directory: 0 to 3 hold insertion x and y and scale x and y, 4
// the flag, 5 to 7 red, green and blue. The reader goes by place and ignores the tags, so the
// writer must keep this order.
constexpr std::size_t kColorFlagEntry = 4;
constexpr std::size_t kRedEntry = 5;

[[noreturn]] void throwWriteFailure(char const* message)
{
    // Thrown as a pointer, so a handler has to catch Vell::FileIOException*; catching by reference
    // would miss it.
    throw new Vell::FileIOException(Vell::AsciiStringBuffer(message), Vell::FileIOException::kWriteError);
}

// Returns the address just past the 40 header bytes. Bytes 20 to 25 are not written here, so the
// caller must have zeroed the buffer first.
unsigned char* storeHeader(unsigned char* bytes, std::int16_t version, std::int16_t entries, std::uint32_t directory,
                           std::uint32_t entryBytes)
{
    std::memcpy(bytes, kMagic, sizeof kMagic);
    SideFile::storeLE16(bytes + 26, kIntelOrder);
    SideFile::storeLE16(bytes + 28, static_cast<std::uint16_t>(version));
    SideFile::storeLE16(bytes + 30, static_cast<std::uint16_t>(entries));
    SideFile::storeLE32(bytes + 32, directory);
    SideFile::storeLE32(bytes + 36, entryBytes);
    return bytes + kHeaderBytes;
}

// Fills the 12 bytes of a version 2 entry, with the third field fixed at 1. The last field is
// either a file offset or the value itself, as the caller chooses.
void storeEntry(unsigned char* entry, std::uint16_t tag, std::uint16_t type, std::uint32_t value)
{
    SideFile::storeLE16(entry, tag);
    SideFile::storeLE16(entry + 2, type);
    SideFile::storeLE32(entry + 4, 1);
    SideFile::storeLE32(entry + 8, value);
}

// Encoding moves byte i to i + 10 (mod 208) and rotates it right by 3 bits; decoding undoes both.
void scramble(raster_header* record, bool encode)
{
    if (record == nullptr)
        return;
    unsigned char in[kRecordBytes];
    // Works from a copy because the output overwrites the record: with moves of 10 places, an
    // in-place loop would read bytes it had already replaced.
    std::memcpy(in, record, kRecordBytes);
    auto* out = reinterpret_cast<unsigned char*>(record);
    for (std::size_t i = 0; i < kRecordBytes; ++i) {
        // When encoding, byte 200 goes to (200 + 10) % 208 = 2, and a value of 0x01 becomes 0x20.
        // Decoding fetches byte 2 back into place 200 and rotates 0x20 left to 0x01.
        std::size_t const moved = (i + 10) % kRecordBytes;
        if (encode)
            out[moved] = static_cast<unsigned char>((in[i] >> 3) | (in[i] << 5));
        else
            out[i] = static_cast<unsigned char>((in[moved] << 3) | (in[moved] >> 5));
    }
}

// Keeps only the low 16 bits, so larger image sizes wrap: 70000 is stored as 4464.
std::int16_t low16(int value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)); }

} // namespace

FormatCodecResourceCorrelation::FormatCodecResourceCorrelation(Vell::ImageFormatCodec const& codec,
                                                               Vell::FileSpecifier const& image,
                                                               Vell::FindFileInterface* finder)
    : FormatCodecExternalCorrelationBase(kNameId, kDescriptionId, true, &codec, finder),
      mColor(Vell::DataModelAttributes::kPixel1)
{
    // readVersion1 tests this orientation and drops the record's quarter turns under any other, so
    // changing it before the read changes the resulting rotation.
    mOrientation = Vell::kColumnsRightTopToBottom;
    findCompanionFile(image, ".res");
}

FormatCodecResourceCorrelation::FormatCodecResourceCorrelation(Vell::FileSpecifier const& image)
    : FormatCodecExternalCorrelationBase(kNameId, kDescriptionId, true, nullptr, nullptr),
      mColor(Vell::DataModelAttributes::kPixel1)
{
    makeFilename(image.string());
}

FormatCodecResourceCorrelation::FormatCodecResourceCorrelation(FormatCodecResourceCorrelation const& other) = default;

FormatCodecResourceCorrelation::~FormatCodecResourceCorrelation() = default;

FormatCodecResourceCorrelation* FormatCodecResourceCorrelation::clone() const
{
    // The copy is allocated with new and belongs to the caller.
    return new FormatCodecResourceCorrelation(*this);
}

void FormatCodecResourceCorrelation::makeFilename(Vell::StringBuffer const& imageName)
{
    SideFile::PathParts const parts(Vell::singleByteText(imageName));
    // Without a name or an extension the file members stay as they were. Otherwise "scan.tif"
    // gives the name "scan.res".
    if (parts.fname[0] == '\0' || parts.ext[0] == '\0')
        return;
    mFileExtension = SideFile::buffer(".res");
    mFileName = SideFile::buffer(std::string(parts.fname) + ".res");
    mFilePath = SideFile::pathSpecifier(parts.join(nullptr, nullptr));
    regenerateFileSpecFromPathAndName();
}

bool FormatCodecResourceCorrelation::getColor(Vell::ImagePixel& color) const
{
    color = mColor;
    return mValid;
}

bool FormatCodecResourceCorrelation::setColor(Vell::ImagePixel color)
{
    Vell::DataModelAttributes::PixelType const type = color.pixelType();
    // Bits per pixel must be set before the colour. Depths from 2 to 7 accept no colour at all,
    // yet writeCorrelation writes version 2 for them with whatever mColor already holds.
    bool const accepted =
        (mBitsPerPixel == 1 &&
         (type == Vell::DataModelAttributes::kPixelBitonal || type == Vell::DataModelAttributes::kPixelPaletteIndex)) ||
        (mBitsPerPixel >= 8 && type == Vell::DataModelAttributes::kPixelRgba);
    if (accepted)
        mColor = color;
    return accepted;
}

void FormatCodecResourceCorrelation::rh_encode(raster_header* record) { scramble(record, true); }

void FormatCodecResourceCorrelation::rh_decode(raster_header* record) { scramble(record, false); }

void FormatCodecResourceCorrelation::setCorrelationFromIP(image_parms const& parms)
{
    mColor = Vell::ImagePixel(Vell::DataModelAttributes::kPixelPaletteIndex);
    mColor.data()[0] = static_cast<unsigned char>(parms.color & 0xFF);

    // The record stores the reciprocal, so 4 becomes a resolution of 0.25. A stored 0 is taken as
    // 1 to avoid dividing by zero.
    double const r = parms.inverseResolution == 0.0 ? 1.0 : 1.0 / parms.inverseResolution;
    mResolution = Vell::Vector2d(r, r);
    mResolutionUnits = kNoUnits;
    double const s = parms.scale;
    mScale = Vell::Vector2d(s, s);
    mRotation = parms.quarterTurns * kHalfPi + parms.rotationDegrees * kPi / 180.0;

    // The record holds the corner that a turned image brings to the lower left.
    double const h = mImageHeight;
    double const w = mImageWidth;
    double x = parms.insertionX;
    double y = parms.insertionY;
    // The exact comparisons work because whole quarter turns with 0 extra degrees give exactly
    // these constants; a rotation that differs even slightly gets no corner shift. With height
    // 100, width 200, resolution 0.5 and scale 2, one turn adds 100 to x, two add 200 to x and 100
    // to y, and three add 200 to y. The image size must therefore be known before reading.
    if (mRotation == kHalfPi) {
        x += h * r * s;
    } else if (mRotation == kPi) {
        x += w * r * s;
        y += h * r * s;
    } else if (mRotation == kThreeHalvesPi) {
        y += w * r * s;
    }
    mInsertionPoint = Vell::Point3d(x, y, 0.0);
}

// Checks only what a file can set as floating point. The members may already hold the bad values
// when this returns false, so callers must rely on the validity flag.
bool FormatCodecResourceCorrelation::valuesAreFinite() const
{
    return std::isfinite(mInsertionPoint.x) && std::isfinite(mInsertionPoint.y) && std::isfinite(mScale.x) &&
           std::isfinite(mScale.y) && std::isfinite(mResolution.x) && std::isfinite(mResolution.y) &&
           std::isfinite(mRotation);
}

bool FormatCodecResourceCorrelation::readVersion1(int fd, unsigned char const* header)
{
    auto const entries = static_cast<std::int16_t>(SideFile::loadLE16(header + 30));
    auto const directory = static_cast<std::int32_t>(SideFile::loadLE32(header + 32));
    // The count is read as signed, so 0x8000 and above come out negative and are refused along
    // with 0.
    if (entries <= 0)
        return false;
    bool applied = false;
    for (int i = 0; i < entries; ++i) {
        unsigned char entry[kVersion1EntryBytes];
        // The offset is computed in long long so that a large directory position plus 16 * i
        // cannot overflow 32 bits.
        if (!SideFile::readAt(fd, static_cast<long long>(directory) + static_cast<long long>(kVersion1EntryBytes) * i,
                              entry, sizeof entry))
            return false;
        if (static_cast<std::int16_t>(SideFile::loadLE16(entry)) != kRasterHeaderTag)
            continue;
        raster_header record;
        if (!SideFile::readAt(fd, static_cast<std::int32_t>(SideFile::loadLE32(entry + 8)),
                              reinterpret_cast<unsigned char*>(&record), sizeof record))
            return false;
        // Undoes the writer's steps in reverse: it swaps to file order and then scrambles, so here
        // the bytes are unscrambled first and swapped after. The byte order comes from the
        // directory entry, not from the record's own field.
        rh_decode(&record);
        bool const littleEndianRecord = SideFile::loadLE16(entry + 4) == kIntelOrder;
        if (littleEndianRecord != SideFile::kHostIsLittleEndian)
            CorrelationUtils::swab_segment(reinterpret_cast<char*>(&record), 2);
        // Must come before setCorrelationFromIP, which derives both the rotation and the corner
        // shift from the quarter turns. The separate rotation in degrees still applies.
        if (mOrientation != Vell::kColumnsRightTopToBottom)
            record.parms.quarterTurns = 0;
        setCorrelationFromIP(record.parms);
        // The loop goes on after a match, so with several raster entries the last one decides both
        // the values and the result.
        applied = valuesAreFinite();
    }
    return applied;
}

bool FormatCodecResourceCorrelation::readVersion2(int fd, unsigned char const* header)
{
    // Version 2 stores no rotation and no resolution: the rotation is reset here, while the
    // resolution keeps its current value.
    mRotation = 0.0;
    long long const directory = static_cast<std::int32_t>(SideFile::loadLE32(header + 32));
    unsigned char count[2];
    if (!SideFile::readAt(fd, directory, count, sizeof count) || SideFile::loadLE16(count) != kVersion2Entries)
        return false;
    unsigned char entries[kVersion2Entries * kVersion2EntryBytes];
    if (!SideFile::readAt(fd, directory + 2, entries, sizeof entries))
        return false;
    double* const targets[4] = {&mInsertionPoint.x, &mInsertionPoint.y, &mScale.x, &mScale.y};
    for (std::size_t k = 0; k < 4; ++k) {
        unsigned char value[sizeof(double)];
        // Each of the first four entries carries the file offset of its double, so the values need
        // not follow the directory directly.
        if (!SideFile::readAt(fd, SideFile::loadLE32(entries + k * kVersion2EntryBytes + 8), value, sizeof value))
            return false;
        *targets[k] = SideFile::loadLEDouble(value);
    }
    // The flag is set when the colour was written with a fourth byte of 0.
    mColor = Vell::ImagePixel(Vell::DataModelAttributes::kPixelRgba);
    // Red is read at 5 * 12 + 8 = 68 within the entries, the lowest byte of the little-endian
    // value; the upper three bytes are ignored.
    for (std::size_t c = 0; c < 3; ++c)
        mColor.data()[c] = entries[(kRedEntry + c) * kVersion2EntryBytes + 8];
    bool const flag = SideFile::loadLE32(entries + kColorFlagEntry * kVersion2EntryBytes + 8) != 0;
    mColor.data()[3] = flag ? 0x00 : 0xFF;
    return valuesAreFinite();
}

void FormatCodecResourceCorrelation::readCorrelation()
{
    if (!mValid)
        return;
    // Opened before the flag is cleared: a refusal for want of descriptors raises and leaves the
    // file to be read again.
    int const fd = SideFile::openForReading("FormatCodecResourceCorrelation::readCorrelation", filePath());
    // From here a short header, a wrong signature or an unknown version leaves the correlation
    // invalid; only a version reader that succeeds sets the flag again.
    mValid = false;
    if (fd < 0)
        return;
    unsigned char header[kHeaderBytes];
    if (SideFile::readAt(fd, 0, header, sizeof header) && std::memcmp(header, kMagic, sizeof kMagic) == 0) {
        auto const version = static_cast<std::int16_t>(SideFile::loadLE16(header + 28));
        if (version == 1)
            mValid = readVersion1(fd, header);
        else if (version == 2)
            mValid = readVersion2(fd, header);
    }
    Vell::closeRegularFile(fd);
}

void FormatCodecResourceCorrelation::version1Bytes(unsigned char* bytes)
{
    // Guards the division below and changes the member itself, which is why this method is not
    // const.
    if (mResolution.x == 0.0)
        mResolution.x = 1.0;
    raster_header record;
    std::memset(&record, 0, sizeof record);
    record.byteOrder = static_cast<std::int16_t>(kIntelOrder);
    record.height = low16(mImageHeight);
    record.width = low16(mImageWidth);
    record.parms.insertionX = mInsertionPoint.x;
    record.parms.insertionY = mInsertionPoint.y;
    // The record has one scale and one resolution, so only the x values are stored, and the
    // rotation is written as 0.
    record.parms.scale = mScale.x;
    record.parms.inverseResolution = 1.0 / mResolution.x;
    record.parms.rotationDegrees = 0.0;
    record.parms.reserved40 = -1;
    record.parms.quarterTurns = 0;
    record.parms.reserved46 = 1;
    record.parms.color = mColor.data()[0];
    if (!SideFile::kHostIsLittleEndian)
        CorrelationUtils::swab_segment(reinterpret_cast<char*>(&record), 2);
    // Has to follow the swap, since the reader unscrambles before it looks at byte order.
    rh_encode(&record);

    std::memset(bytes, 0, kVersion1Bytes);
    unsigned char* entry = storeHeader(bytes, 1, 1, kHeaderBytes, kVersion1EntryBytes);
    SideFile::storeLE16(entry, kRasterHeaderTag);
    SideFile::storeLE16(entry + 4, kIntelOrder);
    SideFile::storeLE16(entry + 6, 1);
    // The record starts at 40 + 16 = 56 and takes 208 bytes, for a file of 264.
    SideFile::storeLE32(entry + 8, kHeaderBytes + kVersion1EntryBytes);
    SideFile::storeLE32(entry + 12, kRecordBytes);
    std::memcpy(entry + kVersion1EntryBytes, &record, sizeof record);
}

void FormatCodecResourceCorrelation::version2Bytes(unsigned char* bytes) const
{
    std::memset(bytes, 0, kVersion2Bytes);
    // The header's count and entry size stay 0 here; the count of 8 stands at byte 44, at the
    // start of the directory, where readVersion2 looks for it.
    storeHeader(bytes, 2, 0, kVersion2Directory, 0);
    SideFile::storeLE16(bytes + kVersion2Directory, kVersion2Entries);
    unsigned char* entry = bytes + kVersion2Directory + 2;
    std::uint16_t const valueTags[4] = {286, 287, 326, 327};
    double const values[4] = {mInsertionPoint.x, mInsertionPoint.y, mScale.x, mScale.y};
    for (std::size_t k = 0; k < 4; ++k, entry += kVersion2EntryBytes) {
        std::uint32_t const offset = kVersion2Data + static_cast<std::uint32_t>(k * sizeof(double));
        storeEntry(entry, valueTags[k], 12, offset);
        SideFile::storeLEDouble(bytes + offset, values[k]);
    }
    unsigned char const* color = mColor.data();
    // Only zero or non-zero survives: a fourth byte of 0 is read back as 0, but 0x80 is read back
    // as 0xFF.
    storeEntry(entry, 328, 4, color[3] == 0 ? 1 : 0);
    entry += kVersion2EntryBytes;
    for (std::uint16_t c = 0; c < 3; ++c, entry += kVersion2EntryBytes)
        storeEntry(entry, static_cast<std::uint16_t>(329 + c), 1, color[c]);
}

bool FormatCodecResourceCorrelation::WriteVer1ResourceFile(int fd)
{
    unsigned char bytes[kVersion1Bytes];
    version1Bytes(bytes);
    // Rewinds but does not truncate, so a longer existing file would keep its tail;
    // writeCorrelation opens with O_TRUNC. The descriptor stays open for the caller to close.
    return ::lseek(fd, 0, SEEK_SET) == 0 && SideFile::writeAll(fd, bytes, sizeof bytes);
}

bool FormatCodecResourceCorrelation::WriteVer2ResourceFile(int fd)
{
    unsigned char bytes[kVersion2Bytes];
    version2Bytes(bytes);
    return ::lseek(fd, 0, SEEK_SET) == 0 && SideFile::writeAll(fd, bytes, sizeof bytes);
}

bool FormatCodecResourceCorrelation::sideFileContent(std::string& bytes, unsigned int& permissions)
{
    // A subclass may write its file its own way: its writeCorrelation is what writes it.
    if (typeid(*this) != typeid(FormatCodecResourceCorrelation))
        return false;
    // As writeCorrelation: no version to write without bits per pixel.
    if (mBitsPerPixel <= 0)
        throwWriteFailure("Write file error");
    // Sized for the larger version, so size, not the array length, tells how many bytes count.
    unsigned char record[kVersion1Bytes > kVersion2Bytes ? kVersion1Bytes : kVersion2Bytes];
    std::size_t size = kVersion2Bytes;
    if (mBitsPerPixel == 1) {
        version1Bytes(record);
        size = kVersion1Bytes;
    } else {
        version2Bytes(record);
    }
    bytes.assign(reinterpret_cast<char const*>(record), size);
    permissions = 0600;
    return true;
}

void FormatCodecResourceCorrelation::writeCorrelation()
{
    // A writer without bits per pixel has no version to write; an existing file stays as it is.
    if (mBitsPerPixel <= 0)
        throwWriteFailure("Write file error");
    std::string const path = filePath();
    // O_TRUNC empties an existing file at once, so the bits per pixel check has to come before
    // this.
    int const fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (!path.empty())
            SideFile::refuseCreationForWant(path, errno);
        throwWriteFailure("File Create Error");
    }
    bool const written = mBitsPerPixel == 1 ? WriteVer1ResourceFile(fd) : WriteVer2ResourceFile(fd);
    // Closed even after a failed write, and the result is checked because some write errors show
    // up only on close. Either failure removes the incomplete file.
    bool const closed = ::close(fd) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        throwWriteFailure("Write file error");
    }
}
