// Tiled images over files of the scripted codec: the choice between stored tiles, delay load and
// a full read, the size limits, the keep-files-open settings, copies, closing the file of a
// family of images, reads straight from sub-sampling files, and codec failures.

#include "Vell/DataBuffer.h"
#include "Vell/DelayLoadPageSystem.h"
#include "Vell/DirectReadPagingSystem.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/FormatCodecExceptions.h"
#include "Vell/Image.h"
#include "Vell/ImageExceptions.h"
#include "Vell/PagingSystemInterface.h"
#include "Vell/RowComposer.h"
#include "Vell/Tile.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "ByteStream.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"
#include "TileRowFakes.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using VellTest::frameOf;
using VellTest::pathSpec;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;

// kFullRead stands for every pager other than the direct and delay-load ones. Tiles that
// closeImageFile has moved to the default pager therefore count as a full read too.
enum class Paging { kDirect, kDelayKept, kDelayDecodedEachTime, kFullRead };

// The tests compare these names instead of the enumerators, so a failure prints words and not
// numbers.
char const* nameOf(Paging paging)
{
    switch (paging) {
    case Paging::kDirect: return "direct";
    case Paging::kDelayKept: return "delay load, kept";
    case Paging::kDelayDecodedEachTime: return "delay load, not kept";
    case Paging::kFullRead: return "full read";
    }
    return "";
}

// Each test describes its picture in codec.frames, opens a descriptor on the same small file and
// builds images from it. The scripted frame is also the reference: differenceFromFrame compares
// the tiles with its raster, and pagingOf tells which pager supplies them. The codec's journal
// counts open files and iterators.
class TiledImageFileTest : public VellTest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // The pixels come from codec.frames and not from the file on disk, so a test can swap
        // frames between descriptors without rewriting the file.
        file = pathSpec(dir.file("a.scr"));
        ScriptedCodec::writeFile(VellTest::text(file.string()), "SCRA");
    }

    // An 8-bit frame of `rows` x `columns` with a pattern.
    static ScriptedFrame frame(int rows, int columns) { return frameOf(rows, columns, DMA::kPlainDataModel, DMA::kBits8, 8, 31); }

    // How the tiles of the image are read, judged by tile (0, 0).
    Paging pagingOf(TiledImage const& image) const
    {
        // getPageInfo fills these three by reference. The pager is then recognised by its address,
        // since the session hands out one object for each kind.
        PagingSystemInterface* pager = nullptr;
        long long group = 0;
        long long block = 0;
        image.tileGrid().tileAt(RowColumn(0, 0))->getPageInfo(pager, group, block);
        if (pager == session->directReadPagingSystem())
            return Paging::kDirect;
        // Both delay-load modes use the same pager and differ in the group: a writeable one can
        // store decoded tiles, any other has to decode them again for each read.
        if (pager == session->delayLoadPagingSystem())
            return pager->isWriteable(group) ? Paging::kDelayKept : Paging::kDelayDecodedEachTime;
        return Paging::kFullRead;
    }

    // The first difference between the image's tiles and the frame's 8-bit raster, the raster
    // turned by `orientation` as a full read writes it.
    static std::string differenceFromFrame(TiledImage const& image, ScriptedFrame const& frame, int orientation = 0)
    {
        Size const size = image.size();
        // The tiles are read upright here; the orientation is applied to the expected raster
        // instead, so the two sides do not share a transform.
        std::unique_ptr<RowProviderInterface> rows(RowComposer::construct(&image, size, Offset(0, 0), kRowsDownLeftToRight));
        if (!rows)
            return "no rows";
        // Orientations from 4 on swap the axes. A frame of 200 rows and 300 columns is 300 x 200
        // below 4 and 200 x 300 from 4 on.
        Size const window = orientation >= 4 ? Size(frame.rows, frame.columns) : Size(frame.columns, frame.rows);
        if (window != size)
            return "size";
        // Where each image pixel comes from: invert the landing of the orientation.
        std::vector<unsigned char> expected(static_cast<std::size_t>(size.width) * size.height);
        // Walks the frame and scatters its pixels to where they land. The source steps by the
        // frame's stride and the target by the image width, so padding in the raster is not
        // copied. Indexing by pixel works because the frames are 8-bit.
        for (int k = 0; k < frame.rows; ++k)
            for (int i = 0; i < frame.columns; ++i) {
                auto const [x, y] = VellTest::landing(orientation, Offset(0, 0), window, i, k);
                expected[static_cast<std::size_t>(y) * size.width + x] =
                    frame.raster[static_cast<std::size_t>(k) * frame.stride() + i];
            }
        DataBuffer row(rows->bytesPerRow());
        for (int y = 0; y < size.height; ++y) {
            rows->getNextRow(row);
            // Only the width is compared, so bytes after the last pixel of a row do not matter.
            if (std::memcmp(row.dataPtr(), &expected[static_cast<std::size_t>(y) * size.width],
                            static_cast<std::size_t>(size.width)) != 0) {
                int x = 0;
                // The loop needs no bound: memcmp has just found a differing byte within this row.
                while (row.dataPtr()[x] == expected[static_cast<std::size_t>(y) * size.width + x])
                    ++x;
                return "row " + std::to_string(y) + " pixel " + std::to_string(x);
            }
        }
        return "";
    }

    // Starts without frames; a test has to set them before it opens a descriptor.
    ScriptedCodec codec{"SCRA", {}};
    FileSpecifier file;
};

