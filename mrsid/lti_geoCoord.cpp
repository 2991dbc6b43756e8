// The affine georeference of an image, its world files and its metadata.
#include "mrsid/lti_geoCoord.h"

#include "VellFormats/Correlation/SideFileAccess.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/lt_utilException.h"
#include "mrsid/lti_metadataAcc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

namespace DororoDire {

namespace {

// A new[] copy of the text; null for null. Throws 8 when memory runs out.
char* copyCoordText(char const* text)
{
    if (text == nullptr)
        return nullptr;
    std::size_t const length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Plain comparisons do not depend on the locale, and unlike isupper they are defined for negative
// char values.
bool isAsciiUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

char asciiLower(char c)
{
    return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringAsciiCase(char const* a, char const* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b))
            return false;
    }
    // True only when both texts end together: "a.tfw" against "a.tfwx" stops with a terminator
    // against an x.
    return *a == *b;
}

// Only regular files are world files: opening a pipe or a device of that name could block or
// read without end.
bool isRegularFile(char const* path)
{
    // stat64 follows symbolic links, so a link to a regular file counts as one.
    struct stat64 info;
    return path != nullptr && ::stat64(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The first regular file in the directory whose name equals `name` ignoring ASCII case.
bool findIgnoringCase(LTFileSpec const& directory, char const* name, LTFileSpec& found)
{
    // A spec without a directory part means the current directory.
    DIR* listing = ::opendir(directory.n_str() != nullptr ? directory.n_str() : ".");
    if (listing == nullptr)
        return false;
    bool matched = false;
    // Among names that differ only in case, the order in which the directory lists them decides.
    while (dirent* entry = ::readdir(listing)) {
        if (!equalIgnoringAsciiCase(entry->d_name, name))
            continue;
        LTFileSpec const candidate(directory, entry->d_name);
        // A matching name that is no regular file is passed over and the search goes on.
        if (isRegularFile(candidate.n_str())) {
            found = candidate;
            matched = true;
            break;
        }
    }
    ::closedir(listing);
    return matched;
}

} // namespace

// Maps pixel (col, row) to (col, -row), as y grows upwards while rows grow downwards.
LTIGeoCoord::LTIGeoCoord()
    : LTIGeoCoord(0.0, 0.0, 1.0, -1.0, 0.0, 0.0, nullptr)
{
}

LTIGeoCoord::LTIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot, char const* wkt)
    : mX(x), mY(y), mXRes(xRes), mYRes(yRes), mXRot(xRot), mYRot(yRot), mWKT(copyCoordText(wkt))
{
}

LTIGeoCoord::LTIGeoCoord(LTIGeoCoord const& other)
    : mX(other.mX), mY(other.mY), mXRes(other.mXRes), mYRes(other.mYRes), mXRot(other.mXRot),
      mYRot(other.mYRot), mWKT(copyCoordText(other.mWKT))
{
}

LTIGeoCoord& LTIGeoCoord::operator=(LTIGeoCoord const& other)
{
    if (this != &other) {
        // Comes first because copying the text can throw; the object is then still unchanged.
        setWKT(other.mWKT);
        set(other.mX, other.mY, other.mXRes, other.mYRes, other.mXRot, other.mYRot);
    }
    return *this;
}

LTIGeoCoord::~LTIGeoCoord()
{
    delete[] mWKT;
}

// Numbers are compared exactly, without tolerance, and a null text equals only another null.
bool LTIGeoCoord::operator==(LTIGeoCoord const& other) const
{
    bool const sameText = mWKT == other.mWKT ||
                          (mWKT != nullptr && other.mWKT != nullptr && std::strcmp(mWKT, other.mWKT) == 0);
    return mX == other.mX && mY == other.mY && mXRes == other.mXRes && mYRes == other.mYRes &&
           mXRot == other.mXRot && mYRot == other.mYRot && sameText;
}

bool LTIGeoCoord::operator!=(LTIGeoCoord const& other) const
{
    return !(*this == other);
}

void LTIGeoCoord::get(double& x, double& y, double& xRes, double& yRes, double& xRot, double& yRot) const
{
    x = mX;
    y = mY;
    xRes = mXRes;
    yRes = mYRes;
    xRot = mXRot;
    yRot = mYRot;
}

void LTIGeoCoord::set(double x, double y, double xRes, double yRes, double xRot, double yRot)
{
    mX = x;
    mY = y;
    mXRes = xRes;
    mYRes = yRes;
    mXRot = xRot;
    mYRot = yRot;
}

void LTIGeoCoord::setWKT(char const* wkt)
{
    // The object's own pointer needs no copy.
    if (wkt == mWKT)
        return;
    // Copied before the old text is freed, so a throw keeps the old text, and a pointer into that
    // text can still be read.
    char* const copy = copyCoordText(wkt);
    delete[] mWKT;
    mWKT = copy;
}

// col and row count pixels at magnification mag, which must not be 0. With origin x 100, xRes 2
// and no rotation, col 10 at 0.5 gives 100 + 20 / 0.5 = 140.
LT_STATUS LTIGeoCoord::pixelToGeo(double col, double row, double mag, double& x, double& y) const
{
    x = mX + (col * mXRes + row * mXRot) / mag;
    y = mY + (col * mYRot + row * mYRes) / mag;
    return LT_STS_Success;
}

LT_STATUS LTIGeoCoord::geoToPixel(double x, double y, double mag, double& col, double& row) const
{
    // Inverts the 2 x 2 matrix of pixelToGeo. A zero determinant means that pixels collapse onto a
    // line or point, so there is no answer and col and row stay unwritten. With resolutions 2 and
    // -2 the determinant is -4, and dx = 40 at 0.5 leads back to col 10.
    double const det = mXRes * mYRes - mXRot * mYRot;
    if (det == 0.0)
        return LT_STS_Failure;
    double const dx = x - mX;
    double const dy = y - mY;
    col = mag / det * (mYRes * dx - mXRot * dy);
    row = mag / det * (mXRes * dy - mYRot * dx);
    return LT_STS_Success;
}

LTIGeoCoord LTIGeoCoord::getGeoCoordForScene(LTIScene const& scene) const
{
    double const mag = scene.getMag();
    double x = 0.0;
    double y = 0.0;
    pixelToGeo(scene.getUpperLeftCol(), scene.getUpperLeftRow(), mag, x, y);
    // The result describes the scene as an image of its own at magnification 1: at 0.5 one scene
    // pixel spans two full-size ones, so resolutions and rotations double.
    double const step = 1.0 / mag;
    return LTIGeoCoord(x, y, mXRes * step, mYRes * step, mXRot * step, mYRot * step, mWKT);
}

LT_STATUS LTIGeoCoord::getWorldFileExtension(LTFileSpec const& imageFile, char* ext)
{
    // ext must hold four chars, three letters and the terminator.
    if (ext == nullptr)
        return LT_STS_NoOutputBuffer;
    char const* suffix = imageFile.getSuffix();
    std::size_t const length = suffix != nullptr ? std::strlen(suffix) : 0;
    // Two letters are needed to build on; a missing or shorter suffix gets a fixed extension.
    if (length < 2) {
        std::memcpy(ext, "xxx", 4);
        return LT_STS_Success;
    }
    // First and last letter, then a w: tif gives tfw, TIF gives TFW and the mixed Tif gives Tfw.
    ext[0] = suffix[0];
    ext[1] = suffix[length - 1];
    ext[2] = isAsciiUpper(ext[0]) && isAsciiUpper(ext[1]) ? 'W' : 'w';
    ext[3] = '\0';
    return LT_STS_Success;
}

LT_STATUS LTIGeoCoord::worldFileOf(LTFileSpec const& file, bool replaceSuffix, LTFileSpec& out)
{
    out = file;
    // The name given is then taken as that of the world file itself.
    if (!replaceSuffix)
        return LT_STS_Success;
    char ext[4];
    LT_STATUS const status = getWorldFileExtension(file, ext);
    if (status != LT_STS_Success)
        return status;
    out.replaceSuffix(ext);
    return LT_STS_Success;
}

LT_STATUS LTIGeoCoord::readWorldFile(LTIOStreamInf& stream)
{
    long long const end = LTIOStreamUtils::getEndPos(stream);
    long long const at = stream.tell();
    // The limit keeps the count within the 32 bits used below.
    if (end < 0 || at < 0 || end > 0x7FFFFFFFLL)
        return LT_STS_WorldFileRead;
    // Reading starts at the stream's present position, not at its beginning; a stream at its end
    // gives an empty text, which then fails the parse.
    unsigned int const count = end > at ? static_cast<unsigned int>(end - at) : 0u;
    // One byte more for the terminator sscanf needs; 1ull makes the sum 64 bits wide.
    std::unique_ptr<unsigned char[]> text(new (std::nothrow) unsigned char[count + 1ull]);
    if (!text)
        return LT_STS_OutOfMemory;
    // A short read gives the stream's own error when it has one, or else the general read status.
    if (count > 0 && stream.read(text.get(), count) != count) {
        LT_STATUS const status = stream.getLastError();
        return status != LT_STS_Success ? status : LT_STS_WorldFileRead;
    }
    text[count] = '\0';

    double v[6];
    int parsed = 0;
    {
        // sscanf takes its decimal mark from the locale, so this guard lives just as long as the
        // parse.
        SideFile::ClassicNumbers const classic;
        parsed = std::sscanf(reinterpret_cast<char const*>(text.get()), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1],
                             &v[2], &v[3], &v[4], &v[5]);
    }
    // The values are still in locals, so a file with fewer than six numbers leaves the
    // georeference unchanged. Text after the sixth is ignored.
    if (parsed != 6)
        return LT_STS_WorldFileRead;
    // The order of the lines in a world file, which is not that of set: the y rotation comes
    // second and the y resolution fourth.
    mXRes = v[0];
    mYRot = v[1];
    mXRot = v[2];
    mYRes = v[3];
    mX = v[4];
    mY = v[5];
    return LT_STS_Success;
}

