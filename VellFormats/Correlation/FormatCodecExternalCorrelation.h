// The side-file correlation family: a correlation that knows the file it lives in beside an image.
#ifndef VELLFORMATS_CORRELATION_FORMATCODECEXTERNALCORRELATION_H
#define VELLFORMATS_CORRELATION_FORMATCODECEXTERNALCORRELATION_H

#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecCorrelation.h"
#include "Vell/Orientation.h"
#include "Vell/StringBuffer.h"

#include <string>

namespace Vell {

class FindFileInterface;
class ImageFormatCodec;

// What codecs do with a side file: name it, read it, write it.
class FormatCodecExternalCorrelationInterface {
public:
    virtual ~FormatCodecExternalCorrelationInterface();

    virtual FormatCodecExternalCorrelationInterface* clone() const = 0;
    virtual void getFileSpecifier(FileSpecifier& file) const = 0;
    virtual void getFilePath(FileSpecifier& path) const = 0;
    virtual void getFileName(StringBuffer& name) const = 0;
    virtual void getFileExtension(StringBuffer& extension) const = 0;
    virtual void setWriteFileName(StringBuffer const& name) = 0;
    virtual void setWritePath(FileSpecifier const& path) = 0;
    virtual void readCorrelation() = 0;
    virtual void writeCorrelation() = 0;
    virtual void setOrientation(Orientation orientation) = 0;
    virtual void setImageDimensions(int rows, int columns) = 0;
    virtual void setImageBitsPerPixel(int bits) = 0;

protected:
    FormatCodecExternalCorrelationInterface() = default;
    FormatCodecExternalCorrelationInterface(FormatCodecExternalCorrelationInterface const&) = default;
    FormatCodecExternalCorrelationInterface& operator=(FormatCodecExternalCorrelationInterface const&) = default;
};

// A correlation property with a side file. Codecs find these among a set's properties with
// dynamic_cast and skip every other property.
class FormatCodecExternalCorrelation : public FormatCodecCorrelation, public FormatCodecExternalCorrelationInterface {
public:
    ~FormatCodecExternalCorrelation() override;

    FormatCodecExternalCorrelation* clone() const override = 0;

protected:
    FormatCodecExternalCorrelation() = default;
    FormatCodecExternalCorrelation(FormatCodecExternalCorrelation const&) = default;
};

// The common side-file state. The valid flag carries the protocol: in a reader it first tells
// whether the side file was found and is readable, then, after readCorrelation, whether it was
// understood; in a writer it turns on when a value is set, and only valid members are written. A
// side file the system refuses to open for want of descriptors or memory is no missing file:
// readCorrelation raises (SideFile::openForReading) and leaves the flag set, so that a later
// reading opens the file again.
class FormatCodecExternalCorrelationBase : public FormatCodecExternalCorrelation {
public:
    // Invalid, naming no file, without name or description.
    FormatCodecExternalCorrelationBase();
    FormatCodecExternalCorrelationBase(FormatCodecExternalCorrelationBase const& other);
    ~FormatCodecExternalCorrelationBase() override;

    FormatCodecExternalCorrelationBase* clone() const override;

    // Setters of the world and resource correlations also make the correlation valid.
    void setInsertionPoint(Point3d const& point) override;
    void setScale(Vector2d const& scale) override;
    void setRotation(double const& rotation) override;
    void setResolution(Vector2d const& resolution) override;
    void setResolutionUnits(Units units) override;

    void getFileSpecifier(FileSpecifier& file) const override;
    void getFilePath(FileSpecifier& path) const override;
    void getFileName(StringBuffer& name) const override;
    void getFileExtension(StringBuffer& extension) const override;
    // Move the file to write: a new base name (its directory and extension dropped) or directory.
    void setWriteFileName(StringBuffer const& name) override;
    void setWritePath(FileSpecifier const& path) override;
    void readCorrelation() override;
    void writeCorrelation() override;
    void setOrientation(Orientation orientation) override;
    void setImageDimensions(int rows, int columns) override;
    void setImageBitsPerPixel(int bits) override;

    // What writeCorrelation writes, for a writer that puts the side file in its place itself: the
    // file's bytes and the permissions a new one is made with (less the umask). Raises what
    // writeCorrelation raises for values it cannot write; false (the base's answer) for a kind
    // whose file only its writeCorrelation makes, a subclass of the world or resource kind
    // included, whose writeCorrelation may differ.
    virtual bool sideFileContent(std::string& bytes, unsigned int& permissions);

    // File specifier := path + name + extension, when name and extension are known.
    virtual void regenerateFileSpecFromPathAndName();
    // Path, name and extension := the parts of the file specifier, when it names a file.
    virtual void regeneratePathAndNameFromFileSpec();

protected:
    // A member of a kind: its name and description are the texts of the resource identifiers,
    // and `settersValidate` makes the five value setters turn it valid. Codec and finder are
    // those of a reader, null for a writer.
    FormatCodecExternalCorrelationBase(unsigned int nameId, unsigned int descriptionId, bool settersValidate,
                                       ImageFormatCodec const* codec, FindFileInterface* finder);

    // Looks for the side file of `extension` beside the image (or asks the finder) and sets
    // valid when it is readable.
    void findCompanionFile(FileSpecifier const& image, char const* extension);
    // The file specifier as a narrow path; empty when it names no file.
    std::string filePath() const;
    // Stores a placement read from a file, with scale 1 and no units, and
    // makes the correlation valid when every value is finite.
    void placeIfFinite(double x, double y, double resolutionX, double resolutionY, double rotation);

    ImageFormatCodec const* mCodec;
    FindFileInterface* mFinder;
    FileSpecifier mFileSpecifier;
    FileSpecifier mFilePath;
    StringBuffer mFileName;
    StringBuffer mFileExtension;
    Orientation mOrientation;
    int mImageHeight;
    int mImageWidth;
    int mBitsPerPixel;
    bool mSettersValidate;
};

} // namespace Vell

#endif