// Each case sets one frame and the session settings, builds an image and checks which pager its
// tiles ended up with, the tile edge, the pixels and whether the file stays open. The pixels must
// match however they are loaded.
TEST_F(TiledImageFileTest, StoredTilesDelayLoadOrAFullReadByFrameSizeAndSettings)
{
    // `asked` is the tile size requested and `tileEdge` the one the image must end up with;
    // `stream` opens the picture from memory instead of the file.
    struct Case {
        char const* what;
        ScriptedFrame frame;
        DataModel::TileSize asked;
        std::function<void(VELLSession&)> settings;
        Paging expected;
        int tileEdge;
        bool stream;
    };
    auto plain = [](VELLSession&) {};
    // These helpers take the frame by value and return the changed copy, so they can be nested, as
    // in turned(tiled(...), ...).
    auto tiled = [](ScriptedFrame f, int edge) {
        f.tileEdge = edge;
        return f;
    };
    // Region frames of 1100 x 1000 have 1,100,000 pixels, above the 1,048,576 that are still read
    // in full. Where such a case expects a full read, the cause is therefore the orientation or
    // the stream, not the size.
    auto regions = [](ScriptedFrame f) {
        f.subRegion = true;
        return f;
    };
    auto sampled = [](ScriptedFrame f) {
        f.subSampling = true;
        return f;
    };
    auto turned = [](ScriptedFrame f, Orientation o) {
        f.orientation = o;
        return f;
    };
    // 1,048,577 = 17 x 61,681: one pixel more than 1024 x 1024.
    Case const cases[] = {
        {"stored tiles of the asked edge", tiled(frame(200, 300), 128), DataModel::kTileSize128, plain,
         Paging::kDirect, 128, false},
        {"stored tiles of the library's edge", tiled(frame(200, 300), 128), DataModel::kTileSizeAny, plain,
         Paging::kDirect, 128, false},
        {"stored tiles of another edge", tiled(frame(200, 300), 256), DataModel::kTileSize128, plain,
         Paging::kFullRead, 128, false},
        {"direct load switched off", tiled(frame(200, 300), 128), DataModel::kTileSize128,
         [](VELLSession& s) { s.disableDirectLoad(true); }, Paging::kFullRead, 128, false},
        {"stored tiles, stored turned", turned(tiled(frame(200, 300), 128), kColumnsRightBottomToTop),
         DataModel::kTileSize128, plain, Paging::kFullRead, 128, false},
        {"regions, 1,048,576 pixels", regions(frame(1024, 1024)), DataModel::kTileSize256, plain, Paging::kFullRead,
         256, false},
        {"regions, 1,048,577 pixels", regions(frame(17, 61681)), DataModel::kTileSizeAny, plain, Paging::kDelayKept,
         128, false},
        {"regions, never delay loaded", regions(frame(17, 61681)), DataModel::kTileSizeAny,
         [](VELLSession& s) { s.setDelayLoadBehavior(VELLSettingsInterface::kNeverDelayLoad); }, Paging::kFullRead,
         128, false},
        {"regions, delay loaded without keeping", regions(frame(17, 61681)), DataModel::kTileSizeAny,
         [](VELLSession& s) { s.setDelayLoadBehavior(VELLSettingsInterface::kDelayLoad); },
         Paging::kDelayDecodedEachTime, 128, false},
        {"regions, stored turned", turned(regions(frame(1100, 1000)), kRowsUpRightToLeft), DataModel::kTileSize128,
         plain, Paging::kFullRead, 128, false},
        {"sub-sampling: 512-pixel tiles, not kept", sampled(frame(1100, 1000)), DataModel::kTileSizeRecommended,
         plain, Paging::kDelayDecodedEachTime, 512, false},
        {"sub-sampling, the tile size asked", sampled(frame(1100, 1000)), DataModel::kTileSize128, plain,
         Paging::kDelayDecodedEachTime, 128, false},
        {"a stream is read in full", regions(frame(1100, 1000)), DataModel::kTileSize128, plain, Paging::kFullRead,
         128, true},
        {"a small stream of stored tiles", tiled(frame(100, 100), 128), DataModel::kTileSize128, plain,
         Paging::kFullRead, 128, true},
    };
    std::vector<std::uint8_t> const magic = {'S', 'C', 'R', 'A'};
    // Under ThreadSanitizer the 61,681-column frames are left out, as they exceed 64 x 128 = 8,192
    // columns. The 1024-column frame in tiles of 256 stays.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A row across more than 64 tiles holds a lock on each.
        if (VellTest::kThreadSanitizer && c.frame.columns > 64 * c.tileEdge)
            continue;
        codec.frames = {c.frame};
        // The session lives through the whole loop, so both settings go back to the baseline
        // before the case applies its own. Without this, a case that switches off direct load
        // would change all the following ones.
        session->disableDirectLoad(false);
        session->setDelayLoadBehavior(VELLSettingsInterface::kDelayLoadAndKeepTiles);
        c.settings(*session);
        VellTest::ByteStream stream(magic);
        // The stream is declared before the descriptor that points to it, and the image after
        // both, so they are destroyed in the reverse order of use.
        std::unique_ptr<FileReadDescriptor> descriptor(c.stream ? new FileReadDescriptor(&stream, &codec)
                                                                : new FileReadDescriptor(file, &codec));
        TiledImage image;
        ASSERT_EQ(image.construct(*descriptor, c.asked), &image);
        // One side is made a std::string so that the text is compared and not two pointers.
        EXPECT_EQ(nameOf(pagingOf(image)), std::string(nameOf(c.expected)));
        EXPECT_EQ(image.tileSize(), Size(c.tileEdge, c.tileEdge));
        EXPECT_EQ(image.clearColor(), ImagePixel(DMA::kPixel8));
        EXPECT_FALSE(image.isModified());
        EXPECT_EQ(differenceFromFrame(image, codec.frames[0], c.frame.orientation), "");
        // Holds for full reads as well: an image read completely from a file still keeps its
        // descriptor, and only the stream cases end without one.
        EXPECT_EQ(image.fileReadDescriptor() != nullptr, !c.stream) << "the default keeps image files open";
    }
    // The journal gathers violations over all cases. The message is built only on failure, so
    // front() is not called on an empty list.
    EXPECT_TRUE(codec.journal.violations.empty()) << codec.journal.violations.front();
}

