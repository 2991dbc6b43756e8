#ifndef VELL_FILEREADDESCRIPTORIMP_H
#define VELL_FILEREADDESCRIPTORIMP_H

// The body of a file read descriptor: the codec's read file and selected frame, opened on demand.

#include "Vell/DataModel.h"
#include "Vell/FileIdentity.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/HeapOperators.h"

#include <memory>
#include <string>

namespace Vell {

class Offset;
class ReadImageFileFrameInterface;
class ReadImageFileInterface;

// Holds the specifier (none for a stream), the codec (not owned), the read file and frame (owned,
// none while closed) and the frame's data model (kept while closed). Every operation that needs
// the frame opens first; an opening that yields no read file or no frame throws
// FileDescriptorException* and leaves the body closed.
//
// A descriptor is one file: the one its first opening found. It keeps that file's descriptors
// (Vell::KeptFile: its readers' and its copies' own, and one more only while an opening runs), and
// every later opening of the name for it or for a copy of it (a frame, a clone, a copy's read file,
// the codec look-up of an image made from it) reads that file again through one of them still
// open, never what the name names by then. An opening by the name (none of them is open any more,
// or the system cannot reopen one) must find that file, by its identity; otherwise the body is
// closed and FormatCodecException* type 8 (kCorruptImageFile) says that the file has changed since
// it was opened. An opening that fails because the system refused the name (want of descriptors or
// memory, a mode that no longer lets the caller read the file, the file removed where the name is
// opened) raises FileDescriptorException* type 4 (kInvalidFile) naming the file and the system's
// reason, whatever the codec made of it. A frame of negative size, which a reader gives for a file
// it could not open, is no frame.
class FileReadDescriptorImp : public FileReadDescriptorRep, public HeapOperators {
public:
    FileReadDescriptorImp();
    ~FileReadDescriptorImp() override;

    FileReadDescriptorImp(FileReadDescriptorImp const&) = delete;
    FileReadDescriptorImp& operator=(FileReadDescriptorImp const&) = delete;

    void construct(FileSpecifier const& file, FindFileInterface* finder) override;
    void construct(FileSpecifier const& file, ImageFormatCodec const* codec, FindFileInterface* finder) override;
    void construct(DataStreamInterface* stream, ImageFormatCodec const* codec) override;
    void construct(FileReadDescriptorRep* other) override;
    void open() const override;
    void close() const override;
    void getFileSpecifier(FileSpecifier& file) const override;
    void getDataSize(Size& size) const override;
    Orientation dataOrientation() const override;
    void getOrientedSize(Size& size) const override;
    DataModel const* dataModel() const override { return mDataModel; }
    ImageFormatCodec const* formatCodec() const override { return mCodec; }
    int numFrames() const override;
    int selectedFrame() const override { return mSelectedFrame; }
    bool setFrame(int index) override;
    int loadMethod() const override;
    FormatCodecPropertySetIterator* newPropertySetIterator() const override;
    FormatCodecPropertyInterface* getProperty(FormatCodecPropertyInterface::PropertyIdentifier id) const override;
    FormatCodecPropertyInterface* getProperty(StringBuffer name) const override;
    RowProviderInterface* read() override;
    // Not finite or not above 0 throws; the target is the data size times the factor, rounded to
    // nearest (ties to even) and kept within 1 and the int range. Rows of another size are scaled
    // (type 0) or resampled on the fast path; a frame stored in another orientation is turned
    // upright after that. Null when no stage reads the frame's rows at that size.
    RowProviderInterface* scaledRead(double const& scale, Resample::FilterTypes filter) override;
    // These two re-open a closed descriptor like the frame's operations do.
    int numClosureSetFiles() const override;
    StringBuffer getClosureSetFilename(int index) const override;

