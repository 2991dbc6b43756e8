// A writer's side files: each made into an output of its name with its frame, placed after the
// image.
#include "VellFormats/Output/WriterSideFiles.h"

#include "Vell/FileIdentity.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"
#include "VellFormats/Correlation/SideFileAccess.h"
#include "VellFormats/Output/WriterOutputParts.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <typeinfo>
#include <utility>

namespace WriterOutput {

struct SideFiles::Made {
    std::string name;
    // The side file made, or, for a kind that writes its file only itself, that correlation and
    // the path its name is taken at.
    std::unique_ptr<File> output;
    std::unique_ptr<Vell::FormatCodecExternalCorrelation> own;
    std::string path;
};

namespace {

// Whether the library makes the bytes of `side`'s file: only its own kinds, never a subclass.
bool madeInMemory(Vell::FormatCodecExternalCorrelation& side, std::string& bytes, unsigned int& permissions)
{
    auto* const ours = dynamic_cast<Vell::FormatCodecExternalCorrelationBase*>(&side);
    return ours != nullptr && ours->sideFileContent(bytes, permissions);
}

// A name that names no file: none, or a folder's.
bool unnamed(std::string const& name) { return name.empty() || name.back() == '/'; }

} // namespace

bool SideFiles::sameSideFile(Made const& earlier, Made const& later)
{
    // Kinds without a name are told apart by their kind, whatever stands for no name.
    if (unnamed(earlier.name) && unnamed(later.name) && earlier.own != nullptr && later.own != nullptr)
        return typeid(*earlier.own) == typeid(*later.own);
    return earlier.name == later.name;
}

SideFiles::SideFiles() = default;

SideFiles::~SideFiles() { discard(); }

void SideFiles::forImage(std::string const& name, File* output)
{
    mImageName = name;
    mImage = output;
    for (std::vector<Made> const* made : {&mKept, &mFrame}) {
        for (Made const& side : *made)
            refuseImageItself(side);
    }
}

void SideFiles::refuseImageItself(Made const& made) const
{
    if (mImage == nullptr)
        return;
    if (made.output != nullptr ? made.output->sameFile(*mImage) : mImage->writesFileAt(made.path))
        SideFile::raiseFailure("File Create Error", made.name, std::string(kImageItself));
}

void SideFiles::refuseUnnamed() const
{
    if (mImageName.empty())
        return;
    // As the side-file kinds make their names from the image's.
    SideFile::PathParts const parts(mImageName);
    char const* why = nullptr;
    if (!parts.fits || parts.join(nullptr, nullptr).empty())
        why = "the name is too long to give a side-file name";
    else if (parts.fname[0] == '\0')
        why = "a name without a base name gives no side-file name";
    else if (parts.ext[0] == '\0')
        why = "a name without an extension gives no side-file name";
    if (why != nullptr)
        SideFile::raiseFailure("File Create Error", mImageName, std::string(why));
}

void SideFiles::add(Vell::FormatCodecExternalCorrelation& side)
{
    Vell::FileSpecifier file;
    side.getFileSpecifier(file);
    Made made;
    made.name = Vell::singleByteText(file.string());
    bool const noName = unnamed(made.name);
    if (noName)
        refuseUnnamed();
    made.path = mImage != nullptr ? mImage->within(made.name) : made.name;
    // By the name alone, before any call on it: a name create() took, looked at as an old file's,
    // has its attributes listed, which drops an SMB share's connection (smbnetfs).
    if (!noName && mImage != nullptr && mImage->isNamed(made.path))
        SideFile::raiseFailure("File Create Error", made.name, std::string(kImageItself));
    std::string bytes;
    unsigned int permissions = 0666;
    bool const inMemory = madeInMemory(side, bytes, permissions);
    if (noName && inMemory) {
        // A name the host gave our own kind: its writer says so, touching nothing.
        side.writeCorrelation();
        return;
    }
    if (!inMemory) {
        refuseImageItself(made);
        made.own.reset(side.clone());
    } else {
        made.output.reset(new File());
        File& output = *made.output;
        bool opened = false;
        try {
            // Where the image's name was taken, by the same way.
            opened = mImage != nullptr
                         ? output.open(*mImage, made.name, static_cast<mode_t>(permissions), File::Spare::Borrowed)
                         : output.open(made.name, static_cast<mode_t>(permissions), File::Spare::Borrowed);
        } catch (Vell::FileIOException* e) {
            // Want of descriptors or memory: told as any side file's refusal.
            delete e;
        }
        if (!opened)
            SideFile::raiseFailure("File Create Error", made.name, output.reason());
        refuseImageItself(made);
        // Held by name until placed, unless it is written in place.
        if (output.write(bytes.data(), bytes.size()) < 0 || !output.reserveRoom() || !output.park())
            SideFile::raiseFailure("Write file error", made.name, output.error());
    }
    // keep() moves the frame's into room had now.
    mKept.reserve(mKept.size() + mFrame.size() + 1);
    auto const same = std::find_if(mFrame.begin(), mFrame.end(), [&](Made const& m) { return sameSideFile(m, made); });
    if (same != mFrame.end())
        *same = std::move(made);
    else
        mFrame.push_back(std::move(made));
}

void SideFiles::addFrom(Vell::FormatCodecPropertySetIterator& properties, int rows, int columns, int bits,
                        std::function<bool(Vell::FormatCodecExternalCorrelation const&)> const& own)
{
    for (properties.start(); !properties.endOfList(); properties.step()) {
        auto* const side = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(properties.openProperty());
        if (side != nullptr && side->isValid() && (!own || own(*side))) {
            side->setImageDimensions(rows, columns);
            side->setImageBitsPerPixel(bits);
            add(*side);
        }
        properties.closeProperty();
    }
    properties.start();
}

void SideFiles::keep()
{
    for (Made& made : mFrame) {
        auto const same = std::find_if(mKept.begin(), mKept.end(), [&](Made const& m) { return sameSideFile(m, made); });
        if (same != mKept.end())
            *same = std::move(made);
        else
            mKept.push_back(std::move(made));
    }
    mFrame.clear();
}

void SideFiles::drop() { mFrame.clear(); }

bool SideFiles::commit()
{
    drop();
    mFailures.clear();
    bool placed = true;
    for (Made& made : mKept) {
        if (made.output != nullptr) {
            if (!made.output->commit()) {
                placed = false;
                tell([&] { return SideFile::failureText("Write file error", made.name, made.output->reason()); });
            }
            continue;
        }
        try {
            made.own->writeCorrelation();
        } catch (Vell::VELLException* e) {
            placed = false;
            tell([&] { return Vell::singleByteText(e->getMessage()); });
            delete e;
        } catch (std::bad_alloc const&) {
            placed = false;
            tell([&] { return SideFile::failureText("Write file error", made.name, ENOMEM); });
        } catch (std::exception const& e) {
            placed = false;
            tell([&] { return SideFile::failureText("Write file error", made.name, std::string(e.what())); });
        } catch (...) {
            // A host's own kind may raise what this library does not know.
            placed = false;
            tell([&] {
                return SideFile::failureText("Write file error", made.name,
                                             std::string("its writer raised an exception of a kind unknown here"));
            });
        }
    }
    mKept.clear();
    return placed;
}

bool SideFiles::placeable()
{
    mFailures.clear();
    bool ready = true;
    for (Made& made : mKept) {
        if (made.output != nullptr && !made.output->placeable()) {
            ready = false;
            tell([&] { return SideFile::failureText("Write file error", made.name, made.output->reason()); });
        }
    }
    return ready;
}

bool SideFiles::placeImage(File& image)
{
    mFailures.clear();
    // The look reads the waiting files back through a descriptor the image lends it: asked only
    // where there is one.
    bool const waiting =
        std::any_of(mKept.begin(), mKept.end(), [](Made const& made) { return made.output != nullptr; });
    return waiting ? image.commit([this] { return placeable(); }) : image.commit();
}

void SideFiles::raiseIfRefused() const
{
    if (!mFailures.empty())
        raiseFirstFailure();
}

void SideFiles::placeWithImage()
{
    keep();
    if (!commit())
        raiseFirstFailure();
}

void SideFiles::raiseFirstFailure() const
{
    std::string const text = mFailures.empty() ? std::string("Write file error") : mFailures.front();
    throw new Vell::FileIOException(Vell::AsciiStringBuffer(text.c_str()), Vell::FileIOException::kWriteError);
}

void SideFiles::discard()
{
    if (mFrame.empty() && mKept.empty())
        return;
    bool const lent = mImage != nullptr && mImage->lendSpare();
    for (std::vector<Made>* made : {&mFrame, &mKept}) {
        for (Made& side : *made) {
            // One wait for rclone's uploads, the image's, for the whole refusal.
            if (side.output != nullptr && mImage != nullptr)
                side.output->discardWith(*mImage);
        }
        made->clear();
    }
    if (lent)
        mImage->takeSpareBack();
}

template <class Text>
void SideFiles::tell(Text const& text)
{
    // Told as well as memory allows; commit() answers false all the same.
    try {
        mFailures.push_back(text());
    } catch (...) {
    }
}

} // namespace WriterOutput
