// Images held through the front while their files are cut short, removed or replaced: every
// format in every paging mode it has, each case in a process of its own (vell_held_probe), so
// that a signal fails that case. A row read afterwards must be the original pixels, zeros, or the
// library's exception, and an image over an untouched copy of the file must read as before.
//
// By default each format and paging mode runs with its files kept open, cut to half and removed,
// and one format of each family also with the file written over or replaced as its reader would
// be likeliest to misread. VELL_HELD_TABLE=full runs the whole table, some three minutes of CPU
// in a sanitizer build: KeepImageFilesOpen Never and Always, and every change (cut to half and to
// nothing, removed, replaced by a larger image, written over by one of the same layout and by a
// smaller one).
#include "FrontRun.h"
#include "GdalCopy.h"
#include "GdalDem.h"
#include "Jpeg2000Files.h"
#include "MG2TestEncoder.h"
#include "MG3TestEncoder.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using VellTest::FrontRun;

// Over a million pixels, so that delay load applies; no more than 2048 wide, so that the image's
// tiles are the TIFF files' 128 pixels and direct reads apply; and in few rows, each of which the
// probe and the pager read again after a throw. Whole reads take smaller files.
constexpr int kWide = 2048;
constexpr int kHigh = 520;
constexpr int kSmallWide = 320;
constexpr int kSmallHigh = 240;

enum class Paging { kWhole, kDirect, kDelay, kDecodeAlways };

struct Mode {
    Paging paging;
    const char* name;
    const char* settings;
    const char* expected; // the probe's name of the paging the image gets
};

const Mode kModes[] = {
    {Paging::kWhole, "whole", "<DelayLoadBehaviour>Disable</DelayLoadBehaviour><DisableDirectLoad>true</DisableDirectLoad>",
     "whole"},
    {Paging::kDirect, "direct",
     "<DelayLoadBehaviour>Disable</DelayLoadBehaviour><DisableDirectLoad>false</DisableDirectLoad>", "direct"},
    {Paging::kDelay, "delay", "<DelayLoadBehaviour>Enable</DelayLoadBehaviour><DisableDirectLoad>true</DisableDirectLoad>",
     "delay"},
    {Paging::kDecodeAlways, "delay-uncached",
     "<DelayLoadBehaviour>TreatAsDirectLoad</DelayLoadBehaviour><DisableDirectLoad>true</DisableDirectLoad>", "delay"},
};

// The changes, as the table names them: "shrunk" is a smaller image written over the file.
const char* const kChanges[] = {"half", "empty", "removed", "replaced", "rewritten", "shrunk"};
const char* const kKeepOpen[] = {"Never", "Always"};

struct Format {
    const char* name;
    const char* extension;
    std::vector<Paging> modes;
    // The change beyond a cut and a removal that the default run makes, if any.
    const char* rewrite;
};

