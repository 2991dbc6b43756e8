// Helpers shared by the TIFF codec's classes: property names, the GeoTIFF property, opening files.
#include "VellFormats/TIFF/TiffLocal.h"

#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/TIFF/TiffProperties.h"
#include "VellFormats/VellResourceFinder.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <unistd.h>

namespace TiffLocal {

namespace {

// Name ids of the codec's properties, by TiffId; 0 where a property has none.
constexpr unsigned int kPropertyNameIds[] = {0,     14171, 14133, 14147, 14149, 14161, 14139, 14145, 14151,
                                             14153, 14155, 14157, 14159, 0,     14175, 14180, 0};

} // namespace

bool getPropertyName(TiffFormatCodec::TiffId id, Vell::StringBuffer& name)
{
    int const index = static_cast<int>(id);
    if (index < 0 || index >= static_cast<int>(sizeof kPropertyNameIds / sizeof kPropertyNameIds[0]) ||
        kPropertyNameIds[index] == 0)
        return false;
    return VellResourceFinder::formatLoadString(kPropertyNameIds[index], name);
}

bool isPropertyName(TiffFormatCodec::TiffId id, Vell::StringBuffer const& name)
{
    Vell::StringBuffer own;
    return getPropertyName(id, own) && isSameString(own, name);
}

bool isSameString(Vell::StringBuffer const& a, Vell::StringBuffer const& b)
{
    if (a.type() != b.type() || a.numDataBytes() != b.numDataBytes())
        return false;
    int const bytes = a.numDataBytes();
    return bytes <= 0 || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(bytes)) == 0;
}

GeoTiffCorrelation* createGeoTiffProperty(tiff* handle, Vell::ImageFormatCodec const& codec, bool forWriting)
{
    auto const* tiffCodec = dynamic_cast<TiffFormatCodec const*>(&codec);
    if (tiffCodec == nullptr)
        return createGeoTiffProperty(handle, forWriting);
    Vell::StringBuffer csvPath;
    tiffCodec->getPathToCsvFiles(csvPath);
    return new GeoTiffCorrelation(handle, csvPath, forWriting);
}

GeoTiffCorrelation* createGeoTiffProperty(tiff* handle, bool forWriting)
{
    return new GeoTiffCorrelation(handle, forWriting);
}