// The limit is 65,535 tiles along an edge: 65,535 x 128 = 8,388,480 pixels pass and one more pixel
// is refused. In tiles of 64 the same width would take 131,070 columns.
TEST_F(TiledImageFileTest, SizesAndTileSizesAreCheckedFirst)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    // `type` is looked at only when the size is refused; in accepted cases it merely fills the
    // field.
    struct Case {
        char const* what;
        ScriptedFrame frame;
        DataModel::TileSize asked;
        bool accepted;
        ImageConstructionException::ExceptionType type;
    };
    auto regions = [](ScriptedFrame f) {
        f.subRegion = true;
        return f;
    };
    // Ten by ten pixels is far below any limit, so only the tile size can be the cause of the
    // refusal.
    ScriptedFrame bitonal = frameOf(10, 10, DMA::kBitonalModel, DMA::kBits1, 1, 3);
    Case const cases[] = {
        {"8,388,480 pixels wide", regions(frame(1, 8388480)), DataModel::kTileSizeAny, true,
         ImageConstructionException::kInvalidSize},
        {"8,388,481 pixels wide", regions(frame(1, 8388481)), DataModel::kTileSizeAny, false,
         ImageConstructionException::kInvalidSize},
        {"8,388,481 pixels tall", regions(frame(8388481, 1)), DataModel::kTileSizeAny, false,
         ImageConstructionException::kInvalidSize},
        {"8,388,480 pixels in 128-pixel tiles: 65,535 tile columns", regions(frame(1, 8388480)),
         DataModel::kTileSize128, true, ImageConstructionException::kInvalidSize},
        {"8,388,480 pixels in 64-pixel tiles: too many tile columns",
         regions(frameOf(1, 8388480, DMA::kPlainDataModel, DMA::kBits32, 32, 5)), DataModel::kTileSize64, false,
         ImageConstructionException::kInvalidSize},
        {"no rows", frame(0, 10), DataModel::kTileSizeAny, false, ImageConstructionException::kInvalidSize},
        {"a tile size the model refuses", bitonal, DataModel::kTileSize64, false,
         ImageConstructionException::kIncompatibleTileSize},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        codec.frames = {c.frame};
        FileReadDescriptor descriptor(file, &codec);
        // Counted before the image exists and compared after the inner block has destroyed it.
        // Accepted images must remove their group again, and refused ones must not leave one.
        int const groups = session->delayLoadPagingSystem()->numGroups();
        {
            TiledImage image;
            if (c.accepted) {
                EXPECT_EQ(image.construct(descriptor, c.asked), &image);
                EXPECT_EQ(image.size(), Size(c.frame.columns, c.frame.rows));
            } else {
                // Checks the reported function and the exception type too, so a refusal for
                // another reason does not pass.
                EXPECT_VELL_THROW(image.construct(descriptor, c.asked), ImageConstructionException,
                                  "TiledImage::construct", c.type);
            }
        }
        EXPECT_EQ(session->delayLoadPagingSystem()->numGroups(), groups) << "no group is left behind";
    }
}

