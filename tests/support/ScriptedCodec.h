#ifndef VELL_TESTS_SCRIPTEDCODEC_H
#define VELL_TESTS_SCRIPTEDCODEC_H

#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/Locks.h"
#include "Vell/Orientation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vell {
class DataBuffer;
class MutexLock;
class MutexLockSlot;
class RowProviderInterface;
class Size;
} // namespace Vell

namespace VellTest {

// What the scripted codec's objects saw: the calls of the row protocol in order, and every
// breach of the contract by whoever drove them.
struct CodecJournal {
    std::vector<std::string> events;
    std::vector<std::string> violations;
    // Buffers handed to getRow, and the bytes each held.
    std::vector<Vell::DataBuffer const*> rowBuffers;
    std::vector<int> rowBufferBytes;
    int liveReadFiles = 0;
    int liveFrames = 0;
    int liveIterators = 0;

    void note(std::string event) { events.push_back(std::move(event)); }
    void violate(std::string what) { violations.push_back(std::move(what)); }
    int count(std::string const& event) const;
    void clear();
};

// One frame of a scripted file: its description and its pixels in memory.
struct ScriptedFrame {
    int rows = 0;
    int columns = 0;
    Vell::DataModelAttributes::DataModelType model = Vell::DataModelAttributes::kPlainDataModel;
    Vell::DataModelAttributes::BitsPerPixel bpp = Vell::DataModelAttributes::kBits8;
    int bitsUsed = 8;
    Vell::DataModelAttributes::DataType dataType = Vell::DataModelAttributes::kDataTypeUnsigned;
    Vell::DataModelAttributes::BitFields bitFields = Vell::DataModelAttributes::kNoBitFields;
    Vell::Orientation orientation = Vell::kRowsDownLeftToRight;
    // Byte triplets, three a palette entry.
    std::vector<unsigned char> palette;
    bool subRegion = false;
    bool subSampling = false;
    // Square stored tiles of this edge are handed out when above 0.
    int tileEdge = 0;
    // Bytes the iterator reports beyond a packed row (and writes, when the buffer holds them).
    int extraRowBytes = 0;
    // incrementRowPointer answers false once this many rows were passed (never when negative).
    int stopAfterRows = -1;
    // getRow throws FormatCodecException* for this row of an iterator (never when negative).
    int failAtRow = -1;
    // getTileData answers false for this tile slot (row x tile columns + column; never when negative).
    int unreadableTile = -1;
    // When set, rows are read under the lock in this slot, made on first use as the process-wide
    // codec lock is.
    Vell::MutexLockSlot* readLock = nullptr;
    // rows x stride() bytes, rows padded as DataModel::bytesPerRow.
    std::vector<unsigned char> raster;

    int stride() const { return Vell::DataModel::bytesPerRow(columns, bpp); }
    int pixelBits() const { return Vell::DataModel::bitsPerPixel(bpp); }
    // Fills the raster with bytes that differ from row to row and pixel to pixel.
    ScriptedFrame& fillPattern(unsigned seed);
};

using PixelRows = std::vector<std::vector<unsigned char>>;

// A frame of the given description whose raster holds a pattern made from `seed`.
ScriptedFrame frameOf(int rows, int columns, Vell::DataModelAttributes::DataModelType model,
                      Vell::DataModelAttributes::BitsPerPixel bpp, int bitsUsed, unsigned seed);
// Pixel x of a packed row, as bytes (one byte holding the bit for 1-bit rows).
std::vector<unsigned char> pixelOf(unsigned char const* row, int x, int bits);
// The pixels of a window of the frame, sampled to `size` as the codec samples (the nearest pixel
// below).
PixelRows expectedWindow(ScriptedFrame const& frame, int top, int left, int rows, int columns, Vell::Size size);
// Every row a provider delivers, as its pixels.
PixelRows pullPixels(Vell::RowProviderInterface& provider, Vell::DataBuffer& buffer, int bits);

// A format codec that plays frames from memory. Its files are real files whose first bytes are
// its magic (decodable) or its "unreadable" magic (this format, not decodable); their pixels
// come from the script. Streams are read the same way.
class ScriptedCodec : public Vell::ImageFormatCodec, public Vell::ImageFormatCodecStreamingInterface {
public:
    ScriptedCodec(std::string magic, std::vector<ScriptedFrame> frames);
    ~ScriptedCodec() override;

    unsigned int apiMajor = 6;
    DecodabilityType decodabilityType = kByContent;
    std::string magic;
    std::string unreadableMagic;
    std::vector<ScriptedFrame> frames;
    mutable CodecJournal journal;
    // Files opened to look at their first bytes.
    mutable int fileProbes = 0;
    // Read files opened, and of those the ones opened with a file finder.
    mutable int opens = 0;
    mutable int opensWithFinder = 0;
    // Frames written through the codec's writer: their rows, packed as the iterator gave them.
    mutable std::vector<std::vector<std::vector<unsigned char>>> written;
    // The descriptions of those frames.
    struct WrittenFrame {
        int rows = 0;
        int columns = 0;
        Vell::DataModelAttributes::DataModelType model = Vell::DataModelAttributes::kPlainDataModel;
        int bitsPerPixel = 0;
        int bitsUsed = 0;
        std::vector<unsigned char> palette;
        // Identifiers of the properties set, in order.
        std::vector<int> properties;
    };
    mutable std::vector<WrittenFrame> writtenFrames;
    // File references are opened as one virtual file (a read file over the whole reference).
    bool opensReferences = false;
    // Write descriptions refuse the codec's named property; resets of their properties.
    bool refusesNote = false;
    mutable int propertyResets = 0;

    // Writes a file of the given first bytes.
    static void writeFile(std::string const& path, std::string const& content);

    unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const override;
    unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const override;
    int codecCapability() const override;
    bool isValidFileName(Vell::FileSpecifier const& name) const override;
    DecodabilityType getFormatDecodabilityType() const override;
    FormatOrganization getFormatOrganization() const override;
    FrameType getFormatFrameType() const override;
    bool isFormatFeature(FormatFeature feature) const override;
    bool isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id,
                             Vell::StringBuffer* name) const override;
    int getNumExtensions() const override;
    void getExtensionText(int index, Vell::StringBuffer& text) const override;
    bool getFormatName(Vell::StringBuffer& text) const override;
    bool getDescriptionText(Vell::StringBuffer& text) const override;
    bool getCopyrightText(Vell::StringBuffer& text) const override;
    Decodability isDecodableFile(Vell::FileSpecifier const& file, Vell::FindFileInterface* finder) const override;
    bool isEncodableImage(Vell::DataModelAttributes const& model, Vell::Size size) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const* file,
                                            Vell::FindFileInterface& finder) const override;
    Vell::WriteImageFileInterface* writeImage() const override;
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const* open) const override;

    Vell::ReadImageFileInterface* openImage(Vell::DataStreamInterface* stream) const override;
    Vell::WriteImageFileInterface* writeImage(Vell::DataStreamInterface* stream) const override;

    // The name of the codec's own named property.
    static char const* const kNoteName;

private:
    Decodability judge(std::string const& head) const;
};

} // namespace VellTest

#endif
