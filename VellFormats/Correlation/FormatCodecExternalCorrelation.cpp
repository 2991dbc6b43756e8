// The side-file correlation family: naming, finding and the valid-flag protocol.
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"

#include "Vell/FileIdentity.h"
#include "Vell/FindFileInterface.h"
#include "VellFormats/Correlation/CorrelationUtils.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/VellResourceFinder.h"

#include <cmath>

namespace Vell {

// Keeps the state shared by side-file correlations: the file's specifier, its path, name and
// extension, and a valid flag. findCompanionFile obtains the specifier from the finder or the
// image path and derives the parts from it; the write setters work the other way and rebuild the
// specifier from the parts. Value setters may turn the flag on, while placeIfFinite sets it
// according to the numbers it receives. Reading and writing do nothing at this level and are left
// to overrides.
FormatCodecExternalCorrelationInterface::~FormatCodecExternalCorrelationInterface() = default;

FormatCodecExternalCorrelation::~FormatCodecExternalCorrelation() = default;

FormatCodecExternalCorrelationBase::FormatCodecExternalCorrelationBase()
    : mCodec(nullptr), mFinder(nullptr), mFileSpecifier(), mFilePath(), mFileName(), mFileExtension(),
      mOrientation(kRowsDownLeftToRight), mImageHeight(0), mImageWidth(0), mBitsPerPixel(0), mSettersValidate(false)
{
    // The flag is inherited, so it cannot stand in the initialiser list above.
    mValid = false;
}

FormatCodecExternalCorrelationBase::FormatCodecExternalCorrelationBase(unsigned int nameId, unsigned int descriptionId,
                                                                       bool settersValidate,
                                                                       ImageFormatCodec const* codec,
                                                                       FindFileInterface* finder)
    : FormatCodecExternalCorrelationBase()
{
    // The delegated constructor has finished by now, so these assignments replace the defaults it
    // set.
    VellResourceFinder::formatLoadString(nameId, FormatCodecPropertyInterface::mName);
    VellResourceFinder::formatLoadString(descriptionId, mDescription);
    mSettersValidate = settersValidate;
    mCodec = codec;
    mFinder = finder;
}

// Copies share the codec and finder pointers. The class does not delete either, so both must
// outlive every copy that uses them.
FormatCodecExternalCorrelationBase::FormatCodecExternalCorrelationBase(FormatCodecExternalCorrelationBase const& other) =
    default;

FormatCodecExternalCorrelationBase::~FormatCodecExternalCorrelationBase() = default;

// The caller owns the new object. A derived kind has to override this, or its clone would be a
// plain base object.
FormatCodecExternalCorrelationBase* FormatCodecExternalCorrelationBase::clone() const
{
    return new FormatCodecExternalCorrelationBase(*this);
}

void FormatCodecExternalCorrelationBase::setInsertionPoint(Point3d const& point)
{
    FormatCodecCorrelation::setInsertionPoint(point);
    // A setter can turn the flag on but not off; without mSettersValidate the flag keeps its
    // value.
    mValid = mValid || mSettersValidate;
}

void FormatCodecExternalCorrelationBase::setScale(Vector2d const& scale)
{
    FormatCodecCorrelation::setScale(scale);
    mValid = mValid || mSettersValidate;
}

void FormatCodecExternalCorrelationBase::setRotation(double const& rotation)
{
    FormatCodecCorrelation::setRotation(rotation);
    mValid = mValid || mSettersValidate;
}

void FormatCodecExternalCorrelationBase::setResolution(Vector2d const& resolution)
{
    FormatCodecCorrelation::setResolution(resolution);
    mValid = mValid || mSettersValidate;
}

void FormatCodecExternalCorrelationBase::setResolutionUnits(Units units)
{
    FormatCodecCorrelation::setResolutionUnits(units);
    mValid = mValid || mSettersValidate;
}

void FormatCodecExternalCorrelationBase::getFileSpecifier(FileSpecifier& file) const { file = mFileSpecifier; }

void FormatCodecExternalCorrelationBase::getFilePath(FileSpecifier& path) const { path = mFilePath; }

void FormatCodecExternalCorrelationBase::getFileName(StringBuffer& name) const { name = mFileName; }

void FormatCodecExternalCorrelationBase::getFileExtension(StringBuffer& extension) const { extension = mFileExtension; }

void FormatCodecExternalCorrelationBase::setWriteFileName(StringBuffer const& name)
{
    // The name is stored as given and then reduced: "/tmp/map.tif" ends up as "map" once an
    // extension is known.
    mFileName = name;
    regenerateFileSpecFromPathAndName();
}

void FormatCodecExternalCorrelationBase::setWritePath(FileSpecifier const& path)
{
    mFilePath = path;
    regenerateFileSpecFromPathAndName();
}

void FormatCodecExternalCorrelationBase::readCorrelation() {}

void FormatCodecExternalCorrelationBase::writeCorrelation() {}

bool FormatCodecExternalCorrelationBase::sideFileContent(std::string&, unsigned int&) { return false; }

void FormatCodecExternalCorrelationBase::setOrientation(Orientation orientation) { mOrientation = orientation; }

void FormatCodecExternalCorrelationBase::setImageDimensions(int rows, int columns)
{
    mImageHeight = rows;
    mImageWidth = columns;
}

void FormatCodecExternalCorrelationBase::setImageBitsPerPixel(int bits) { mBitsPerPixel = bits; }

void FormatCodecExternalCorrelationBase::regenerateFileSpecFromPathAndName()
{
    std::string const name = Vell::singleByteText(mFileName);
    std::string const extension = Vell::singleByteText(mFileExtension);
    // With either part missing the specifier stays unchanged, but the stored path and name remain
    // for a later call that has both.
    if (name.empty() || extension.empty())
        return;
    SideFile::PathParts const named(name);
    if (named.fname[0] == '\0')
        return;
    // Storing the bare name makes a second regeneration give the same result.
    mFileName = SideFile::buffer(named.fname);

    std::string directory = Vell::singleByteText(mFilePath.string());
    if (directory.empty()) {
        // Without a directory the specifier is built from name and extension alone, and mFilePath
        // stays empty.
        mFileSpecifier = SideFile::pathSpecifier(SideFile::PathParts("").join(named.fname, extension.c_str()));
        return;
    }
    // The path names the directory itself, with or without its closing "/".
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    // The closing slash makes the split take the whole text as directory. Without it the last
    // component of "/data/maps" would be taken for a file name.
    SideFile::PathParts const place(directory + "/");
    mFileSpecifier = SideFile::pathSpecifier(place.join(named.fname, extension.c_str()));
    mFilePath = SideFile::pathSpecifier(place.join(nullptr, nullptr));
}

void FormatCodecExternalCorrelationBase::regeneratePathAndNameFromFileSpec()
{
    std::string const file = Vell::singleByteText(mFileSpecifier.string());
    // A specifier without a path leaves the stored parts as they were.
    if (file.empty())
        return;
    SideFile::PathParts const parts(file);
    mFileExtension = SideFile::buffer(parts.ext);
    mFileName = SideFile::buffer(parts.fname);
    // Joining without name and extension leaves only the directory.
    mFilePath = SideFile::pathSpecifier(parts.join(nullptr, nullptr));
}

void FormatCodecExternalCorrelationBase::findCompanionFile(FileSpecifier const& image, char const* extension)
{
    // Resetting first makes each early return below leave the correlation invalid, rather than
    // still showing the result of an earlier search.
    mFileSpecifier = SideFile::pathSpecifier("");
    mFileExtension = SideFile::buffer(extension);
    mValid = false;
    if (mFinder != nullptr) {
        FileSpecifier found;
        // With a finder present its answer is final: when it finds nothing, the image's own
        // directory is not tried.
        if (!mFinder->findCompanionFile(mCodec, image, SideFile::buffer(extension), found))
            return;
        mFileSpecifier = found;
    } else {
        // Only a specifier of path type supplies a directory and base name to build on.
        if (image.type() != FileSpecifier::kPath)
            return;
        SideFile::PathParts const parts(Vell::singleByteText(image.string()));
        if (parts.fname[0] == '\0')
            return;
        // Only the extension changes: "/maps/a.tif" with ".xyz" gives "/maps/a.xyz".
        mFileSpecifier = SideFile::pathSpecifier(parts.join(parts.fname, extension));
    }
    // Also replaces the requested extension with that of the file actually named, which matters
    // when the finder answers with a different spelling.
    regeneratePathAndNameFromFileSpec();
    mValid = SideFile::mayBeSideFile(filePath());
}

std::string FormatCodecExternalCorrelationBase::filePath() const { return Vell::singleByteText(mFileSpecifier.string()); }

void FormatCodecExternalCorrelationBase::placeIfFinite(double x, double y, double resolutionX, double resolutionY,
                                                       double rotation)
{
    // One NaN or infinity among the five values is enough to make the correlation invalid.
    mValid = std::isfinite(x) && std::isfinite(y) && std::isfinite(resolutionX) && std::isfinite(resolutionY) &&
             std::isfinite(rotation);
    // Returning here keeps the previous placement whole instead of mixing old and new values.
    if (!mValid)
        return;
    // The members are assigned directly, so no overridden setter runs. Only x and y of the
    // insertion point change.
    mInsertionPoint.x = x;
    mInsertionPoint.y = y;
    mScale = Vector2d(1.0, 1.0);
    mResolution = Vector2d(resolutionX, resolutionY);
    mRotation = rotation;
    mResolutionUnits = kNoUnits;
}

} // namespace Vell