// Runs each of the three settings with a region frame and a sub-sampling frame. Only the
// descriptor held by the image depends on the setting; the delay-load group holds its own, so
// tiles can still be read when the image keeps none.
TEST_F(TiledImageFileTest, KeepFilesOpenDecidesWhichImagesKeepADescriptor)
{
    ScriptedFrame regions = frame(1100, 1000);
    regions.subRegion = true;
    ScriptedFrame sampled = frame(1100, 1000);
    sampled.subSampling = true;
    struct Case {
        VELLSettingsInterface::KeepImageFilesOpenOption keep;
        bool sampling;
        bool kept;
    } const cases[] = {
        {VELLSettingsInterface::kCloseImageFiles, false, false},
        {VELLSettingsInterface::kCloseImageFiles, true, false},
        {VELLSettingsInterface::kKeepImageFilesOpen, false, true},
        {VELLSettingsInterface::kKeepImageFilesOpen, true, true},
        {VELLSettingsInterface::kKeepSubSampledFilesOpen, false, false},
        {VELLSettingsInterface::kKeepSubSampledFilesOpen, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.keep) + (c.sampling ? ", sub-sampling" : ""));
        codec.frames = {c.sampling ? sampled : regions};
        // Set before construct, which is where the image decides whether to keep a descriptor.
        session->keepImageFilesOpen(c.keep);
        // The baseline for the counts below: with a kept descriptor the image brings it to open +
        // 3, otherwise to open + 2.
        int const open = codec.journal.liveReadFiles;
        {
            FileReadDescriptor descriptor(file, &codec);
            TiledImage image;
            image.construct(descriptor, DataModel::kTileSizeAny);
            EXPECT_EQ(image.fileReadDescriptor() != nullptr, c.kept);
            // The caller's descriptor, the delay-load group's copy, and the image's when kept.
            EXPECT_EQ(codec.journal.liveReadFiles, open + 2 + (c.kept ? 1 : 0));
            TiledImage copy;
            // Made after the count above, because a copy that keeps a descriptor opens the file
            // once more.
            copy.construct(&image);
            EXPECT_EQ(copy.fileReadDescriptor() != nullptr, c.kept) << "copies follow the same rule";
            EXPECT_EQ(differenceFromFrame(copy, codec.frames[0]), "") << "the group reads the file in any case";
        }
        // The block has destroyed both images and the caller's descriptor, so the group must have
        // closed its file as well.
        EXPECT_EQ(codec.journal.liveReadFiles, open);
    }
}