    bool isSupportedAccessMethod(FileReadDescriptor::MethodType method) const;
    // The frame's native square tile size code (0 to 4) for a wanted one; false when the frame
    // hands out no tiles, or none of a size the library uses.
    bool getTileSize(DataModel::TileSize wanted, DataModel::TileSize& native) const;
    // The frame's nearest resolutions; false for a frame that cannot sub-sample.
    bool getAvailableResolution(Size const& full, Size const& wanted, Size& below, Size& above) const;
    // A window of the frame, (row, column) clamped by the frame. Both throw
    // FileDescriptorException* (type 3) for a frame that cannot read windows (or reduce them).
    RowProviderInterface* read(Size const& size, Offset const& origin);
    RowProviderInterface* read(Size const& size, Offset const& origin, Size const& scaledSize);
    ReadImageFileFrameInterface* fileFrameInterface() const;
    bool isStream() const { return mStream; }
    // The held specifier itself (null for a stream), for callers that must not copy it.
    FileSpecifier const* fileSpecifier() const { return mFile; }
    // FileReadDescriptor::findImageFileCodec for the descriptor's file, looked at again as its
    // openings are (through a descriptor of it still open), not whatever its name holds by now;
    // another file found under the name raises type 8, as an opening does, and a refusal of the
    // name raises as an opening's does, whatever its reason.
    int findImageFileCodec(ImageFormatCodec const*& codec) const;
    OpenedFile openedFile() const override { return mOpened; }

    // The codec look-up of FileReadDescriptor::findImageFileCodec. When it finds no codec because
    // the system refused the file, it raises refuseOpening's exception: for every reason with
    // `everyRefusal`, else only for want of descriptors or memory (a file that is not there, or
    // that the caller may not read, is then one no codec decodes).
    static int findCodec(FileSpecifier const& file, ImageFormatCodec const*& codec, bool everyRefusal);
    // What an opening raises when the system refused `name` (`error`, an errno):
    // FileDescriptorException* type 4, naming `where`, the file and the reason.
    [[noreturn]] static void refuseOpening(char const* where, std::string const& name, int error);

private:
    // The specifier the codec opens: the held one, or the file a one-component reference names
    // (`frame` gets its frame). False when the reference names none.
    bool resolve(bool resolveWhole, FileSpecifier& resolved, int& frame) const;
    // Holds a copy of `file`, and the path the codec opens for it (mOpeningName).
    void setFile(FileSpecifier const& file);
    // The read file of the held specifier through `finder` (may be null); none when the codec opens
    // nothing. `frame` gets the frame a one-component file reference names.
    ReadImageFileInterface* openReadFile(FindFileInterface* finder, bool resolveWhole, int& frame) const;
    // The frame, opening first; never null.
    ReadImageFileFrameInterface& frame() const;
    // A witness of the openings of the descriptor's name that reads the kept file, if any.
    OpeningWitness witness() const;
    // Whether what an opening found is the descriptor's file (or all there is to compare).
    bool isItsFile(OpenedFile const& found) const;
    // Takes the file a witness heard as the descriptor's; another closes the body and raises.
    void adopt(OpeningWitness const& witness) const;
    // FormatCodecException* type 8: the name holds another file than the descriptor's.
    [[noreturn]] void refuseChanged() const;
    // Runs an opening under `heard`; what fails in it after the system refused the name raises
    // refuseOpening's exception instead.
    template <typename Opening>
    void telling(OpeningWitness const& heard, char const* where, Opening const& opening) const;
    void release() const;

    FileSpecifier* mFile;
    ImageFormatCodec const* mCodec;
    mutable ReadImageFileInterface* mReadFile;
    mutable ReadImageFileFrameInterface* mFrame;
    DataModel* mDataModel;
    int mSelectedFrame;
    bool mStream;
    mutable OpenedFile mOpened;
    // The descriptors open on its file, when an opening told it; kept while closed too, so that
    // a re-opening reads the file through a copy's while one is open.
    mutable std::shared_ptr<KeptFile const> mKept;
    std::string mOpeningName; // the path its codec opens, for the witness; empty when none
};

} // namespace Vell

#endif
