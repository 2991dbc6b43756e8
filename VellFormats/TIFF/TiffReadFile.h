// A TIFF file or seekable stream opened for reading: its readable directories numbered as frames.
#ifndef VELLFORMATS_TIFF_TIFFREADFILE_H
#define VELLFORMATS_TIFF_TIFFREADFILE_H

#include "Vell/FileSpecifier.h"
#include "Vell/ReadImageFileInterface.h"

#include <vector>

struct tiff;
class CorrelationPropertySetIterator;
class TiffFormatCodec;

namespace Vell {
class DataStreamInterface;
class ImageFormatCodec;
} // namespace Vell

// The constructor walks the directories once, keeps the table of readable ones and closes its
// handle; every frame opens a handle of its own, so frames of one file are independent of each
// other but must not outlive the read file, which owns the side-file correlations they use.
// A file libtiff cannot open gives a read file without frames. Directories are walked until the
// first one libtiff cannot read, and at most kMaxFrames frames are numbered.
class TiffReadFile : public Vell::ReadImageFileInterface {
public:
    static constexpr int kMaxFrames = 65535;

    // Takes the correlation set (may be null).
    TiffReadFile(Vell::ImageFormatCodec const& codec, Vell::FileSpecifier const& file,
                 CorrelationPropertySetIterator* correlations);
    // The stream stays the caller's and must outlive the frames; a null or non-seekable stream
    // throws Vell::VELLException* "Non-seekable streaming interface used".
    TiffReadFile(Vell::ImageFormatCodec const& codec, Vell::DataStreamInterface* stream);
    // Another read file of the file `open` reads (not a stream), with the same frames and the
    // correlation set given (may be null), without walking the directories again.
    TiffReadFile(TiffReadFile const& open, CorrelationPropertySetIterator* correlations);
    ~TiffReadFile() override;

    TiffReadFile(TiffReadFile const&) = delete;
    TiffReadFile& operator=(TiffReadFile const&) = delete;

    // The TIFF codec that opened the file; null when another kind of codec was given.
    Vell::ImageFormatCodec const* formatCodec() const override;
    // Null for a stream.
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() const override;
    Vell::FileSpecifier getClosureSetMember(int index) const override;
    int numFrames() const override;
    // Null outside 0 .. numFrames() - 1, and when the frame's file or stream can no longer be
    // read at its directory.
    Vell::ReadImageFileFrameInterface* getFrame(int index) override;

    // The frames the handle's directory `directory` yields (0: not readable), making it the
    // current directory when it is not. `fatal` is raised for a directory that makes the whole
    // file unreadable. The handle stays on the directory.
    static int isReadableDirectory(tiff* tif, int directory, bool includeReduced, bool lzwAllowed, bool& fatal);
    // The directory and sample plane of a frame, and whether its directory yields several
    // frames; false for a frame number out of range.
    bool FrameToImagePlane(int frame, int& directory, int& plane, bool& multiPlane) const;

private:
    void scan(tiff* tif);
    bool lzwAllowed() const;

    TiffFormatCodec const* mCodec;
    std::vector<int> mDirectoryOfEntry;
    std::vector<int> mFramesOfEntry;
    int mNumFrames;
    Vell::FileSpecifier mFileName;
    Vell::DataStreamInterface* mStream;
    CorrelationPropertySetIterator* mCorrelations;
};

#endif