// First a copy is written and its source must not change; then an image without copies is written
// and must keep its delay-load group.
TEST_F(TiledImageFileTest, CopiesShareTilesUntilOneIsWritten)
{
    ScriptedFrame regions = frame(1100, 1000);
    regions.subRegion = true;
    codec.frames = {regions};
    FileReadDescriptor descriptor(file, &codec);
    TiledImage image;
    image.construct(descriptor, DataModel::kTileSize256);
    TiledImage copy;
    copy.construct(&image);
    EXPECT_EQ(copy.origin(), image.origin());
    EXPECT_TRUE(image.isClonal(nullptr));
    EXPECT_TRUE(copy.isClonal(nullptr));

    std::vector<unsigned char> const bytes(static_cast<std::size_t>(copy.bytesPerTile()), 0x5A);
    // With 256-pixel tiles this is the one starting at x = 512, y = 256. It lies wholly inside the
    // 1000 x 1100 image, so all its bytes are visible pixels.
    Tile* tile = copy.lockToWrite(RowColumn(1, 2));
    copy.writeTile(tile, bytes.data());
    copy.releaseWriteLock(tile);
    EXPECT_TRUE(copy.isModified());
    EXPECT_FALSE(image.isModified());
    // Reads the whole source, tile (1, 2) included, where a write through the shared tile would
    // show.
    EXPECT_EQ(differenceFromFrame(image, codec.frames[0]), "") << "the source keeps the file's pixels";
    DataBuffer written(copy.bytesPerTile());
    tile = copy.lockToRead(RowColumn(1, 2));
    EXPECT_TRUE(tile->getData(written));
    copy.unlock(tile);
    EXPECT_EQ(std::vector<unsigned char>(written.dataPtr(), written.dataPtr() + written.numBytes()), bytes);

    // An image alone in its family writes in place into the group that keeps its decoded tiles.
    TiledImage alone;
    alone.construct(descriptor, DataModel::kTileSize256);
    // A precondition for what follows: writing in place needs a group that is writeable.
    ASSERT_EQ(nameOf(pagingOf(alone)), std::string("delay load, kept"));
    VellTest::Pixels const px(DMA::kBits8);
    VellTest::Picture patch(px, 600, 300);
    patch.fill(3);
    // The patch covers x 100 to 699 and y 200 to 499: tile columns 0 to 2 in rows 0 and 1. Most of
    // these are only partly covered, so the decoded pixels around the patch have to survive.
    alone.paste(new VellTest::PictureRows(patch, *alone.dataModel()), Offset(100, 200), false);
    VellTest::Picture expected(px, 1000, 1100);
    // One copy for the whole raster relies on the frame and the picture having rows of the same
    // length.
    std::memcpy(expected.bytes.data(), regions.raster.data(), regions.raster.size());
    for (int y = 0; y < patch.height; ++y)
        std::memcpy(expected.row(200 + y) + 100, patch.row(y), 600);
    std::unique_ptr<RowProviderInterface> rows(alone.read(alone.size(), Offset(0, 0)));
    EXPECT_EQ(VellTest::firstDifference(expected, *rows), "");
    // Tile (0, 0), which pagingOf looks at, was itself written by the patch, so this shows that
    // writing did not move it to another pager.
    EXPECT_EQ(nameOf(pagingOf(alone)), std::string("delay load, kept"));
}

