// World files: finding, reading and writing the six-line affine map beside an image.
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"

#include "Vell/FileIdentity.h"
#include "Vell/FindFileInterface.h"
#include "Vell/FormatCodecExceptions.h"
#include "VellFormats/Correlation/CorrelationUtils.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <typeinfo>
#include <vector>

namespace {

constexpr unsigned int kWorldNameId = 15121;
constexpr unsigned int kWorldDescriptionId = 15122;
constexpr long long kMaxWorldFileBytes = 32767;
constexpr double kTwoPi = 6.283185307179586;

[[noreturn]] void throwWorldWriteFailure(char const* message)
{
    throw new Vell::FileIOException(Vell::AsciiStringBuffer(message), Vell::FileIOException::kWriteError);
}

} // namespace

FormatCodecWorldCorrelation::FormatCodecWorldCorrelation(Vell::ImageFormatCodec const& codec,
                                                         Vell::FileSpecifier const& image,
                                                         Vell::FindFileInterface* finder)
    : FormatCodecExternalCorrelationBase(kWorldNameId, kWorldDescriptionId, true, &codec, finder)
{
    findWorldFile(image);
}

FormatCodecWorldCorrelation::FormatCodecWorldCorrelation(Vell::FileSpecifier const& image)
    : FormatCodecExternalCorrelationBase(kWorldNameId, kWorldDescriptionId, true, nullptr, nullptr)
{
    makeFilename(image.string());
}

FormatCodecWorldCorrelation::FormatCodecWorldCorrelation(FormatCodecWorldCorrelation const& other) = default;

FormatCodecWorldCorrelation::~FormatCodecWorldCorrelation() = default;

FormatCodecWorldCorrelation* FormatCodecWorldCorrelation::clone() const
{
    return new FormatCodecWorldCorrelation(*this);
}

std::string FormatCodecWorldCorrelation::firstCandidate(std::string const& ext)
{
    // ".tif" gives ".tfw"; longer extensions likewise keep their first and last letters
    // (".jpeg" gives ".jgw"), as other readers of world files expect.
    if (ext.size() >= 3)
        return std::string{'.', ext[1], ext.back(), 'w'};
    return secondCandidate(ext);
}

std::string FormatCodecWorldCorrelation::secondCandidate(std::string const& ext)
{
    if (ext.size() == 4)
        return std::string{'.', ext[1], ext[2], 'w'};
    return (ext.empty() ? std::string(".") : ext) + "w";
}

void FormatCodecWorldCorrelation::findWorldFile(Vell::FileSpecifier const& image)
{
    mFileSpecifier = SideFile::pathSpecifier("");
    mValid = false;
    if (image.type() != Vell::FileSpecifier::kPath) {
        Vell::FileSpecifier found;
        if (mFinder != nullptr &&
            mFinder->findCompanionFile(mCodec, image, Vell::AsciiStringBuffer(".WLD"), found)) {
            mFileSpecifier = found;
            regeneratePathAndNameFromFileSpec();
            mValid = true;
        }
        return;
    }
    std::string const imagePath = Vell::singleByteText(image.string());
    if (imagePath.empty())
        return;
    SideFile::PathParts const parts(imagePath);
    if (parts.fname[0] == '\0')
        return;

    std::string const candidates[2] = {firstCandidate(parts.ext), secondCandidate(parts.ext)};
    for (int pass = 0; pass < 2 && !mValid; ++pass) {
        std::string const& candidate = candidates[pass];
        if (candidate == parts.ext || (pass == 1 && candidate == candidates[0]))
            continue;
        if (mFinder == nullptr) {
            mFileSpecifier = SideFile::pathSpecifier(parts.join(parts.fname, candidate.c_str()));
        } else {
            Vell::FileSpecifier found;
            if (!mFinder->findCompanionFile(mCodec, image, SideFile::buffer(candidate), found))
                continue;
            mFileSpecifier = found;
        }
        mValid = SideFile::mayBeSideFile(filePath());
    }
    regeneratePathAndNameFromFileSpec();
}

void FormatCodecWorldCorrelation::makeFilename(Vell::StringBuffer const& imageName)
{
    SideFile::PathParts const parts(Vell::singleByteText(imageName));
    if (parts.fname[0] == '\0')
        return;
    std::string const candidate = firstCandidate(parts.ext);
    mFileExtension = SideFile::buffer(candidate);
    // The extension is joined to the name once: a name that starts with a dot is not split again
    // (".png" gives ".png.w", where the reader looks).
    mFileName = SideFile::buffer(parts.fname);
    mFilePath = SideFile::pathSpecifier(parts.join(nullptr, nullptr));
    regenerateFileSpecFromPathAndName();
}

