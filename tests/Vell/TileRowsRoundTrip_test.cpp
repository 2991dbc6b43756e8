// Row decomposers and tiled row composers together: a pattern written into a window in each
// orientation lands where a plain reference transform puts it, leaves every other pixel alone,
// and reads back unchanged, for every pixel width, two tile sizes and three kinds of grant.

#include "Vell/Job.h"
#include "Vell/RowComposer.h"
#include "Vell/TiledImage.h"
#include "Vell/TiledImageDecomposer.h"
#include "Vell/VELLSession.h"

#include "SyncAio.h"
#include "TestSupport.h"
#include "TileRowFakes.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vell;
using namespace VellTest;

namespace {

// Full grants; the real job manager limited to one tile's memory (grants of one tile or a few
// small ones, two when a tile is larger than the limit); and grants of exactly one tile.
enum class Grants {
    kFull,
    kOneTileLimit,
    kSingleTiles
};

char const* grantsName(Grants grants)
{
    switch (grants) {
    case Grants::kFull:
        return "full grants";
    case Grants::kOneTileLimit:
        return "one-tile limit";
    default:
        return "single tiles";
    }
}

struct Window {
    char const* what;
    Offset at;
    Size size;
};

// In a 300 x 260 image: 5 x 5 tiles of 64, 3 x 3 of 128 (the last ones partly outside).
Window const kWindows[] = {
    {"inside one tile", Offset(5, 7), Size(20, 30)},
    {"across tile borders at odd offsets", Offset(37, 61), Size(151, 103)},
    {"on the right and bottom edges", Offset(229, 207), Size(71, 53)},
    {"ending on tile borders", Offset(3, 24), Size(253, 104)},
};

Size const kImage(300, 260);

class TileRowsRoundTrip : public SessionTest {
protected:
    // Sets the grants a case runs under; a manager of single tiles is returned for the jobs.
    std::unique_ptr<GrantingManager> grant(Grants grants, int tileBytes)
    {
        if (grants == Grants::kOneTileLimit)
            session->setTileMemoryLimit(std::max(tileBytes / 1024, 16));
        else
            session->setTileMemoryLimit(64 * 1024);
        if (grants == Grants::kSingleTiles)
            return std::make_unique<GrantingManager>(1);
        return nullptr;
    }

    // The first difference found in one case, or "".
    std::string roundTrip(DataModel const& model, Background const& background, Window const& window,
                          int orientation, Grants grants)
    {
        Pixels const px(model.bitsPerPixel());
        Picture expected = background.picture;
        std::unique_ptr<TiledImage> image = backgroundImage(model, background);
        std::unique_ptr<GrantingManager> manager = grant(grants, image->bytesPerTile());

        Size const size = sourceSize(orientation, window.size);
        Picture source(px, size.width, size.height);
        source.fill(orientation + 1);
        for (int k = 0; k < size.height; ++k) {
            for (int i = 0; i < size.width; ++i) {
                std::pair<int, int> const to = landing(orientation, window.at, window.size, i, k);
                px.copy(expected.row(to.second), to.first, source.row(k), i);
            }
        }

        int destroyed = 0;
        auto* rows = new PictureRows(source, model, &destroyed);
        {
            std::unique_ptr<TiledImageDecomposer> job =
                decomposerFor(orientation, image.get(), rows, window.at, false, clearColour(model));
            if (manager != nullptr)
                manager->adopt(job.get(), session->jobManager());
            job->doJob();
            if (rows->pulled() != size.height)
                return "rows pulled " + std::to_string(rows->pulled());
        }
        if (destroyed != 1)
            return "the provider was not deleted";

        std::string const whole = read(*image, Size(kImage), Offset(0, 0), 0, expected, manager.get());
        if (!whole.empty())
            return "image: " + whole;
        std::string const back = read(*image, window.size, window.at, orientation, source, manager.get());
        if (!back.empty())
            return "read back: " + back;
        return "";
    }

    static std::string read(TiledImage const& image, Size const& size, Offset const& at, int orientation,
                            Picture const& expected, GrantingManager* manager)
    {
        std::unique_ptr<RowProviderInterface> rows(
            RowComposer::construct(&image, size, at, static_cast<Orientation>(orientation)));
        if (rows == nullptr)
            return "no composer";
        if (manager != nullptr)
            manager->registerJob(dynamic_cast<Job*>(rows.get()));
        return firstDifference(expected, *rows);
    }
};

TEST_F(TileRowsRoundTrip, EveryOrientationWidthTileSizeWindowAndGrant)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    SyncAio aio;
    DMA::BitsPerPixel const widths[] = {DMA::kBits1, DMA::kBits8, DMA::kBits16, DMA::kBits32, DMA::kBits64,
                                        DMA::kBits128};
    int failures = 0;
    for (DMA::BitsPerPixel bpp : widths) {
        AnyTileModel const model(bpp);
        for (DataModel::TileSize tileSize : {DataModel::kTileSize64, DataModel::kTileSize128}) {
            Background const background(model, kImage, tileSize);
            for (Window const& window : kWindows) {
                for (int orientation = 0; orientation < 8; ++orientation) {
                    for (Grants grants : {Grants::kFull, Grants::kOneTileLimit, Grants::kSingleTiles}) {
                        std::string const fault = roundTrip(model, background, window, orientation, grants);
                        if (fault.empty())
                            continue;
                        ADD_FAILURE() << bitsOf(bpp) << " bits, tiles of " << edgeOf(tileSize) << ", "
                                      << window.what << ", orientation " << orientation << ", " << grantsName(grants)
                                      << ": " << fault;
                        if (++failures == 10)
                            return;
                    }
                }
            }
        }
    }
}

} // namespace