// Three images on one file: two form a family by copying, the third is built separately from the
// same descriptor. Closing through one member must affect the whole family and nothing else.
TEST_F(TiledImageFileTest, ClosingTheFileOfAnImageMovesItsFamilyToTheDefaultPager)
{
    ScriptedFrame regions = frame(1100, 1000);
    regions.subRegion = true;
    codec.frames = {regions};
    FileReadDescriptor descriptor(file, &codec);
    DelayLoadPageSystem* delayed = session->delayLoadPagingSystem();
    int const groups = delayed->numGroups();
    Image first(descriptor, DataModel::kTileSize256);
    Image second(first);
    Image other(descriptor, DataModel::kTileSize256);
    // Each construction from the descriptor adds a group; the copy uses the group of its source.
    EXPECT_EQ(delayed->numGroups(), groups + 2);
    // Taken with all three images open, so that the drop after closing can be counted exactly.
    int const open = codec.journal.liveReadFiles;

    // Closed through the copy and not the first image, to show that any member reaches the whole
    // family.
    session->closeImageFile(second);
    EXPECT_EQ(delayed->numGroups(), groups + 1) << "the family's group has let go of the file";
    EXPECT_EQ(codec.journal.liveReadFiles, open - 3) << "both images' descriptors and the group's are closed";
    ASSERT_NE(Internal::getRep(&first)->fileReadDescriptor(), nullptr) << "the descriptor objects stay";
    // The first two now have to deliver their pixels without the closed file, while the third
    // still decodes from it.
    for (Image const* image : {&first, &second, &other}) {
        auto const* body = dynamic_cast<TiledImage const*>(Internal::getRep(image));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(differenceFromFrame(*body, codec.frames[0]), "");
    }
    EXPECT_EQ(nameOf(pagingOf(dynamic_cast<TiledImage&>(*Internal::getRep(&first)))), std::string("full read"))
        << "tile (0, 0) is in the default pager now";
    EXPECT_EQ(nameOf(pagingOf(dynamic_cast<TiledImage&>(*Internal::getRep(&other)))),
              std::string("delay load, kept"));
}

// An upright read goes to the codec as long as no tile has been written. After a write the file no
// longer holds the current pixels, so the rows have to come from the tiles.
TEST_F(TiledImageFileTest, UprightReadsOfUnwrittenSubSamplingFilesComeFromTheFile)
{
    ScriptedFrame sampled = frame(1100, 1000);
    sampled.subSampling = true;
    codec.frames = {sampled};
    FileReadDescriptor descriptor(file, &codec);
    TiledImage image;
    image.construct(descriptor, DataModel::kTileSizeAny);
    Size const window(300, 40);
    Offset const at(650, 1000);
    // Captures the image by reference, so the same request can be repeated after the write; the
    // caller owns the returned provider.
    auto read = [&](int orientation) { return std::unique_ptr<RowProviderInterface>(image.read(window, at, orientation)); };

    std::unique_ptr<RowProviderInterface> fromFile = read(0);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(dynamic_cast<RowComposer*>(fromFile.get()), nullptr) << "the frame's own region reader";
    DataBuffer row(fromFile->bytesPerRow());
    // expectedWindow takes the top row before the left column, the reverse of Offset, which holds
    // x first.
    EXPECT_EQ(VellTest::pullPixels(*fromFile, row, 8),
              VellTest::expectedWindow(codec.frames[0], at.y, at.x, window.height, window.width, window));
    std::unique_ptr<RowProviderInterface> turned = read(1);
    EXPECT_NE(dynamic_cast<RowComposer*>(turned.get()), nullptr) << "other orientations read the tiles";

    // The 4 x 4 patch at the origin does not touch the window at (650, 1000). Any write to the
    // image thus ends direct reading, not only one inside the requested area.
    image.paste(new VellTest::PictureRows(VellTest::Picture(VellTest::Pixels(DMA::kBits8), 4, 4),
                                          *image.dataModel()),
                Offset(0, 0), false);
    std::unique_ptr<RowProviderInterface> afterWriting = read(0);
    EXPECT_NE(dynamic_cast<RowComposer*>(afterWriting.get()), nullptr) << "a written image reads its tiles";
}

// The frame is small and offers no regions, so construction reads all rows at once and meets the
// failure at row 37 of 100, with part of the image already read.
TEST_F(TiledImageFileTest, CodecFailuresDuringAFullReadPassThroughAndLeaveNothing)
{
    ScriptedFrame failing = frame(100, 120);
    failing.failAtRow = 37;
    codec.frames = {failing};
    FileReadDescriptor descriptor(file, &codec);
    // Counted before the attempt: an image whose constructor throws must not stay registered with
    // the session.
    int const images = session->numImages();
    EXPECT_ANY_VELL_THROW(Image image(descriptor, DataModel::kTileSizeAny));
    EXPECT_EQ(session->numImages(), images);
    // The iterator was in use when the codec failed, so it has to be released on the way out of
    // the exception.
    EXPECT_EQ(codec.journal.liveIterators, 0);
}

} // namespace