// TIFF frames read windows of uncompressed strips only, and page stored tiles of the image's tile
// size straight from the file (128 pixels for these RGB images). Frames that decode windows at
// reduced sizes keep no decoded tiles, so their two delay modes are one. The JPEG 2000 and MrSID
// readers open the file again by name for every decode, and read it by the layout read at
// opening: past the planes of a smaller image, or another image's planes where the first one's
// were.
const Format kFormats[] = {
    {"tiff-strips", ".tif", {Paging::kWhole, Paging::kDelay, Paging::kDecodeAlways}, "rewritten"},
    {"tiff-tiles", ".tif", {Paging::kWhole, Paging::kDirect}, nullptr},
    {"tiff-tiles-lzw", ".tif", {Paging::kWhole, Paging::kDirect}, nullptr},
    {"png", ".png", {Paging::kWhole}, "replaced"},
    {"jpeg", ".jpg", {Paging::kWhole}, "shrunk"},
    {"dem", ".dem", {Paging::kWhole}, "rewritten"},
    {"jpeg2000", ".jp2", {Paging::kWhole, Paging::kDelay}, "shrunk"},
    {"mrsid-mg2", ".sid", {Paging::kWhole, Paging::kDelay}, nullptr},
    {"mrsid-mg3", ".sid", {Paging::kWhole, Paging::kDelay}, "rewritten"},
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

bool fullTable()
{
    const char* const table = std::getenv("VELL_HELD_TABLE");
    return table != nullptr && std::string(table) == "full";
}

// RGB pixels of a pattern that differs for each seed.
unsigned char sample(int x, int y, int band, int seed)
{
    return static_cast<unsigned char>((x * (3 + band + seed) + y * (5 - band) + ((x * y + 7 * band) % 23) * 9) ^
                                      (seed * 77 + ((x ^ y) & 0x3F)));
}

// An RGB image written by GDAL's driver from memory, with the driver's creation options.
bool writeGdal(const std::string& path, const char* driver, int width, int height, int seed,
               std::vector<std::string> const& options)
{
    GDALAllRegister();
    GDALDatasetH source = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 3, GDT_Byte, nullptr);
    if (source == nullptr)
        return false;
    std::vector<unsigned char> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    bool ok = true;
    for (int band = 0; band < 3 && ok; ++band) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    sample(x, y, band, seed);
        ok = GDALRasterIO(GDALGetRasterBand(source, band + 1), GF_Write, 0, 0, width, height, plane.data(), width,
                          height, GDT_Byte, 0, 0) == CE_None;
    }
    ok = ok && VellTest::gdalCopy(driver, path, source, options);
    GDALClose(source);
    return ok;
}

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The format's file of the seed's pattern: two seeds give two files of one size and layout.
bool makeFile(const std::string& format, const std::string& path, int seed, int width, int height)
{
    if (format == "tiff-strips")
        return writeGdal(path, "GTiff", width, height, seed, {"BLOCKYSIZE=16"});
    if (format == "tiff-tiles")
        return writeGdal(path, "GTiff", width, height, seed, {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128"});
    if (format == "tiff-tiles-lzw")
        return writeGdal(path, "GTiff", width, height, seed,
                         {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "COMPRESS=LZW"});
    if (format == "png")
        return writeGdal(path, "PNG", width, height, seed, {});
    if (format == "jpeg")
        return writeGdal(path, "JPEG", width, height, seed, {"QUALITY=90"});
    if (format == "jpeg2000")
        // Lossy, so that the many decodes of a file cut short (each row read again) stay quick.
        return writeGdal(path, "JP2OpenJPEG", width, height, seed, {"QUALITY=10", "BLOCKXSIZE=256", "BLOCKYSIZE=256"});
    if (format == "dem") {
        const double geoTransform[6] = {500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
        return VellTest::writeGdalDem(
            path, VellTest::gdalRaster(width, height, geoTransform,
                                       [seed](int x, int y) { return 100 + sample(x, y, 0, seed) * (seed + 1); }),
            32611, false);
    }
    // Lossy, like the JPEG 2000 files: fewer coded bits make the many decodes quicker.
    const MG2Enc::SourceImage picture = MG2Enc::syntheticImage(width, height, 3, false, std::uint64_t(seed) + 1);
    if (format == "mrsid-mg2") {
        MG2Enc::Options options;
        options.keepPlanes = false;
        options.binWidth = 8.0f;
        return writeBytes(path, MG2Enc::encode(picture, options).bytes);
    }
    MrSidTest::SourceImage source;
    source.width = unsigned(width);
    source.height = unsigned(height);
    for (const auto& plane : picture.planes)
        source.bands.emplace_back(plane.begin(), plane.end());
    MrSidTest::EncoderOptions options;
    options.levels = 4;
    options.colorTransform = 10;
    options.lastPlane = 26;
    MrSidTest::writeSidFile(MrSidTest::encodeImage(source, options), path);
    return true;
}

// The files of one format and size: the fixture and, as the changes need them, another image of
// the same size and layout and a smaller one that are written over it, and a larger one that is
// moved into its name. Each change as the probe takes it, by its name in the table.
struct Files {
    std::string fixture;
    std::map<std::string, std::string> changes;
};

Files makeFiles(const FrontRun& front, const Format& format, const std::string& size, int width, int height,
                const std::vector<std::string>& changes)
{
    const std::string dir = front.dirPath("files-" + size) + "/";
    Files files{dir + "fixture" + format.extension, {}};
    EXPECT_TRUE(makeFile(format.name, files.fixture, 0, width, height));
    auto other = [&](const std::string& name, int seed, int otherWidth, int otherHeight) {
        const std::string path = dir + name + format.extension;
        EXPECT_TRUE(makeFile(format.name, path, seed, otherWidth, otherHeight));
        return path;
    };
    for (const std::string& change : changes) {
        std::string& word = files.changes[change];
        if (change == "rewritten")
            word = "rewritten=" + other("same-layout", 1, width, height);
        else if (change == "shrunk")
            word = "rewritten=" + other("smaller", 3, width / 2, height / 2);
        else if (change == "replaced")
            word = "replaced=" + other("larger", 2, width + 64, height + 48);
        else
            word = change;
    }
    return files;
}

// One "same 10 zero 2 ..." tally of the probe.
struct Tally {
    std::map<std::string, int> counts;

    int operator[](const std::string& key) const
    {
        auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    }

    // The counts that are not zero, for the table.
    std::string brief() const
    {
        std::string out;
        for (const char* key : {"same", "zero", "mixed", "thrown", "garbage", "foreign"})
            if ((*this)[key] > 0)
                out += std::string(out.empty() ? "" : " ") + key + " " + std::to_string((*this)[key]);
        return out.empty() ? "-" : out;
    }
};

Tally parseTally(const std::string& words)
{
    Tally tally;
    std::istringstream in(words);
    std::string key;
    int count = 0;
    while (in >> key >> count)
        tally.counts[key] = count;
    return tally;
}

// One case's line of the probe, cut at its " | " fields.
struct Outcome {
    bool reported = false;
    std::string end;
    std::string paging;
    int height = 0;
    Tally before, rows, context;
    std::string other, rowsMessage, contextMessage;
};

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
        out.push_back(line.substr(at, bar - at));
    out.push_back(line.substr(at));
    return out;
}

void parseCase(const std::string& line, Outcome& outcome)
{
    std::vector<std::string> parts = fields(line);
    if (parts.size() != 6)
        return;
    std::istringstream head(parts[0]);
    std::string word, index, before;
    head >> word >> index >> word >> outcome.paging >> word >> outcome.height >> word;
    std::getline(head, before);
    outcome.before = parseTally(before);
    outcome.rows = parseTally(parts[1].substr(std::string("rows ").size()));
    outcome.context = parseTally(parts[2].substr(std::string("context ").size()));
    outcome.other = parts[3].substr(std::string("other ").size());
    outcome.rowsMessage = parts[4].substr(std::string("rows:").size());
    outcome.contextMessage = parts[5].substr(std::string("context:").size());
    outcome.reported = true;
}

class HeldFileChanges : public ::testing::TestWithParam<Format> {};

TEST_P(HeldFileChanges, RowsAreOriginalZeroOrTheLibrarysException)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    const Format& format = GetParam();
    const bool full = fullTable();
    std::vector<std::string> changes = {"half", "removed"};
    if (full)
        changes.assign(std::begin(kChanges), std::end(kChanges));
    else if (format.rewrite != nullptr)
        changes.push_back(format.rewrite);
    std::vector<std::string> keeps = {"Always"};
    if (full)
        keeps.assign(std::begin(kKeepOpen), std::end(kKeepOpen));

    FrontRun front;
    const bool paged = format.modes.size() > 1;
    const Files small = makeFiles(front, format, "small", kSmallWide, kSmallHigh, changes);
    const Files large = paged ? makeFiles(front, format, "large", kWide, kHigh, changes) : small;
    const std::string swap = front.dirPath("swap");

    int run = 0;
    for (const Mode& mode : kModes) {
        if (std::find(format.modes.begin(), format.modes.end(), mode.paging) == format.modes.end())
            continue;
        for (const std::string& keep : keeps) {
            front.configure(std::string(mode.settings) + "<KeepImageFilesOpen>" + keep + "</KeepImageFilesOpen>" +
                            "<SwapFileDirectories>" + swap + "/</SwapFileDirectories>");
            const Files& files = mode.paging == Paging::kWhole ? small : large;
            const std::string work = front.dirPath("run" + std::to_string(run++));
            std::string words = "'" + work + "'";
            for (const std::string& change : changes)
                words += " '" + files.fixture + "' '" + files.changes.at(change) + "'";
            std::vector<std::string> lines = front.run(words, VELL_HELD_PROBE);

            std::vector<Outcome> outcomes(changes.size());
            for (const std::string& line : lines) {
                std::istringstream in(line);
                std::string word;
                std::size_t index = 0;
                if (!(in >> word >> index) || index >= outcomes.size())
                    continue;
                if (word == "case")
                    parseCase(line, outcomes[index]);
                else if (word == "end")
                    std::getline(in >> std::ws, outcomes[index].end);
            }

            for (std::size_t i = 0; i < changes.size(); ++i) {
                const Outcome& o = outcomes[i];
                const std::string& change = changes[i];
                const std::string label = std::string(format.name) + " " + mode.name + " keep " + keep + " " + change;
                SCOPED_TRACE(label);
                std::printf("%-12s %-15s %-6s %-9s | %-6s | rows %-22s | context %-22s | other %s\n", format.name,
                            mode.name, keep.c_str(), change.c_str(), o.paging.c_str(), o.rows.brief().c_str(),
                            o.context.brief().c_str(), o.other.c_str());
                // No signal, no hang, no leak: the case's process ended by itself, normally.
                EXPECT_EQ(o.end, "exit 0");
                ASSERT_TRUE(o.reported) << ::testing::PrintToString(lines);
                EXPECT_EQ(o.paging, mode.expected);
                const int quarter = o.height / 4 + 1;
                EXPECT_EQ(o.before["same"], quarter) << o.before.brief();
                for (const Tally* tally : {&o.rows, &o.context}) {
                    EXPECT_EQ((*tally)["garbage"], 0) << tally->brief() << o.rowsMessage << o.contextMessage;
                    EXPECT_EQ((*tally)["foreign"], 0) << tally->brief() << o.rowsMessage << o.contextMessage;
                    EXPECT_EQ((*tally)["same"] + (*tally)["zero"] + (*tally)["mixed"] + (*tally)["thrown"] +
                                  (*tally)["garbage"],
                              o.height)
                        << tally->brief();
                }
                EXPECT_EQ(o.other, "same");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, HeldFileChanges, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
