// libFuzzer target for the side-file readers (world, resource and tab files).
//
// Run:           scripts/fuzz.sh -t 600 sidefile
//
// Input: a 5-byte header, then the side file's bytes.
//   byte 0: bits 0-1 the file made of them (0 world, 1 resource, 2 tab, 3 all three), bit 2
//           whether the reader's orientation is set to 0
//   bytes 1-2, 3-4: image height and width, signed little-endian
// The files are read through a read-mode correlation set beside "img.tif" in a directory of the
// run's own. What is read must be finite (world: positive pixel sizes, a rotation in [0, 2 pi));
// a resource correlation read is written as versions 1 and 2 and read back to the same place.

#include "Vell/FormatCodecExceptions.h"
#include "Vell/ImageFormatCodec.h"
#include "Vell/ImagePixel.h"
#include "VellFormats/Correlation/CorrelationPropertySetIterator.h"
#include "VellFormats/Correlation/FormatCodecResourceCorrelation.h"
#include "VellFormats/Correlation/FormatCodecWorldCorrelation.h"
#include "tests/fuzz/FuzzDirectory.h"
#include "tests/support/FakeCodec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace {

FuzzDirectory const& directory()
{
    static FuzzDirectory const directory("sidefile-fuzz");
    return directory;
}

std::string file(char const* name) { return directory().file(name); }

void put(char const* name, std::uint8_t const* data, std::size_t size, bool wanted)
{
    if (wanted)
        directory().write(name, data, size);
    else
        unlink(file(name).c_str());
}

Vell::FileSpecifier spec(std::string const& path)
{
    return Vell::FileSpecifier(Vell::AsciiStringBuffer(path.c_str()), Vell::FileSpecifier::kPath);
}

bool finite(Vell::FormatCodecCorrelation const& c)
{
    Vell::Point3d p;
    Vell::Vector2d s;
    Vell::Vector2d r;
    double rotation = 0.0;
    c.getInsertionPoint(p);
    c.getScale(s);
    c.getResolution(r);
    c.getRotation(rotation);
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(s.x) && std::isfinite(s.y) &&
           std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(rotation);
}

// Writes the values of a read resource correlation as the given bits would and reads them back.
void rewrite(FormatCodecResourceCorrelation const& read, int bits, int height, int width)
{
    Vell::Point3d where;
    read.getInsertionPoint(where);
    Vell::Vector2d scale;
    read.getScale(scale);
    Vell::Vector2d resolution;
    read.getResolution(resolution);
    FormatCodecResourceCorrelation writer(spec(file("out.tif")));
    writer.setInsertionPoint(where);
    writer.setScale(scale);
    writer.setResolution(resolution);
    writer.setImageDimensions(height, width);
    writer.setImageBitsPerPixel(bits);
    try {
        writer.writeCorrelation();
    } catch (Vell::FileIOException* e) {
        delete e;
        __builtin_trap();
    }
    VellTest::FakeCodec codec;
    FormatCodecResourceCorrelation again(codec, spec(file("out.tif")), nullptr);
    again.setImageDimensions(height, width);
    again.readCorrelation();
    Vell::Point3d back;
    again.getInsertionPoint(back);
    if (!again.isValid() || back.x != where.x || back.y != where.y)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 5)
        return 0;
    int const kind = data[0] & 3;
    bool const byRows = (data[0] & 4) != 0;
    int const height = static_cast<std::int16_t>(data[1] | data[2] << 8);
    int const width = static_cast<std::int16_t>(data[3] | data[4] << 8);
    data += 5;
    size -= 5;
    put("img.tfw", data, size, kind == 0 || kind == 3);
    put("img.res", data, size, kind == 1 || kind == 3);
    put("img.tab", data, size, kind == 2 || kind == 3);

    VellTest::FakeCodec codec;
    CorrelationPropertySetIterator set(CorrelationPropertySetIterator::kRead, codec, spec(file("img.tif")), nullptr);
    for (set.start(); !set.endOfList(); set.step()) {
        auto* member = dynamic_cast<Vell::FormatCodecExternalCorrelation*>(set.openProperty());
        if (member == nullptr)
            __builtin_trap();
        member->setImageDimensions(height, width);
        if (byRows)
            member->setOrientation(Vell::kRowsDownLeftToRight);
        member->readCorrelation();
        set.closeProperty();
        if (!member->isValid())
            continue;
        if (!finite(*member))
            __builtin_trap();
        if (auto const* world = dynamic_cast<FormatCodecWorldCorrelation*>(member)) {
            Vell::Vector2d r;
            double rotation = 0.0;
            world->getResolution(r);
            world->getRotation(rotation);
            if (!(r.x > 0.0 && r.y > 0.0 && rotation >= 0.0 && rotation < 6.283185307179586))
                __builtin_trap();
        }
        if (auto const* resource = dynamic_cast<FormatCodecResourceCorrelation*>(member)) {
            rewrite(*resource, 1, height, width);
            rewrite(*resource, 8, height, width);
        }
    }
    return 0;
}
