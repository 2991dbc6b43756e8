// libFuzzer target for MrSID files of both generations and MG3 mosaics through the MrSID codec,
// with the password "pw" registered so that locked images decode: file test, read file (the
// composite reader's tile records checked), frame, properties, a whole read, a window and
// reduced reads.
//
// Run:           scripts/fuzz.sh -t 600 mrsid
//
// Input: the bytes of a MrSID file, stored as "img.sid" in a directory of the run's own (no side
// file is ever there). The codec's answer and the frame agree (a frame only for a file the codec
// claims, always one for a file it decodes; making it never throws, whatever size the file
// claims); reads fail only with the codec's own exception of type 8, and a read that succeeds
// delivers numRows() rows of the size asked. Frames of more than 2^20 pixels are read only
// reduced, so that the run spends its time on the parsers and decoders rather than on big images.

#include "FuzzDirectory.h"

#include "InternalFormats/MrSID/MrSidFormatCodec.h"
#include "InternalFormats/MrSID/MrSidReadFile.h"
#include "Vell/DataBuffer.h"
#include "Vell/FileSpecifier.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/Geometry.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "mrsid/MG3CompositeImageReader.h"
#include "mrsid/MrSIDImageReader.h"
#include "mrsid/MrSIDPasswordDelegate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

Vell::FileSpecifier pathSpec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::StringBuffer(static_cast<int>(path.size() + 1),
                                                  reinterpret_cast<unsigned char const*>(path.c_str()),
                                                  Vell::StringBuffer::kSingleByte),
                               Vell::FileSpecifier::kPath);
}

// The composite's records agree with its tiles.
void checkComposite(DororoDire::MG3CompositeImageReader& composite)
{
    DororoDire::MG3CompositeImageReader::CompositeImageInfo* tiles = nullptr;
    unsigned int count = 0;
    if (composite.getTileInfo(tiles, count) != 0 || count != composite.getNumTiles())
        std::abort();
    std::unique_ptr<DororoDire::MG3CompositeImageReader::CompositeImageInfo[]> own(tiles);
    for (unsigned int i = 0; i < count; ++i)
        if (tiles[i].tileType != 1 && tiles[i].tileType != 2)
            std::abort();
    if (composite.getMinBlockSize() > composite.getMaxBlockSize())
        std::abort();
}

// Reads a window (inclusive corners) at a scaled size (none when 0 x 0).
void readRows(Vell::ReadImageFileFrameInterface& frame, int firstRow, int firstColumn, int lastRow, int lastColumn,
              Vell::Size const& scaled)
{
    std::unique_ptr<Vell::RowIteratorInterface> iterator(frame.getRowIterator());
    auto* rows = dynamic_cast<Vell::SubSamplingRowIteratorInterface*>(iterator.get());
    if (rows == nullptr)
        std::abort();
    int height = 0;
    int width = 0;
    frame.dimensions(height, width);
    // A size not smaller than the frame both ways is no scaling.
    bool const reduced = scaled.width > 0 && scaled.width < width && scaled.height < height;
    if (scaled.width > 0)
        rows->setScaledSize(scaled);
    rows->setStart(firstRow, firstColumn);
    rows->setEnd(lastRow, lastColumn);
    // The corners as clamped into the frame.
    int top = 0, left = 0, bottom = 0, right = 0;
    rows->getStart(top, left);
    rows->getEnd(bottom, right);
    if (top < 0 || left < 0 || bottom >= height || right >= width)
        std::abort();
    rows->beginReadingRows();
    int const count = rows->numRows();
    int const bytes = rows->rowBytes();
    bool const empty = bottom < top || right < left;
    int const wantRows = empty ? 0 : reduced ? scaled.height : bottom - top + 1;
    int const wantColumns = empty ? 0 : reduced ? scaled.width : right - left + 1;
    if (count != wantRows || rows->numColumns() != wantColumns || bytes < 0)
        std::abort();
    Vell::DataBuffer buffer(bytes);
    try {
        for (int r = 0; r < count; ++r) {
            rows->getRow(&buffer);
            rows->incrementRowPointer();
        }
    } catch (Vell::FormatCodecException* e) {
        bool const corrupt = e->getExceptionType() == Vell::FormatCodecException::kCorruptImageFile;
        delete e;
        if (!corrupt)
            std::abort();
    }
    rows->doneReadingRows();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzDirectory const& directory = fuzzSession("mrsid-fuzz");
    static DororoDire::MrSIDSimplePasswordDelegate password("pw");
    static bool const registered = (password.registerProvider(), true);
    if (!registered)
        std::abort();
    std::string const path = directory.write("img.sid", data, size);

    static MrSidFormatCodec const codec;
    Vell::FileSpecifier const spec = pathSpec(path);
    Vell::ImageFormatCodec::Decodability const answer = codec.isDecodableFile(spec, nullptr);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    if (!file)
        std::abort();
    if (auto* read = dynamic_cast<MrSidReadFile*>(file.get()))
        if (auto* front = dynamic_cast<DororoDire::MrSIDImageReader*>(read->reader()))
            if (auto* composite = dynamic_cast<DororoDire::MG3CompositeImageReader*>(front->getMG3CompositeReader()))
                checkComposite(*composite);
    // A locked file that the registered password opens is answered kFormatNotDecodable yet has
    // frames.
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame;
    try {
        frame.reset(file->getFrame(0));
    } catch (Vell::FormatCodecException*) {
        std::abort();
    }
    if ((frame != nullptr && answer == Vell::ImageFormatCodec::kNotThisFormat) ||
        (frame == nullptr && answer == Vell::ImageFormatCodec::kDecodable))
        std::abort();
    if (!frame)
        return 0;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> properties(frame->newPropertySetIterator());
    std::unique_ptr<Vell::FormatCodecPropertyInterface> correlation(
        frame->getProperty(Vell::FormatCodecPropertyInterface::kCorrelation));
    int height = 0;
    int width = 0;
    frame->dimensions(height, width);
    if (height <= 0 || width <= 0)
        std::abort();
    auto* sampling = dynamic_cast<Vell::SubSamplingInterface*>(frame.get());
    if (sampling == nullptr)
        std::abort();
    Vell::Size const full(width, height);
    Vell::Size lower;
    Vell::Size upper;
    sampling->getAvailableResolution(full, Vell::Size(width / 5, height / 5), lower, upper);
    if (lower.width > full.width || lower.height > full.height || upper.width > full.width || upper.height > full.height)
        std::abort();
    if (static_cast<long long>(lower.width) * lower.height <= (1LL << 20))
        readRows(*frame, 0, 0, height - 1, width - 1, lower);
    if (static_cast<long long>(width) * height <= (1LL << 20)) {
        readRows(*frame, 0, 0, height - 1, width - 1, Vell::Size());
        readRows(*frame, height / 3, width / 4, height - 2, width - 3, Vell::Size());
        readRows(*frame, 1, 1, height - 1, width - 1, Vell::Size(width / 3 + 1, height / 2 + 1));
    }
    return 0;
}
