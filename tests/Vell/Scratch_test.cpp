// Development-time dump of rotations for peer comparisons (not committed).
#include "Vell/OrientedRotate.h"
#include "Vell/Rotate.h"
#include "Vell/Transforms.h"
#include "Vell/NearestNeighborRotate.h"
#include "RotateFixtures.h"
#include <cstdio>
#include <fstream>
using namespace Vell;
namespace {
class Scratch : public VellTest::SessionTest {};
// Writes the pixels of rows as headerless bytes to name.raw and the size to name.txt. The stride
// is only passed on to the text file and plays no part in reading pixels. The directory must exist
// beforehand, since an ofstream does not create it.
void dump(std::string const& name, RowProviderInterface& rows, int stride) {
    Size s = rows.size();
    VellTest::Bytes b = VellTest::pixelsOf(rows);
    std::ofstream f("/tmp/rotscratch/" + name + ".raw", std::ios::binary);
    f.write(reinterpret_cast<char const*>(b.data()), b.size());
    std::ofstream t("/tmp/rotscratch/" + name + ".txt");
    t << s.width << " " << s.height << " " << stride << "\n";
}
TEST_F(Scratch, Dump) {
    auto in = VellTest::structuredRgba(2048, 2000, 1500);
    {
        std::ofstream f("/tmp/rotscratch/in.raw", std::ios::binary);
        for (auto const& r : in.rows) f.write(reinterpret_cast<char const*>(r.data()), 2000 * 4);
    }
    ImagePixel fill(DataModelAttributes::kPixelRgba); fill.setToZero();
    // The angles are q times pi/2, so 1, 2 and 3 give 90, 180 and 270 degrees.
    for (int q = 1; q < 4; ++q) {
        std::unique_ptr<RowProviderInterface> r(newRotateFilter(VellTest::rowsOf(in), q * 3.14159265358979323846 / 2, fill, Shear::kInterpolated, false, false));
        dump("quarter" + std::to_string(q), *r, 4);
    }
    for (int o = 0; o < 8; ++o) {
        OrientedRotate r(VellTest::rowsOf(in), static_cast<Orientation>(o), 0.0, fill, Rotate::kInterpolated, false, false);
        dump("orient" + std::to_string(o), r, 4);
    }
    for (int deg : {10, 30, -44}) {
        for (int q = 0; q < 2; ++q) {
            Rotate r(VellTest::rowsOf(in), deg * 3.14159265358979323846 / 180, fill, q ? Rotate::kRounded : Rotate::kInterpolated, false, false);
            Point2d o(0.0, 0.0); r.transform(o);
            std::string name = "rot" + std::to_string(deg) + (q ? "r" : "i");
            dump(name, r, 4);
            // Appends, because dump has already written the size line to this file; opening it
            // afresh would erase that line.
            std::ofstream t("/tmp/rotscratch/" + name + ".txt", std::ios::app);
            // 17 significant digits are enough to read a double back exactly.
            t.precision(17);
            t << o.x << " " << o.y << "\n";
            Point2d cs[4] = {Point2d(0, 0), Point2d(1999, 0), Point2d(1999, 1499), Point2d(0, 1499)};
            // The corner is copied into c because transform changes its argument in place; cs
            // keeps the source corners.
            for (auto c : cs) { r.transform(c); t << c.x << " " << c.y << "\n"; }
        }
    }
}
}
