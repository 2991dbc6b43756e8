// Helpers shared by the TIFF codec's classes: property names, the GeoTIFF property, opening files.
#include "VellFormats/TIFF/TiffLocal.h"

#include "VellFormats/VellResourceFinder.h"

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

tiff* openRegularFile(std::string const& path)
{
    if (path.empty())
        return nullptr;
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    TIFF* tif = XTIFFFdOpen(fd, path.c_str(), "r");
    if (tif == nullptr)
        ::close(fd);
    return tif;
}

} // namespace TiffLocal
