// Option parsing of mksid3.
#include "MG3EncoderArguments.h"

#include "MG3ColorModel.h"
#include "MG3PlaneLocker.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace MrSidTest {

// Turns the command line of the encoder into one filled argument structure, or throws
// std::invalid_argument with a message naming what is wrong. A single pass over the arguments
// checks each value on its own and collects the file names. Rules that tie options together are
// checked after the pass, so options may come in any order. A separate function works out how many
// wavelet levels suit an image size.
char const* const kMksid3Usage =
    "usage: mksid3 [options] in.tif out.sid\n"
    "       mksid3 [options] --mosaic in.tif more.tif ... out.sid\n"
    "Encodes a GDAL-readable image (8- or 16-bit samples) as a generation-3 MrSID file for tests.\n"
    "A mosaic makes input i image i of the file, placed by its own georeference.\n"
    "  --levels N          wavelet levels (default: as many as fit, at most 5)\n"
    "  --subblock S        subblock edge (default 64)\n"
    "  --color none|yiq|yiqk  colour transform (default none)\n"
    "  --planes mq|raw|mixed  plane coding (default mq)\n"
    "  --last-plane P      keep planes 1..P only, 1 to 31 (default 31: lossless)\n"
    "  --style 0|2|3       planeset style: interleaved, data first, raster blocks (default 2)\n"
    "  --order pipe|subband  planeset order (default pipe)\n"
    "  --codes long|short  plane length codes (default long)\n"
    "  --key-id-width 0|1|2|4  key id bytes in front of each plane (default 0; a scene lock's own)\n"
    "  --optimizable       a 16-bit value in front of each plane\n"
    "  --lock image|scale|scene  lock the planes with passwords (needs --password)\n"
    "  --password P        key i's password, given once per key; the last serves the rest\n"
    "  --last-key K        scale and scene locks: keys 0..K, 0 to 255 (default 0)\n"
    "  --top T             scale and scene locks: the key of the coarsest scale, 0 to 255 (default 0)\n"
    "  --scene X0,Y0,X1,Y1 scene lock: the locked rectangle (default the whole image)\n"
    "  --records old|new   key records: user key as content key, or sealed content keys (default old)\n"
    "  --sections N        raster blocks: data-first sections (default 2)\n"
    "  --no-metadata       no classical metadata block\n"
    "  --ll-share F        share of each low band moved into its LL subband, 0 to 1 (default 0)\n"
    "  --seed N            seed of the random choices (default 1)\n"
    "  --mg2-tiles I,J,... mosaic tiles coded as embedded generation-2 images (unsigned samples)\n";

namespace {

// Reads a whole decimal text or throws. Empty text needs its own test because strtoull then stops
// at the terminator, just as it does after a good number. A leading minus is refused because
// strtoull would wrap -1 round to the largest value. Digits that overflow come back as that
// largest value and so fail any smaller max.
unsigned long long number(std::string const& option, std::string const& text, unsigned long long max)
{
    char* end = nullptr;
    unsigned long long const v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-' || v > max)
        throw std::invalid_argument(option + ": not a number up to " + std::to_string(max) + ": " + text);
    return v;
}

// Splits at the first three commas and gives the fourth field all the rest, so in 1,2,3,4,5 the
// last field is "4,5" and number() refuses it.
void sceneRectangle(std::string const& text, std::int32_t rect[4])
{
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t const comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos)
            throw std::invalid_argument("--scene: not X0,Y0,X1,Y1: " + text);
        // The limit keeps the cast within 32 signed bits and the corners from being negative,
        // which the checks for a given --scene depend on.
        rect[i] = static_cast<std::int32_t>(number("--scene", text.substr(at, comma - at), 0x7FFFFFFF));
        at = comma + 1;
    }
    // Equal corners pass; only a second corner before the first is refused.
    if (rect[2] < rect[0] || rect[3] < rect[1])
        throw std::invalid_argument("--scene: an empty rectangle: " + text);
}

} // namespace