LT_STATUS LTIGeoCoord::readWorldFile(LTFileSpec const& file, bool replaceSuffix, bool& found)
{
    found = false;
    try {
        LTFileSpec worldFile;
        LT_STATUS status = worldFileOf(file, replaceSuffix, worldFile);
        if (status != LT_STS_Success)
            return status;
        // The exact name is preferred; the directory is searched only when no regular file has it.
        // Finding nothing is no error: the status is 0 and found stays false.
        if (!isRegularFile(worldFile.n_str())) {
            std::string const name = worldFile.basename();
            if (!findIgnoringCase(worldFile.dirname(), name.c_str(), worldFile))
                return LT_STS_Success;
        }
        // Set before the file is opened, so a caller can tell a file that cannot be read from one
        // that is absent.
        found = true;
        LTIOStreamInf* stream = LTIOStreamUtils::openFileStreamR(worldFile);
        if (stream == nullptr)
            return LT_STS_WorldFileRead;
        status = readWorldFile(*stream);
        LTIOStreamUtils::closeStream(stream);
        return status;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS LTIGeoCoord::writeWorldFile(LTFileSpec const& file, bool replaceSuffix) const
{
    try {
        LTFileSpec worldFile;
        LT_STATUS const status = worldFileOf(file, replaceSuffix, worldFile);
        if (status != LT_STS_Success)
            return status;
        FILE* out = LTFileUtils::open(worldFile, "w");
        if (out == nullptr)
            return LT_STS_WorldFileWrite;
        int written = 0;
        {
            SideFile::ClassicNumbers const classic;
            // The same order as readWorldFile expects, in plain decimals without an exponent.
            written = std::fprintf(out, "%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n%.15f\n", mXRes, mYRot, mXRot, mYRes,
                                   mX, mY);
        }
        // Six values and six line ends take at least 12 characters, and the negative count of a
        // failed fprintf is caught by the same test.
        bool failed = written < 12 || std::ferror(out) != 0;
        // Buffered lines reach the file only at the close, which can fail too.
        if (std::fclose(out) != 0)
            failed = true;
        return failed ? LT_STS_WorldFileWrite : LT_STS_Success;
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
}

LT_STATUS LTIGeoCoord::writeMetadata(LTIMetadataDatabase& database) const
{
    LTIMetadataAcc acc(database);
    LT_STATUS status = acc.set_xy_origin(mX, mY);
    if (status == LT_STS_Success)
        status = acc.set_x_res(mXRes);
    // Stored with its sign turned, so the usual -2 is written as 2; readMetadata turns it back.
    if (status == LT_STS_Success)
        status = acc.set_y_res(-mYRes);
    if (status != LT_STS_Success)
        return status;
    // Both rotations are written even when one is 0, because readMetadata uses them only when both
    // tags are present.
    if (mXRot != 0.0 || mYRot != 0.0) {
        status = acc.set_x_rot(mXRot);
        if (status == LT_STS_Success)
            status = acc.set_y_rot(mYRot);
        if (status != LT_STS_Success)
            return status;
    } else {
        // Rotations of an earlier georeference would otherwise be read back with these numbers.
        database.remove(LTI_METADATA_TAG_IMAGE__X_ROTATION);
        database.remove(LTI_METADATA_TAG_IMAGE__Y_ROTATION);
    }
    if (mWKT != nullptr)
        return acc.set_string(LTI_METADATA_TAG_IMAGE__WKT, mWKT);
    return LT_STS_Success;
}

LT_STATUS LTIGeoCoord::readMetadata(LTIMetadataDatabase const& database, bool& found)
{
    found = database.has(LTI_METADATA_TAG_IMAGE__XY_ORIGIN) && database.has(LTI_METADATA_TAG_IMAGE__X_RESOLUTION) &&
            database.has(LTI_METADATA_TAG_IMAGE__Y_RESOLUTION);
    // Without all three tags the georeference stays as it was, with status 0.
    if (!found)
        return LT_STS_Success;
    // The accessor only reads here.
    LTIMetadataAcc const acc(const_cast<LTIMetadataDatabase&>(database));
    double x = 0.0, y = 0.0, xRes = 0.0, yRes = 0.0, xRot = 0.0, yRot = 0.0;
    LT_STATUS status = acc.get_xy_origin(x, y);
    if (status == LT_STS_Success)
        status = acc.get_x_res(xRes);
    if (status == LT_STS_Success)
        status = acc.get_y_res(yRes);
    // With only one of the two tags present, both rotations stay 0.
    if (status == LT_STS_Success && database.has(LTI_METADATA_TAG_IMAGE__X_ROTATION) &&
        database.has(LTI_METADATA_TAG_IMAGE__Y_ROTATION)) {
        status = acc.get_x_rot(xRot);
        if (status == LT_STS_Success)
            status = acc.get_y_rot(yRot);
    }
    if (status != LT_STS_Success)
        return status;
    // Zero would put every column at the same x in an image without rotation and leave geoToPixel
    // no inverse, so 1 is used.
    if (xRes == 0.0)
        xRes = 1.0;
    // The stored sign is dropped and set makes the value negative: 2 and -2 both become -2.
    yRes = std::fabs(yRes);
    if (yRes == 0.0)
        yRes = 1.0;
    set(x, y, xRes, -yRes, xRot, yRot);

    // The numbers are already set here; without this tag the text held before stays.
    if (!database.has(LTI_METADATA_TAG_IMAGE__WKT))
        return LT_STS_Success;
    char const* wkt = nullptr;
    status = acc.get_string(LTI_METADATA_TAG_IMAGE__WKT, wkt);
    if (status != LT_STS_Success)
        return status;
    try {
        // Makes the object's own copy, so it does not depend on the database's text afterwards.
        setWKT(wkt);
    } catch (LTUtilException const& e) {
        return e.getStatus();
    }
    return LT_STS_Success;
}

} // namespace DororoDire
