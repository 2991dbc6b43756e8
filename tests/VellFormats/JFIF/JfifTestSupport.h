// Reading JPEG files through the codec contract, for the JFIF tests.
#ifndef VELL_TESTS_VELLFORMATS_JFIF_JFIFTESTSUPPORT_H
#define VELL_TESTS_VELLFORMATS_JFIF_JFIFTESTSUPPORT_H

#include "JpegFiles.h"
#include "TestSupport.h"
#include "Vell/DataBuffer.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/ReadImageFileInterface.h"
#include "Vell/RowIteratorInterface.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace VellTest {

using Jpeg::Bytes;

// The usual settings of the tests' files: the quality, progressive or not, and the sampling of
// the first component (1: none, 2: 4:2:0).
inline Jpeg::Encoding encoding(int quality, bool progressive, int lumaSampling)
{
    Jpeg::Encoding e;
    e.quality = quality;
    e.progressive = progressive;
    e.lumaSampling = lumaSampling;
    return e;
}

// The bytes as a file of the directory; its path.
inline std::string store(TempDir const& dir, std::string const& name, Bytes const& bytes)
{
    std::string const path = dir.file(name);
    Jpeg::writeBytes(path, bytes);
    return path;
}

// What a frame says of itself and the rows it delivers, read top to bottom.
struct FrameRead {
    int rows = 0;
    int columns = 0;
    int model = -1;
    int bitsPerPixel = -1;
    int bitsUsed = -1;
    int rowBytes = 0;
    Bytes pixels;
};

// All rows of the iterator by the reading protocol: begin, each row and the step after it, done.
inline Bytes readAllRows(Vell::RowIteratorInterface& rows)
{
    Bytes pixels;
    rows.beginReadingRows();
    int const count = rows.numRows();
    Vell::DataBuffer row(rows.rowBytes());
    for (int r = 0; r < count; ++r) {
        rows.getRow(&row);
        pixels.insert(pixels.end(), row.dataPtr(), row.dataPtr() + rows.rowBytes());
        if (r + 1 < count)
            rows.incrementRowPointer();
    }
    rows.doneReadingRows();
    return pixels;
}

inline FrameRead readFrame(Vell::ReadImageFileFrameInterface& frame)
{
    FrameRead read;
    frame.dimensions(read.rows, read.columns);
    read.model = frame.dataModel();
    read.bitsPerPixel = frame.bitsPerPixel();
    read.bitsUsed = frame.bitsUsedPerPixel();
    std::unique_ptr<Vell::RowIteratorInterface> rows(frame.getRowIterator());
    read.rowBytes = rows->rowBytes();
    EXPECT_EQ(rows->numRows(), read.rows);
    EXPECT_EQ(rows->numColumns(), read.columns);
    read.pixels = readAllRows(*rows);
    return read;
}

inline FrameRead readFile(Vell::ReadImageFileInterface& file)
{
    std::unique_ptr<Vell::ReadImageFileFrameInterface> frame(file.getFrame(0));
    return readFrame(*frame);
}

inline FrameRead readByName(JfifFormatCodec const& codec, std::string const& path)
{
    Vell::FileSpecifier const spec = pathSpec(path);
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&spec));
    return readFile(*file);
}

inline FrameRead readStream(JfifFormatCodec const& codec, Vell::DataStreamInterface& stream)
{
    std::unique_ptr<Vell::ReadImageFileInterface> file(codec.openImage(&stream));
    return readFile(*file);
}

// The first row at which two row sets differ, or -1.
inline int firstDifferentRow(Bytes const& a, Bytes const& b, int rowBytes)
{
    if (rowBytes <= 0)
        return a == b ? -1 : 0;
    std::size_t const rows = std::max(a.size(), b.size()) / static_cast<std::size_t>(rowBytes);
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t const at = r * static_cast<std::size_t>(rowBytes);
        if (at + static_cast<std::size_t>(rowBytes) > a.size() || at + static_cast<std::size_t>(rowBytes) > b.size() ||
            std::memcmp(a.data() + at, b.data() + at, static_cast<std::size_t>(rowBytes)) != 0)
            return static_cast<int>(r);
    }
    return a.size() == b.size() ? -1 : static_cast<int>(rows);
}

} // namespace VellTest

#endif