namespace {

// The file under a reading handle and its identity at opening. Once the identity differs the file
// is no longer the one the handle's directory describes: every read from then on fails, and the
// readers of strips and tiles raise (requireAsOpened), never handing out another file's bytes.
struct HeldFile {
    int fd;
    Vell::FileStamp opened;
    bool changed = false;
    int strileReads = 0;        // StrileReads under way: their reads are checked when they finish
    bool readInStrile = false;  // whether one of them read the file
};

HeldFile& heldFile(thandle_t handle) { return *static_cast<HeldFile*>(handle); }

// Examines the file now (one fstat) unless a change is known already, and marks it changed for
// good when its identity is no longer the one at opening; answers whether it is still that file.
bool markIfChanged(HeldFile& file)
{
    if (file.changed)
        return false;
    if (!file.opened.isAsOpened(Vell::stampOf(file.fd)))
        file.changed = true;
    return !file.changed;
}

// A failed read is a short one: libtiff's chunked reads step back a byte on -1 and clear one
// byte past their buffer. The file is examined after reading, not before: a change before or
// while reading shows then, and the bytes are refused.
tmsize_t readHeld(thandle_t handle, void* buffer, tmsize_t size)
{
    HeldFile& file = heldFile(handle);
    if (file.changed)
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        ssize_t const got = ::read(file.fd, bytes + done, std::size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    if (file.strileReads > 0) {
        file.readInStrile = true;
        return done;
    }
    return markIfChanged(file) ? done : 0;
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekHeld(thandle_t handle, toff_t offset, int whence)
{
    if (offset > toff_t(std::numeric_limits<off_t>::max()))
        return ~toff_t(0);
    off_t const at = ::lseek(heldFile(handle).fd, off_t(offset), whence);
    return at < 0 ? ~toff_t(0) : toff_t(at);
}

int closeHeld(thandle_t handle)
{
    HeldFile* file = &heldFile(handle);
    int const closed = Vell::closeRegularFile(file->fd);
    delete file;
    return closed;
}

// The size at opening: what a read then finds is checked by the read. A changed file has none.
toff_t sizeHeld(thandle_t handle)
{
    HeldFile const& file = heldFile(handle);
    return file.changed ? 0 : toff_t(file.opened.size);
}

int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

HeldFile* heldFileOf(tiff* handle)
{
    return handle != nullptr && TIFFGetReadProc(handle) == readHeld ? &heldFile(TIFFClientdata(handle)) : nullptr;
}

[[noreturn]] void raiseChanged(tiff* handle)
{
    char const* const name = TIFFFileName(handle);
    char message[600];
    std::snprintf(message, sizeof message, "TIFF file \"%s\" has changed since it was opened",
                  name != nullptr ? name : "");
    throw new Vell::FormatCodecException(Vell::AsciiStringBuffer(message),
                                         Vell::FormatCodecException::kCorruptImageFile);
}

} // namespace

void requireAsOpened(tiff* handle)
{
    HeldFile* const file = heldFileOf(handle);
    if (file != nullptr && !markIfChanged(*file))
        raiseChanged(handle);
}

void requireNotFoundChanged(tiff* handle)
{
    if (readsFoundChanged(handle))
        raiseChanged(handle);
}

bool readsFoundChanged(tiff* handle)
{
    HeldFile const* const file = heldFileOf(handle);
    return file != nullptr && file->changed;
}

StrileRead::StrileRead(tiff* handle) : mHandle(handle), mFile(heldFileOf(handle))
{
    if (mFile == nullptr)
        return;
    HeldFile& file = *static_cast<HeldFile*>(mFile);
    if (file.strileReads++ == 0)
        file.readInStrile = false;
}

StrileRead::~StrileRead()
{
    if (mFile == nullptr)
        return;
    // Left by an exception: what was read is still examined, so that later reads refuse it.
    HeldFile& file = *static_cast<HeldFile*>(mFile);
    if (--file.strileReads == 0 && file.readInStrile)
        markIfChanged(file);
}

bool StrileRead::finish()
{
    if (mFile == nullptr)
        return false;
    HeldFile& file = *static_cast<HeldFile*>(mFile);
    mFile = nullptr;
    bool const examine = --file.strileReads == 0 && file.readInStrile;
    if (examine)
        markIfChanged(file);
    if (file.changed)
        raiseChanged(mHandle);
    return examine;
}

tiff* openRegularFile(std::string const& path)
{
    int const fd = Vell::openRegularFile(path);
    if (fd < 0)
        return nullptr;
    HeldFile* file = nullptr;
    try {
        file = new HeldFile{fd, Vell::stampOf(fd)};
    } catch (...) {
        Vell::closeRegularFile(fd);
        throw;
    }
    // libtiff closes the handle's file only once the handle is made.
    TIFF* tif = XTIFFClientOpen(path.c_str(), kReadMode, file, readHeld, refuseWrite, seekHeld, closeHeld, sizeHeld,
                                noMapping, noUnmapping);
    if (tif == nullptr)
        closeHeld(file);
    return tif;
}

bool noDataValue(tiff* handle, double& value)
{
    Vell::StringBuffer name;
    TiffPrivateTagHandler::getPrivateTagName(TiffVoidDataProperty::kTag, name);
    std::unique_ptr<TiffPrivateTag> const tag(TiffPrivateTagHandler::getTag(handle, name));
    if (!tag || tag->dataType() != TiffPrivateTag::kTiffAscii)
        return false;
    std::string text(tag->numDataBytes(), '\0');
    if (!tag->getValue(reinterpret_cast<unsigned char*>(&text[0]), static_cast<unsigned long>(text.size())))
        return false;
    SideFile::ClassicNumbers const classic;
    value = std::atof(text.c_str());
    return true;
}

int sizeCode(std::uint64_t bits)
{
    return bits <= 1 ? 0 : bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 3 : 4;
}

std::uint64_t rowBytes(std::uint64_t width, int sizeCode)
{
    static constexpr std::uint64_t kBits[] = {1, 8, 16, 32, 64};
    std::uint64_t const bytes = (width * kBits[sizeCode < 0 ? 0 : sizeCode > 4 ? 4 : sizeCode] + 7) / 8;
    return (bytes + 7) / 8 * 8;
}

std::uint64_t timesCapped(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

int forEachDirectory(tiff* handle, std::function<bool(int directory)> const& visit)
{
    if (handle == nullptr || TIFFSetDirectory(handle, 0) == 0)
        return 0;
    int visited = 0;
    while (visited < kMaxDirectories) {
        bool const more = visit(visited);
        ++visited;
        if (!more || visited == kMaxDirectories)
            break;
        // Stepping from the directory just visited: choosing directory n anew would walk the
        // chain from the start every time.
        tdir_t const last = tdir_t(visited - 1);
        if ((TIFFCurrentDirectory(handle) != last && TIFFSetDirectory(handle, last) == 0) ||
            TIFFReadDirectory(handle) == 0)
            break;
    }
    return visited;
}

bool setFieldItems(tiff* handle, std::uint32_t tag, int type, std::uint32_t count, void const* items)
{
    if (handle == nullptr || items == nullptr || count == 0)
        return false;
    TIFFField const* field = TIFFFindField(handle, tag, TIFF_ANY);
    if (field == nullptr || static_cast<int>(TIFFFieldDataType(field)) != type)
        return false;
    bool const rational = type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
    int const itemBytes = type == TIFF_ASCII || type == TIFF_BYTE || type == TIFF_SBYTE || type == TIFF_UNDEFINED ? 1
                          : type == TIFF_SHORT || type == TIFF_SSHORT                                              ? 2
                          : type == TIFF_DOUBLE                                                                    ? 8
                                                                                                                   : 4;
    // libtiff keeps some rationals as doubles.
    std::vector<double> widened;
    void const* data = items;
    int const storedBytes = TIFFFieldSetGetSize(field);
    if (rational && storedBytes == 8) {
        widened.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            float item;
            std::memcpy(&item, static_cast<unsigned char const*>(items) + std::size_t(i) * 4, 4);
            widened[i] = item;
        }
        data = widened.data();
    } else if (storedBytes != itemBytes) {
        return false;
    }
    if (TIFFFieldPassCount(field)) {
        if (TIFFFieldWriteCount(field) == TIFF_VARIABLE2)
            return TIFFSetField(handle, tag, count, data) == 1;
        // libtiff hands such counts back in 16 bits.
        if (count > 0xFFFFu)
            return false;
        return TIFFSetField(handle, tag, static_cast<int>(count), data) == 1;
    }
    if (type == TIFF_ASCII) {
        if (std::memchr(items, 0, count) == nullptr)
            return false;
        return TIFFSetField(handle, tag, static_cast<char const*>(items)) == 1;
    }
    int const writeCount = TIFFFieldWriteCount(field);
    if (writeCount > 1 && count == static_cast<std::uint32_t>(writeCount))
        return TIFFSetField(handle, tag, data) == 1;
    if (writeCount != 1 || count != 1)
        return false;
    // A single value travels by value, promoted as C promotes it.
    unsigned char const* item = static_cast<unsigned char const*>(items);
    switch (type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
        return TIFFSetField(handle, tag, static_cast<int>(item[0])) == 1;
    case TIFF_SBYTE:
        return TIFFSetField(handle, tag, static_cast<int>(static_cast<signed char>(item[0]))) == 1;
    case TIFF_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, item, 2);
        return TIFFSetField(handle, tag, static_cast<int>(v)) == 1;
    }
    case TIFF_SSHORT: {
        std::int16_t v;
        std::memcpy(&v, item, 2);
        return TIFFSetField(handle, tag, static_cast<int>(v)) == 1;
    }
    case TIFF_LONG: {
        std::uint32_t v;
        std::memcpy(&v, item, 4);
        return TIFFSetField(handle, tag, v) == 1;
    }
    case TIFF_SLONG: {
        std::int32_t v;
        std::memcpy(&v, item, 4);
        return TIFFSetField(handle, tag, v) == 1;
    }
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT: {
        float v;
        std::memcpy(&v, item, 4);
        return TIFFSetField(handle, tag, static_cast<double>(v)) == 1;
    }
    case TIFF_DOUBLE: {
        double v;
        std::memcpy(&v, item, 8);
        return TIFFSetField(handle, tag, v) == 1;
    }
    default:
        return false;
    }
}

int colourMapShift(std::uint16_t const* red, std::uint16_t const* green, std::uint16_t const* blue, int entries)
{
    for (int i = 0; i < entries; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255)
            return 8;
    return 0;
}

} // namespace TiffLocal
