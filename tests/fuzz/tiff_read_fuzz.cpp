// libFuzzer target for opening and reading TIFF files through the TIFF codec.
//
// Run:           scripts/fuzz.sh -t 600 tiff_read
//
// Input: the bytes of a TIFF file. The codec sniffs them as a file, then opens them as a file and
// as a seekable stream. Of the first frames of each, every attribute, the palette, the property
// set and the georeference are asked for; frames of at most 2^20 pixels are read row by row,
// stored tile by stored tile and by a window. Failures must come out as the library's
// exceptions; a frame read without failure must give the same rows from the file and the stream.

#include "Vell/DataBuffer.h"
#include "Vell/DataModel.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "Vell/StringBuffer.h"
#include "Vell/VELLException.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/TIFF/TiffReadFile.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzDirectory.h"
#include "tests/support/ByteStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 4;
constexpr std::int64_t kPixels = std::int64_t(1) << 20;

// FNV-1a over the rows of a frame.
struct Digest {
    std::uint64_t hash = 1469598103934665603ull;
    bool failed = false;
    void add(unsigned char const* bytes, int count)
    {
        for (int i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
};

template <class F>
void guarded(Digest& digest, F&& f)
{
    try {
        f();
    } catch (Vell::VELLException* e) {
        delete e;
        digest.failed = true;
    }
}

void readRows(Vell::RowIteratorInterface& rows, Digest& digest)
{
    check(rows.rowBytes() > 0);
    Vell::DataBuffer row(rows.rowBytes());
    rows.beginReadingRows();
    int const n = rows.numRows();
    for (int y = 0; y < n; ++y) {
        guarded(digest, [&] {
            rows.getRow(&row);
            digest.add(row.dataPtr(), row.numBytes());
        });
        if (y + 1 < n)
            rows.incrementRowPointer();
    }
    rows.doneReadingRows();
}

void readWindow(Vell::SubRegionRowIteratorInterface& rows, int height, int width)
{
    rows.setStart(height / 3, width / 5);
    rows.setEnd(height - 2, width / 2 + 1);
    Digest ignored;
    readRows(rows, ignored);
}

void readTiles(Vell::ReadImageFileFrameInterface& frame, int height, int width)
{
    auto* tiles = dynamic_cast<Vell::DirectTileReadInterface*>(&frame);
    if (tiles == nullptr || !frame.isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kDirectTiles))
        return;
    int const edge = tiles->getTileSize(0);
    if (edge <= 0 || edge > 1024)
        return;
    std::vector<unsigned char> buffer(std::size_t(edge) * std::size_t(Vell::DataModel::bytesPerRow(edge, frame.bitsPerPixel())));
    int tilesRead = 0;
    for (int ty = 0; ty * edge < height && tilesRead < 64; ++ty)
        for (int tx = 0; tx * edge < width && tilesRead < 64; ++tx, ++tilesRead)
            tiles->getTileData(unsigned(ty), unsigned(tx), buffer.data());
}

// What a frame reads; the digest of its rows per frame.
std::vector<Digest> exercise(Vell::ReadImageFileInterface& read, bool fromFile)
{
    std::vector<Digest> digests;
    int const frames = read.numFrames() < kFrames ? read.numFrames() : kFrames;
    for (int k = 0; k < frames; ++k) {
        Digest digest;
        std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(read.getFrame(k));
        if (frame == nullptr) {
            digest.failed = true;
            digests.push_back(digest);
            continue;
        }
        int height = 0;
        int width = 0;
        frame->dimensions(height, width);
        check(height > 0 && width > 0 && frame->index() == k);
        frame->dataModel();
        frame->bitsUsedPerPixel();
        frame->dataType();
        check(int(frame->dataOrientation()) >= 0 && int(frame->dataOrientation()) <= 7);
        int const entries = frame->numPaletteEntries();
        check(entries >= 0 && entries <= 256);
        std::vector<unsigned char> palette(3 * std::size_t(entries + 1));
        frame->getPaletteEntries(entries + 1, palette.data());
        guarded(digest, [&] {
            std::unique_ptr<Vell::FormatCodecPropertySetIterator> set(frame->newPropertySetIterator());
            for (set->start(); !set->endOfList(); set->step())
                delete set->openProperty()->clone();
            delete frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation);
            Vell::StringBuffer name;
            TiffFormatCodec::getPrivateTagName(42113, name);
            delete frame->getProperty(name);
        });
        digest.failed = false;
        if (std::int64_t(height) * width <= kPixels) {
            guarded(digest, [&] {
                std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
                if (rows != nullptr)
                    readRows(*rows, digest);
            });
            if (fromFile && frame->isSupportedAccessMethod(Vell::ReadImageFileFrameInterface::kSubRegion)) {
                guarded(digest, [&] {
                    std::unique_ptr<Vell::RowIteratorInterface> rows(frame->getRowIterator());
                    auto* window = dynamic_cast<Vell::SubRegionRowIteratorInterface*>(rows.get());
                    check(window != nullptr);
                    readWindow(*window, height, width);
                });
            }
            if (fromFile)
                readTiles(*frame, height, width);
        }
        digests.push_back(digest);
    }
    return digests;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const path = fuzzSession("tiff-read-fuzz").write("in.tif", data, size);
    static TiffFormatCodec const codec(3);
    Vell::FileSpecifier const spec(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
    Vell::ImageFormatCodec::Decodability const answer = codec.isDecodableFile(spec, nullptr);

    TiffReadFile fromFile(codec, spec, nullptr);
    if (answer == Vell::ImageFormatCodec::kDecodable)
        check(fromFile.numFrames() > 0);
    std::vector<Digest> const fileRows = exercise(fromFile, true);

    VellTest::SeekableByteStream stream(data, size);
    TiffReadFile fromStream(codec, &stream);
    check(fromStream.numFrames() == fromFile.numFrames());
    std::vector<Digest> const streamRows = exercise(fromStream, false);
    for (std::size_t k = 0; k < fileRows.size() && k < streamRows.size(); ++k)
        if (!fileRows[k].failed && !streamRows[k].failed)
            check(fileRows[k].hash == streamRows[k].hash);
    return 0;
}