// Throws at the first bad argument. A repeated option overwrites its earlier value, except
// --password and --mg2-tiles, which add to their lists.
Mksid3Arguments parseMksid3Arguments(std::vector<std::string> const& args)
{
    Mksid3Arguments a;
    std::vector<std::string> files;
    bool keyIdWidthGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& o = args[i];
        if (o == "-h" || o == "--help") {
            // The pass goes on after a help request, so a bad option elsewhere still throws.
            a.help = true;
            continue;
        }
        if (o == "--optimizable") {
            a.options.optimizable = true;
            continue;
        }
        if (o == "--mosaic") {
            a.mosaic = true;
            continue;
        }
        if (o == "--no-metadata") {
            a.options.classicalMetadata = false;
            continue;
        }
        // Whatever does not begin with two dashes is a file name, even with a single dash in
        // front.
        if (o.size() < 2 || o.compare(0, 2, "--") != 0) {
            files.push_back(o);
            continue;
        }
        if (i + 1 >= args.size())
            throw std::invalid_argument(o + " needs a value");
        // The next argument is taken as the value whatever it looks like, even if it begins with
        // dashes.
        std::string const& v = args[++i];
        EncoderOptions& e = a.options;
        if (o == "--levels") {
            e.levels = unsigned(number(o, v, 31));
            // Records that a level count was given, which even an explicit 0 does.
            a.defaultLevels = false;
        } else if (o == "--subblock") {
            e.subblockSize = unsigned(number(o, v, 0xFFFF));
            if (e.subblockSize == 0)
                throw std::invalid_argument("--subblock: 0");
        } else if (o == "--color") {
            if (v == "none")
                e.colorTransform = kColorIdentity;
            else if (v == "yiq")
                e.colorTransform = kColorYIQ;
            else if (v == "yiqk")
                e.colorTransform = kColorYIQK;
            else
                throw std::invalid_argument("--color: " + v);
        } else if (o == "--planes") {
            if (v == "mq")
                e.planeMode = PlaneMode::MQ;
            else if (v == "raw")
                e.planeMode = PlaneMode::Raw;
            else if (v == "mixed")
                e.planeMode = PlaneMode::Mixed;
            else
                throw std::invalid_argument("--planes: " + v);
        } else if (o == "--last-plane") {
            e.lastPlane = unsigned(number(o, v, 31));
            if (e.lastPlane == 0)
                throw std::invalid_argument("--last-plane: 0");
        } else if (o == "--style") {
            e.planesetStyle = unsigned(number(o, v, 3));
            if (e.planesetStyle == 1)
                throw std::invalid_argument("--style: 1");
        } else if (o == "--order") {
            if (v == "pipe")
                e.planesetOrder = 1;
            else if (v == "subband")
                e.planesetOrder = 5;
            else
                throw std::invalid_argument("--order: " + v);
        } else if (o == "--codes") {
            if (v != "long" && v != "short")
                throw std::invalid_argument("--codes: " + v);
            e.longLengthCodes = v == "long";
        } else if (o == "--key-id-width") {
            e.keyIdWidth = unsigned(number(o, v, 4));
            if (e.keyIdWidth == 3)
                throw std::invalid_argument("--key-id-width: 3");
            // Tells an explicit width of 0 apart from no option at all; scene locks need the
            // difference below.
            keyIdWidthGiven = true;
        } else if (o == "--lock") {
            if (v == "image")
                e.lock.kind = 1;
            else if (v == "scale")
                e.lock.kind = 2;
            else if (v == "scene")
                e.lock.kind = 3;
            else
                throw std::invalid_argument("--lock: " + v);
        } else if (o == "--password") {
            if (v.empty() || v.size() > 255)
                throw std::invalid_argument("--password: 1 to 255 bytes");
            // The order on the command line is kept, as it decides which key a password belongs
            // to.
            e.lock.passwords.push_back(v);
        } else if (o == "--last-key") {
            e.lock.lastKey = unsigned(number(o, v, 255));
        } else if (o == "--top") {
            e.lock.top = unsigned(number(o, v, 255));
        } else if (o == "--scene") {
            sceneRectangle(v, e.lock.rect);
        } else if (o == "--records") {
            if (v != "old" && v != "new")
                throw std::invalid_argument("--records: " + v);
            e.lock.newRecords = v == "new";
        } else if (o == "--sections") {
            e.sections = unsigned(number(o, v, 1000000));
        } else if (o == "--ll-share") {
            char* end = nullptr;
            e.llShare = std::strtod(v.c_str(), &end);
            // Written as a negated range test so that NaN, which strtod accepts and which fails
            // both comparisons, is refused too.
            if (v.empty() || *end != '\0' || !(e.llShare >= 0.0 && e.llShare <= 1.0))
                throw std::invalid_argument("--ll-share: not between 0 and 1: " + v);
        } else if (o == "--seed") {
            e.seed = number(o, v, ~0ull);
        } else if (o == "--mg2-tiles") {
            std::size_t start = 0;
            // The bound includes v.size(), so an empty list or a trailing comma yields an empty
            // last field, which number() refuses. For "2,5" start goes 0, 2, 4 and the loop ends
            // after two tiles.
            while (start <= v.size()) {
                std::size_t const comma = std::min(v.find(',', start), v.size());
                unsigned const tile = unsigned(number(o, v.substr(start, comma - start), 0xFFFFFFFFu));
                if (tile == 0)
                    throw std::invalid_argument("--mg2-tiles: tiles count from 1");
                a.mg2Tiles.push_back(tile);
                start = comma + 1;
            }
        } else {
            throw std::invalid_argument("unknown option " + o);
        }
    }
    // Help skips the rules below, so it works without files; the input and output names are then
    // not filled in.
    if (a.help)
        return a;
    LockOptions const& lock = a.options.lock;
    // A non-negative rect[2] marks a given --scene. The other options are recognised by their
    // values, so --last-key 0 or --records old passes without a lock.
    if (lock.kind == 0 && (!lock.passwords.empty() || lock.lastKey != 0 || lock.top != 0 || lock.rect[2] >= 0 ||
                           lock.newRecords))
        throw std::invalid_argument("lock options without --lock");
    if (lock.kind != 0 && lock.passwords.empty())
        throw std::invalid_argument("--lock needs --password");
    if (lock.kind == 1 && (lock.lastKey != 0 || lock.top != 0))
        throw std::invalid_argument("an image lock has one key and no top");
    if (lock.kind != 3 && lock.rect[2] >= 0)
        throw std::invalid_argument("--scene needs --lock scene");
    // Scene locks keep key ids with the planes.
    if (lock.kind == 3 && !keyIdWidthGiven)
        a.options.keyIdWidth = lockKeyIdWidth(lock);
    // A mosaic may have a single input, but outside a mosaic exactly two names are accepted. At
    // least two names also make the back and front accesses below valid.
    if (files.size() < 2 || (!a.mosaic && files.size() != 2))
        throw std::invalid_argument(a.mosaic ? "expected inputs and an output file"
                                             : "expected an input and an output file");
    a.output = files.back();
    // The output has to leave the list before it becomes the inputs, or it would count as a mosaic
    // tile.
    files.pop_back();
    a.input = files.front();
    a.inputs = files;
    // Tiles count from 1, so with two inputs 2 is the last valid tile. Outside a mosaic any tile
    // is refused.
    for (unsigned tile : a.mg2Tiles)
        if (tile > a.inputs.size() || !a.mosaic)
            throw std::invalid_argument("--mg2-tiles: no mosaic tile " + std::to_string(tile));
    return a;
}

// Halves both sides, rounding up, while each stays at least 3, for at most five levels. 20 by 9
// goes to 10 by 5 and 5 by 3; the next step would give 3 by 2, so the result is 2. A side below 5
// gives 0.
unsigned defaultLevels(unsigned width, unsigned height)
{
    unsigned levels = 0;
    // 64 bits keep w + 1 from wrapping at the largest unsigned size.
    std::uint64_t w = width, h = height;
    while (levels < 5 && (w + 1) / 2 >= 3 && (h + 1) / 2 >= 3) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++levels;
    }
    return levels;
}

} // namespace MrSidTest