void FormatCodecWorldCorrelation::readCorrelation()
{
    if (!mValid)
        return;
    // Read before the flag is cleared: a file the system refused to open for want of descriptors
    // raises, and stays to be read by the next frame.
    std::vector<char> text;
    bool const read = SideFile::readTextFile("FormatCodecWorldCorrelation::readCorrelation", filePath(), 1,
                                             kMaxWorldFileBytes, text);
    mValid = false;
    if (!read)
        return;

    // A, D, B, E, C, F: one per line. Each value is looked for after the line on which the
    // previous one stood, so blank lines and text after a number are passed over.
    double v[6];
    {
        SideFile::ClassicNumbers classic;
        char const* line = text.data();
        for (int i = 0; i < 6; ++i) {
            if (i > 0)
                line = CorrelationUtils::getNextWordPtr(line);
            if (line == nullptr)
                return;
            line = SideFile::skipSpace(line);
            if (SideFile::scanNumber(line, v[i]) == nullptr)
                return;
        }
    }
    double const a = v[0];
    double const d = v[1];
    double b = v[2];
    double const e = v[3];
    double const c = v[4];
    double const f = v[5];
    if ((d > 0.0 && b < 0.0) || (d < 0.0 && b > 0.0))
        b = -b;

    double const h = mImageHeight;
    double const resolutionX = std::sqrt(a * a + d * d);
    double const resolutionY = std::sqrt(b * b + e * e);
    // A pixel without width or height maps nothing.
    if (!(resolutionX > 0.0) || !(resolutionY > 0.0))
        return;
    double rotation = Vell::Vector2d(a, d).angleTo(Vell::Vector2d(1.0, 0.0));
    if (d < 0.0) {
        rotation = kTwoPi - rotation;
        if (rotation >= kTwoPi)
            rotation = 0.0;
    }
    placeIfFinite(c - 0.5 * a + (h - 0.5) * b, f - 0.5 * d + (h - 0.5) * e, resolutionX, resolutionY, rotation);
}

std::string FormatCodecWorldCorrelation::worldLines() const
{
    double const cosine = std::cos(mRotation);
    double const sine = std::sin(mRotation);
    double const sx = mScale.x * mResolution.x;
    double const sy = mScale.y * mResolution.y;
    double const h = mImageHeight;
    double const a = sx * cosine;
    double const d = sx * sine;
    double const b = sy * sine;
    double const e = -sy * cosine;
    double const c = mInsertionPoint.x + 0.5 * a - (h - 0.5) * b;
    double const f = mInsertionPoint.y + 0.5 * d - (h - 0.5) * e;
    SideFile::ClassicNumbers classic;
    char const* const format = "%37.14lf\n%37.14lf\n%37.14lf\n%37.14lf\n%37.14lf\n%37.14lf\n";
    // Six lines of 38 bytes, unless a value is too large for them.
    std::string text(6 * 38, '\0');
    int written = std::snprintf(&text[0], text.size() + 1, format, a, d, b, e, c, f);
    if (written > static_cast<int>(text.size())) {
        text.assign(static_cast<std::size_t>(written), '\0');
        written = std::snprintf(&text[0], text.size() + 1, format, a, d, b, e, c, f);
    }
    text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return text;
}

bool FormatCodecWorldCorrelation::sideFileContent(std::string& bytes, unsigned int& permissions)
{
    // A subclass may write its file its own way: its writeCorrelation is what writes it.
    if (typeid(*this) != typeid(FormatCodecWorldCorrelation))
        return false;
    bytes = worldLines();
    if (bytes.empty())
        throwWorldWriteFailure("Unknown Error");
    permissions = 0666;
    return true;
}

void FormatCodecWorldCorrelation::writeCorrelation()
{
    std::string const path = filePath();
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        if (!path.empty())
            SideFile::refuseCreationForWant(path, errno);
        throwWorldWriteFailure("File Create Error");
    }
    std::string const text = worldLines();
    bool const written = !text.empty() && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Most of the text reaches the file only when it is closed.
    bool const closed = std::fclose(file) == 0;
    if (!written)
        throwWorldWriteFailure("Unknown Error");
    if (!closed) {
        std::remove(path.c_str());
        throwWorldWriteFailure("Write file error");
    }
}
