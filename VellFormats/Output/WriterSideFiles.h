// A writer's side files (world, .res): made with their frame, put in place with the image and only
// then.
#ifndef VELLFORMATS_WRITERSIDEFILES_H
#define VELLFORMATS_WRITERSIDEFILES_H

#include "VellFormats/Output/WriterOutput.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vell {
class FormatCodecExternalCorrelation;
class FormatCodecPropertySetIterator;
} // namespace Vell

namespace WriterOutput {

// The side files of one write. Each is made as its frame is written, so that a refusal is told
// while the writer can still answer: its bytes are made in memory and written into an output of
// its own name (File, so an existing side file is replaced only by a file that carries all it had,
// else written in place, its links followed; a new one takes the permissions its correlation gives
// it, 0600 for a .res). Once the image has taken its name, commit() puts them in place; otherwise
// they are dropped and the old side files stay byte for byte, and no new one is left beside a name.
// Only the library's own kinds are made so: any other, a host's subclass of one included, named or
// not, is written by its own writeCorrelation at commit.
//
// The image takes its name through placeImage(), which looks at every kept side file just before
// (File::placeable): one that can no longer be put in place (another file under its hidden name or
// other bytes in it, none, one made immutable or append-only, an old side file it is to replace
// that the writer may no longer write, or a name that has come to hold anything but a regular file
// it may replace, or for one written in place anything but the file it opened) keeps the image from
// its name too, so that every name the write takes is settled before its image and a write refused
// so leaves every old file as it was.
//
// A side file is never the image's own file: one whose name is the image's, or whose links or
// inode lead to the image's file, is refused as it is made, before the image is written. A
// relative name is taken where the image's was.
//
// Descriptors: a side file takes one while it is made and holds none until its commit (parked
// by its hidden name, File::park), but for one while placeImage() reads it back, one the image's
// output lends it (its spare), with which it also carries what an old side file has: its commit,
// once the image has taken its name, opens nothing (but to flush the directory, where it can)
// unless what it replaces changed since; one written in place holds two from add() on. Discarded,
// a side file that cannot be opened for want of a descriptor is known by its size and removed by
// its name, and its uploads are waited for within the image's one wait. The image's output
// outlives the side files that name it (forImage()). Memory: a parked side file keeps its bytes.
// One thread at a time; add(), addFrom(), forImage() and placeWithImage() throw, as they say.
class SideFiles {
public:
    SideFiles();
    ~SideFiles();
    SideFiles(SideFiles const&) = delete;
    SideFiles& operator=(SideFiles const&) = delete;

    // The image the side files go with: its name as given (empty for a stream), which a refusal
    // names where it gives a side file no name, and its output once open (null before), whose
    // file no side file may be, and whose spare descriptor discard() borrows. A side file made
    // already is checked now: raises as add() does.
    void forImage(std::string const& name, File* output);

    // Makes the side file of a valid external correlation (its image's size and bits set) for the
    // frame being written; one of a name the frame made already is replaced. Raises
    // FileIOException type 5 naming the file and the reason: "File Create Error: "<path>":
    // <reason>" when its output cannot be made or it is the image itself, "Write file error:
    // "<path>": <reason>" when it cannot be written or given room, and "File Create Error:
    // "<image>": <reason>" when the image's name gives it no name; otherwise what the correlation
    // raises for values it cannot write (as for a name the host made that names no file).
    void add(Vell::FormatCodecExternalCorrelation& side);
    // add() for each valid external correlation of a frame's properties that `own` takes (every
    // one, for none), told the image's rows, columns and bits a pixel first.
    void addFrom(Vell::FormatCodecPropertySetIterator& properties, int rows, int columns, int bits,
                 std::function<bool(Vell::FormatCodecExternalCorrelation const&)> const& own = nullptr);
    // The frame's side files go with the image, each replacing one of its name (a host's kind
    // without a name: of its kind) that an earlier frame made. Allocates nothing.
    void keep();
    // Drops the frame's side files: the frame is not part of the image.
    void drop();
    // Puts `image` in place (File::commit), asking just before it takes its name whether every
    // kept side file can still be put in place: when one cannot, neither is the image (it is
    // discarded, its error() unchanged) and failures() says which and why. False when the image
    // was not placed.
    bool placeImage(File& image);
    // Raises FileIOException type 5 with the first failure's text when placeImage() was refused
    // for a side file; nothing otherwise.
    void raiseIfRefused() const;
    // Puts the kept side files in place, the image being in place; drops the frame's not kept.
    // False when one could not be put in place: failures() says which and why.
    bool commit();
    // For a writer of one frame, its image in place: keep() and commit(), raising FileIOException
    // type 5 with the first failure's text when a side file could not be put in place.
    void placeWithImage();
    // Drops them all: the image did not take its name. Removing a waiting file may take a
    // descriptor (FUSE): the image's output lends its spare meanwhile, so that none beyond the
    // write's own is needed.
    void discard();

    // "Write file error: "<path>": <reason>" for each side file the last placeImage() or commit()
    // found it could not put in place.
    std::vector<std::string> const& failures() const { return mFailures; }

private:
    struct Made;

    // Whether `later` takes the place of `earlier`: one name, or, for a host's kinds without one
    // (none, or a folder's), one kind.
    static bool sameSideFile(Made const& earlier, Made const& later);
    // Raises where `made` is the image's own file.
    void refuseImageItself(Made const& made) const;
    // Raises where the image's name is what gives a side file no name.
    void refuseUnnamed() const;
    // Whether every kept side file can still be put in place (File::placeable); failures() says
    // which cannot and why.
    bool placeable();
    // Keeps the text of a failure.
    template <class Text>
    void tell(Text const& text);
    [[noreturn]] void raiseFirstFailure() const;

    std::string mImageName;
    File* mImage = nullptr;
    std::vector<Made> mKept;
    std::vector<Made> mFrame;
    std::vector<std::string> mFailures;
};

} // namespace WriterOutput

#endif
