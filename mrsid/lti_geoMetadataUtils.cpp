// Coordinate-system texts (WKT) of MrSID georeference through GDAL's spatial references: the
// checks of GDAL's set-up, conversion, validation, comparison, EPSG codes and printing.
#include "mrsid/lti_geoMetadataUtils.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_fileUtils.h"
#include "mrsid/lt_stdioStream.h"
#include "mrsid/lti_doqMetadata.h"
#include "mrsid/lti_geoMetadataLock.h"
#include "mrsid/lti_geoTIFFMetadata.h"
#include "mrsid/lti_imgMetadata.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_srs_api.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace DororoDire {

// Built right after LTFileSpec's mutex (s_fileSpecMutex), so it outlives every user of the
// library's statics.
__attribute__((init_priority(103))) static LTUtilMutex lts_geoMetaMutex(LTUtilMutex::Normal);

namespace {

// The messages collected by gdalErrorHandler while debugWKT runs (the mutex held), and the
// size of their block, a multiple of 128.
char* gdalDebugMessage = nullptr;
// Kept in step with the pointer: 0 while it is null, so the first message always allocates.
std::size_t gdalDebugCapacity = 0;

// Copies the text with its terminator into a new[] block. It returns null instead of throwing when
// memory runs out, and the callers turn that into LT_STS_OutOfMemory.
char* copyMetadataText(char const* text)
{
    std::size_t const size = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

// GDAL calls its handlers with its own enumeration.
void CPL_STDCALL errorHandlerForGDAL(CPLErr errorClass, CPLErrorNum number, char const* message)
{
    gdalErrorHandler(static_cast<int>(errorClass), static_cast<int>(number), message);
}

// A fixed ASCII test, so the answer depends neither on the locale nor on the sign of char.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

LTUtilMutex* LTIGeoMetadataUtils::mutex()
{
    return &lts_geoMetaMutex;
}

LT_STATUS LTIGeoMetadataUtils::isGDALEnvValid()
{
    char const* dir = CPLGetConfigOption("GDAL_DATA", nullptr);
    // An empty setting counts as missing, just like an unset one.
    if (dir == nullptr || dir[0] == '\0' || !LTFileUtils::isDirectory(LTFileSpec(dir)))
        return LT_STS_GDALDataInvalid;
    return LT_STS_Success;
}

LT_STATUS LTIGeoMetadataUtils::isPROJEnvValid()
{
    LT_STATUS const status = isGDALEnvValid();
    if (status != LT_STS_Success)
        return status;
    char const* file = CPLGetConfigOption("PROJSO", nullptr);
    if (file == nullptr || file[0] == '\0' || !LTFileUtils::fileExists(file))
        return LT_STS_PROJInvalid;
    return LT_STS_Success;
}

LT_STATUS LTIGeoMetadataUtils::convertSRSToWKT(char const* text, char*& wkt)
{
    wkt = nullptr;
    LT_STATUS status = isGDALEnvValid();
    if (status != LT_STS_Success)
        return status;
    LTIGeoMetadataLock lock;
    if (lock.status() != LT_STS_Success)
        return lock.status();
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    status = LT_STS_SRSNoWKT;
    // The chain stops at the first step that fails, leaving LT_STS_SRSNoWKT in status and wkt
    // null. A null text ends the same way.
    if (srs != nullptr && text != nullptr && OSRSetFromUserInput(srs, text) == OGRERR_NONE &&
        OSRValidate(srs) == OGRERR_NONE)
        status = exportWKTCopy(srs, wkt, LT_STS_SRSNoWKT);
    OSRDestroySpatialReference(srs);
    return status;
}

LT_STATUS LTIGeoMetadataUtils::validateWKT(char const* wkt)
{
    if (wkt == nullptr)
        return LT_STS_WKTInvalid;
    // Declared before the spatial reference is created, so the mutex is released at return, after
    // the reference has been destroyed.
    LTIGeoMetadataLock lock;
    if (lock.status() != LT_STS_Success)
        return lock.status();
    OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
    bool const valid = srs != nullptr && OSRValidate(srs) == OGRERR_NONE;
    OSRDestroySpatialReference(srs);
    return valid ? LT_STS_Success : LT_STS_WKTInvalid;
}

LT_STATUS LTIGeoMetadataUtils::debugWKT(char const* wkt, char*& messages)
{
    messages = nullptr;
    LTIGeoMetadataLock lock;
    if (lock.status() != LT_STS_Success)
        return lock.status();
    // Our own copy: setting the option may release GDAL's storage of the old value.
    char const* current = CPLGetThreadLocalConfigOption("CPL_DEBUG", nullptr);
    char* saved = nullptr;
    // This return comes before the handler is pushed and the option changed, so there is nothing
    // to restore.
    if (current != nullptr && (saved = copyMetadataText(current)) == nullptr)
        return LT_STS_OutOfMemory;
    // Installed before debugging is switched on, so that GDAL's messages go to the collector from
    // the start.
    CPLPushErrorHandler(errorHandlerForGDAL);
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
    if (wkt != nullptr) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
        if (srs != nullptr) {
            OSRValidate(srs);
            OSRDestroySpatialReference(srs);
        }
    }
    // Ownership of the block passes to the caller. Clearing both statics makes the next run start
    // empty and keeps the handler from appending to a text it no longer owns.
    messages = gdalDebugMessage;
    gdalDebugMessage = nullptr;
    gdalDebugCapacity = 0;
    // A null saved value removes the thread's setting, which restores the state of a thread that
    // had none.
    CPLSetThreadLocalConfigOption("CPL_DEBUG", saved);
    delete[] saved;
    CPLPopErrorHandler();
    return LT_STS_Success;
}

// Appends to the shared block, which needs no lock of its own because debugWKT holds the mutex
// while the handler is installed. A message that finds no memory is dropped and the text collected
// so far stays intact.
void gdalErrorHandler(int, int, char const* message)
{
    if (message == nullptr)
        return;
    bool const first = gdalDebugMessage == nullptr;
    std::size_t const length = std::strlen(message);
    std::size_t const used = first ? 0 : std::strlen(gdalDebugMessage);
    // Later messages need room for a line feed as well as the terminator. A first message of 10
    // characters needs 11 bytes and gets 128; a second of 120 needs 10 + 1 + 120 + 1 = 132 and the
    // block grows to 256.
    std::size_t const need = first ? length + 1 : used + 1 + length + 1;
    if (need > gdalDebugCapacity) {
        std::size_t const capacity = (need + 127) / 128 * 128;
        char* grown = new (std::nothrow) char[capacity];
        if (grown == nullptr)
            return;
        if (!first)
            std::memcpy(grown, gdalDebugMessage, used + 1);
        delete[] gdalDebugMessage;
        gdalDebugMessage = grown;
        gdalDebugCapacity = capacity;
    }
    // Points at the old terminator, which the line feed overwrites; the copy below brings its own
    // terminator.
    char* at = gdalDebugMessage + used;
    if (!first)
        *at++ = '\n';
    std::memcpy(at, message, length + 1);
}

void releaseGDALText(char* text)
{
    VSIFree(text);
}

// On the noText path wkt is not written, so callers set it to null beforehand, as convertSRSToWKT
// does.
LT_STATUS exportWKTCopy(void* srs, char*& wkt, LT_STATUS noText)
{
    char* exported = nullptr;
    if (OSRExportToWkt(static_cast<OGRSpatialReferenceH>(srs), &exported) != OGRERR_NONE || exported == nullptr) {
        // A failed export may still have handed out a buffer, and VSIFree accepts null.
        VSIFree(exported);
        return noText;
    }
    wkt = copyMetadataText(exported);
    VSIFree(exported);
    return wkt != nullptr ? LT_STS_Success : LT_STS_OutOfMemory;
}

bool LTIGeoMetadataUtils::wktsAreEqual(char const* a, char const* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    // The comparison runs even where the numeric locale cannot be switched.
    LTIGeoMetadataLock lock(false);
    // With strictLocale false, this fails only when the mutex cannot be locked; the texts are then
    // reported as different.
    if (lock.status() != LT_STS_Success)
        return false;
    OGRSpatialReferenceH srsA = OSRNewSpatialReference(a);
    OGRSpatialReferenceH srsB = OSRNewSpatialReference(b);
    bool const same = srsA != nullptr && srsB != nullptr && OSRIsSame(srsA, srsB) != 0;
    OSRDestroySpatialReference(srsA);
    OSRDestroySpatialReference(srsB);
    return same;
}

LT_STATUS LTIGeoMetadataUtils::getEPSGForWKT(char const* wkt, int& epsg)
{
    epsg = -1;
    if (wkt == nullptr)
        return LT_STS_WKTInvalid;
    // A brace is looked for only when the whole text has no square bracket.
    char const* bracket = std::strchr(wkt, '[');
    if (bracket == nullptr)
        bracket = std::strchr(wkt, '{');
    if (bracket == nullptr)
        return LT_STS_WKTInvalid;
    char const* start = bracket;
    // Walks back from the bracket to the start of the root keyword, stopping at a blank, a colon
    // or the start of the text. For PROJCS["a"] the bracket is at index 6, start ends at 0 and the
    // length is 6.
    while (start > wkt && !isBlank(start[-1]) && start[-1] != ':')
        --start;
    std::size_t const length = static_cast<std::size_t>(bracket - start);
    // The limit matches the buffer below: 30 characters and the terminator.
    if (length > 30)
        return LT_STS_WKTInvalid;
    char keyword[31];
    std::memcpy(keyword, start, length);
    keyword[length] = '\0';

    LTIGeoMetadataLock lock;
    if (lock.status() != LT_STS_Success)
        return lock.status();
    OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
    if (srs == nullptr)
        return LT_STS_WKTInvalid;
    char const* authority = OSRGetAuthorityName(srs, keyword);
    char const* code = OSRGetAuthorityCode(srs, keyword);
    if (authority != nullptr && code != nullptr && EQUAL(authority, "EPSG")) {
        char* end = nullptr;
        errno = 0;
        long const number = std::strtol(code, &end, 10);
        // Requires at least one digit and no overflow in strtol. The int range is tested
        // separately because long can be wider than int.
        if (end != code && errno == 0 && number >= INT_MIN && number <= INT_MAX) {
            OGRSpatialReferenceH byCode = OSRNewSpatialReference(nullptr);
            // The code in the text is only a claim, so the system it names is built and compared
            // with the text's own. A mismatch or an unknown code leaves epsg at -1, still with
            // success.
            if (byCode != nullptr && OSRImportFromEPSG(byCode, static_cast<int>(number)) == OGRERR_NONE &&
                OSRIsSame(srs, byCode) != 0)
                epsg = static_cast<int>(number);
            OSRDestroySpatialReference(byCode);
        }
    }
    // Released last, because authority and code point into storage owned by this reference.
    OSRDestroySpatialReference(srs);
    return LT_STS_Success;
}

// Works on the text alone, without GDAL or the lock. Each pass prints up to the keyword before the
// second bracket ahead, so a line holds one opening bracket. PROJCS["a",GEOGCS["b",DATUM["c"]]]
// gives PROJCS["a", then GEOGCS["b", indented by 2, then DATUM["c"]]] indented by 5.
LT_STATUS LTIGeoMetadataUtils::printWKT(char const* wkt, LTIOStreamInf& stream)
{
    if (wkt == nullptr)
        return LT_STS_BadParam;
    static char const spaces[] = "                                                                                   "
                                 "                                                                                   "
                                 "                                               ";
    static_assert(sizeof spaces - 1 >= 213, "room for 71 levels");
    long long depth = 0;
    char const* s = wkt;
    while (*s != '\0') {
        char const* end = nullptr;
        char const* first = std::strchr(s, '[');
        char const* second = first != nullptr ? std::strchr(first + 1, '[') : nullptr;
        if (second == nullptr) {
            end = s + std::strlen(s);
        } else {
            // The next element starts with its keyword; a keyword with digits is split at its
            // bracket instead.
            end = second;
            // Stopping just after the first bracket keeps end beyond s, so every pass advances and
            // the loop ends.
            while (end - 1 > first && isLetter(end[-1]))
                --end;
        }
        // The first line is at depth 0 and gets neither a line feed nor an indent.
        if (depth > 0) {
            long long const indent = 3 * depth - 1;
            // Depth 71 needs 212 spaces; depth 72 would need 215 and is held at 213, so the write
            // stays inside the array.
            unsigned int const count = indent > 213 ? 213u : static_cast<unsigned int>(indent);
            stream.write(reinterpret_cast<unsigned char const*>("\n"), 1);
            stream.write(reinterpret_cast<unsigned char const*>(spaces), count);
        }
        // The length is passed as an unsigned int, so longer pieces go out in steps of at most
        // 2^30 bytes.
        for (char const* p = s; p < end;) {
            std::size_t const left = static_cast<std::size_t>(end - p);
            unsigned int const step = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
            stream.write(reinterpret_cast<unsigned char const*>(p), step);
            p += step;
        }
        // Counted after the piece is written, so its brackets affect the indent of the next line,
        // not its own.
        for (char const* p = s; p < end; ++p)
            depth += *p == '[' ? 1 : *p == ']' ? -1 : 0;
        s = end;
    }
    // Written even for an empty text, which therefore prints as a single line feed.
    stream.write(reinterpret_cast<unsigned char const*>("\n"), 1);
    return LT_STS_Success;
}

LT_STATUS LTIGeoMetadataUtils::printWKT(char const* wkt, FILE* file)
{
    LTSTDIOStream stream;
    LT_STATUS const status = stream.initialize(file);
    if (status != LT_STS_Success)
        return status;
    // A null text is refused here by the stream overload, after the stream has been set up.
    return printWKT(wkt, stream);
}

LT_STATUS LTIGeoMetadataUtils::removeGeoMetadataTags(LTIMetadataDatabase& database)
{
    // Each step runs only if the one before succeeded. Tags already removed are not put back when
    // a later step fails.
    LT_STATUS status = LTIGeoTIFFMetadata::removeGeoTIFFTags(database);
    if (status == LT_STS_Success)
        status = LTIDOQMetadata::removeDOQTags(database);
    if (status == LT_STS_Success)
        status = LTIIMGMetadata::removeIMGTags(database);
    return status;
}

} // namespace DororoDire
