// Images held through the front while their files are cut short, removed, renamed, touched,
// replaced, or only given another mode, owner, attribute or name: every format in every paging
// mode it has. The cases of one paging mode and keep setting run one after another in a process of
// their own (vell_held_probe), so that a signal or a leak fails them, not the others. A row read
// afterwards must be the original pixels or the library's exception, never zeros, another file's
// pixels or a mix; a change that leaves the file's bytes and modification time alone reads on with
// the original pixels; a reader that keeps its file open reads a removed, renamed or renamed-over
// file as it was; an image over an untouched copy of the file must read as before. Only a rewrite
// in place that puts the modification time back goes unseen: its rows may be the new file's.
//
// By default each format runs a sample of two changes (one made in place, one through the file's
// name) spread over its paging modes, and every change, dealt out in turn to its quick modes, with
// its files kept open. The default leaves out KeepImageFilesOpen Never, and every change but the
// sample in the modes that are not quick: TIFF's whole images (read at opening), and the delay
// load of JPEG 2000 and MrSID, whose cases cost seconds of CPU each in a sanitizer build.
// VELL_HELD_TABLE=full runs the whole table, minutes of CPU in a sanitizer build: KeepImageFilesOpen
// Never and Always, and every change in every mode.
#include "FormatFiles.h"
#include "FrontRun.h"
#include "Jpeg2000Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using VellTest::FrontRun;

// Whole reads take small files; paged ones take a size for each format (below).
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

// The changes, as the table names them. In place: "half" and "empty" cut the file, "touched" moves
// its modification time, "overviews" adds overviews (gdaladdo, TIFF only), "rewritten" writes
// another image of the same layout over it, as cp does, and "shrunk" a smaller one; "same-time"
// writes the other image over it and puts its times back (touch -r; the size is the same where the
// format is not compressed), "linked-rewritten" the same after giving the file a second name.
// Through the name: "removed"; "renamed" moves an image of the same size and layout into the name
// and "replaced" a larger one, as most programs save; "renamed-away" moves the file to another
// name. Metadata only: "chmod", "chown", "xattr", "acl", "accessed" (touch -a), "linked" (a second
// name): the file's bytes and modification time stay.
const char* const kChanges[] = {"half",     "empty",        "removed", "touched",  "overviews",        "renamed",
                                "replaced", "renamed-away", "rewritten", "same-time", "linked-rewritten", "shrunk",
                                "chmod",    "chown",        "xattr",   "acl",      "accessed",         "linked"};
const char* const kKeepOpen[] = {"Never", "Always"};

struct Format {
    const char* name;
    const char* extension;
    std::vector<Paging> modes;
    // The default run's changes: one made in place and one through the name, dealt out to the
    // paging modes in order; then every change, dealt out in turn to the quick modes, in the order
    // given: the modes that read the file after a change, where the format has one, whose cases
    // cost under a second of CPU in a sanitizer build.
    std::vector<Paging> quick;
    std::vector<const char*> sample;
    // Whether its images read through a descriptor kept open, which KeepImageFilesOpen Always then
    // holds on to, rather than open the file again by name for every read.
    bool keepsFile;
    // The size of the paged modes' files.
    int wide = 0;
    int high = 0;
};

// TIFF frames read windows of uncompressed strips only, and page stored tiles of the image's tile
// size straight from the file: tiled files of 64-pixel tiles, the size the image takes for a width
// of 512. Delay load needs over a million pixels: the stripped file is 1024 wide, whose image has
// 64-pixel tiles too. Both have rows of tiles that the probe's first quarter leaves unread or partly
// read. Small tiles keep cheap what a row costs after a throw, when the probe reads each row with
// a window of its own and the pager lays out the row of tiles under it. Frames that decode
// windows at reduced sizes keep no decoded tiles, so their two delay modes are one; their files are
// wide, in few rows, and each of their cases decodes the file several times over (a few seconds of
// CPU in a sanitizer build): the default runs the sample there. A whole TIFF, PNG, JPEG or DEM
// image is read at opening, so that only the paged modes of TIFF read the file after a change;
// whole JPEG 2000 and MrSID images decode their rows from the file again. Every reader keeps the
// descriptor it opened. tests/CMakeLists.txt has a CTest entry for each format, by its case's name.
const Format kFormats[] = {
    {"tiff-strips", ".tif", {Paging::kWhole, Paging::kDelay, Paging::kDecodeAlways}, {Paging::kDelay, Paging::kDecodeAlways},
     {"renamed", "same-time"}, true, 1024, 1040},
    {"tiff-tiles", ".tif", {Paging::kWhole, Paging::kDirect}, {Paging::kDirect}, {"removed", "overviews"}, true, 512, 256},
    {"tiff-tiles-lzw", ".tif", {Paging::kWhole, Paging::kDirect}, {Paging::kDirect}, {"replaced", "touched"}, true, 512,
     256},
    {"png", ".png", {Paging::kWhole}, {Paging::kWhole}, {"half", "replaced"}, true},
    {"jpeg", ".jpg", {Paging::kWhole}, {Paging::kWhole}, {"shrunk", "removed"}, true},
    {"dem", ".dem", {Paging::kWhole}, {Paging::kWhole}, {"same-time", "removed"}, true},
    {"jpeg2000", ".jp2", {Paging::kWhole, Paging::kDelay}, {Paging::kWhole}, {"touched", "renamed"}, true, 8192, 130},
    {"mrsid-mg2", ".sid", {Paging::kWhole, Paging::kDelay}, {Paging::kWhole}, {"half", "removed"}, true, 8192, 130},
    {"mrsid-mg3", ".sid", {Paging::kWhole, Paging::kDelay}, {Paging::kWhole}, {"rewritten", "renamed"}, true, 8192,
     130},
};

bool isTiff(const Format& format) { return std::string(format.extension) == ".tif"; }

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

bool fullTable()
{
    const char* const table = std::getenv("VELL_HELD_TABLE");
    return table != nullptr && std::string(table) == "full";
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
    if (changes.empty())
        return Files();
    const std::string dir = front.dirPath("files-" + size) + "/";
    Files files{dir + "fixture" + format.extension, {}};
    EXPECT_TRUE(VellTest::makeFormatFile(format.name, files.fixture, 0, width, height));
    auto other = [&](const std::string& name, int seed, int otherWidth, int otherHeight) {
        const std::string path = dir + name + format.extension;
        EXPECT_TRUE(VellTest::makeFormatFile(format.name, path, seed, otherWidth, otherHeight));
        return path;
    };
    std::string sameLayout;
    for (const std::string& change : changes) {
        if (files.changes.count(change) != 0)
            continue;
        std::string& word = files.changes[change];
        if (change == "rewritten" || change == "renamed" || change == "same-time" || change == "linked-rewritten") {
            if (sameLayout.empty())
                sameLayout = other("same-layout", 1, width, height);
            word = (change == "renamed" ? "replaced=" : change + "=") + sameLayout;
        } else if (change == "shrunk")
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
        for (const char* key : {"same", "new", "blend", "zero", "mixed", "thrown", "garbage", "foreign"})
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
    std::string skipped; // why the file system declined the change
    std::string end;
    double cpu = 0;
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

bool isOneOf(const std::string& change, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&change](const char* name) { return change == name; });
}

class HeldFileChanges : public ::testing::TestWithParam<Format> {};

TEST_P(HeldFileChanges, RowsAreOriginalOrTheLibrarysException)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    const Format& format = GetParam();
    const bool full = fullTable();
    std::vector<std::string> every;
    for (const char* change : kChanges)
        if (isTiff(format) || std::string(change) != "overviews")
            every.push_back(change);
    // The changes of each paging mode the format has: by default the sample's, dealt out in turn so
    // that each mode has one and each sample change a mode, then every other change dealt out in
    // turn to the quick modes, in the order the format gives them.
    std::vector<std::vector<std::string>> changesOf(std::size(kModes));
    std::vector<std::size_t> modes;
    for (std::size_t m = 0; m < std::size(kModes); ++m)
        if (std::find(format.modes.begin(), format.modes.end(), kModes[m].paging) != format.modes.end())
            modes.push_back(m);
    const auto add = [&changesOf](std::size_t m, const std::string& change) {
        std::vector<std::string>& changes = changesOf[m];
        if (std::find(changes.begin(), changes.end(), change) == changes.end())
            changes.push_back(change);
    };
    for (std::size_t m : modes)
        if (full)
            for (const std::string& change : every)
                add(m, change);
    if (!full) {
        for (std::size_t k = 0; k < modes.size(); ++k)
            for (std::size_t j = k; j < std::max(modes.size(), format.sample.size()); j += modes.size())
                if (j == k || j < format.sample.size())
                    add(modes[k], format.sample[j % format.sample.size()]);
        for (std::size_t j = 0; j < every.size(); ++j) {
            const Paging quick = format.quick[j % format.quick.size()];
            for (std::size_t m : modes)
                if (kModes[m].paging == quick)
                    add(m, every[j]);
        }
    }
    std::vector<std::pair<const Mode*, std::vector<std::string>>> plan;
    std::vector<std::string> smallChanges, largeChanges;
    for (std::size_t m : modes) {
        const Mode& mode = kModes[m];
        auto& sized = mode.paging == Paging::kWhole ? smallChanges : largeChanges;
        sized.insert(sized.end(), changesOf[m].begin(), changesOf[m].end());
        plan.emplace_back(&mode, changesOf[m]);
    }
    std::vector<std::string> keeps = {"Always"};
    if (full)
        keeps.assign(std::begin(kKeepOpen), std::end(kKeepOpen));

    FrontRun front;
    const Files small = makeFiles(front, format, "small", kSmallWide, kSmallHigh, smallChanges);
    const Files large = makeFiles(front, format, "large", format.wide, format.high, largeChanges);
    const std::string swap = front.dirPath("swap");

    // One probe runs every case, each paging mode and keep setting installed before its cases.
    struct Case {
        const Mode* mode;
        std::string keep;
        std::string change;
    };
    std::vector<Case> cases;
    std::string words = "'" + front.dirPath("work") + "'";
    for (const auto& [modeOf, changes] : plan) {
        const Mode& mode = *modeOf;
        for (const std::string& keep : keeps) {
            const std::string settings = std::string("settings-") + mode.name + "-" + keep + ".xml";
            front.configure(std::string(mode.settings) + "<KeepImageFilesOpen>" + keep + "</KeepImageFilesOpen>" +
                                "<SwapFileDirectories>" + swap + "/</SwapFileDirectories>",
                            settings);
            words += " '--settings=" + front.lib + "/" + settings + "'";
            const Files& files = mode.paging == Paging::kWhole ? small : large;
            for (const std::string& change : changes) {
                words += " '" + files.fixture + "' '" + files.changes.at(change) + "'";
                cases.push_back({&mode, keep, change});
            }
        }
    }
    std::vector<std::string> lines = front.run(words, VELL_HELD_PROBE);

    std::vector<Outcome> outcomes(cases.size());
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string word;
        std::size_t index = 0;
        if (line.rfind("process ", 0) == 0 || line.rfind("probe ", 0) == 0)
            std::printf("%-14s %s\n", format.name, line.c_str());
        if (!(in >> word >> index) || index >= outcomes.size())
            continue;
        Outcome& outcome = outcomes[index];
        if (word == "case" && line.find(" skipped ") != std::string::npos) {
            outcome.skipped = line.substr(line.find(" skipped ") + 9);
        } else if (word == "case") {
            parseCase(line, outcome);
        } else if (word == "cpu") {
            in >> outcome.cpu;
        } else if (word == "end") {
            std::getline(in >> std::ws, outcome.end);
        }
    }

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        const Mode& mode = *cases[i].mode;
        const std::string& keep = cases[i].keep;
        const std::string& change = cases[i].change;
        SCOPED_TRACE(std::string(format.name) + " " + mode.name + " keep " + keep + " " + change);
        if (!o.skipped.empty()) {
            std::printf("%-14s %-15s %-6s %-16s | skipped: %s\n", format.name, mode.name, keep.c_str(), change.c_str(),
                        o.skipped.c_str());
            EXPECT_EQ(o.end, "exit 0");
            continue;
        }
        std::printf("%-14s %-15s %-6s %-16s | %-6s | rows %-22s | context %-22s | other %s | cpu %.2f\n", format.name,
                    mode.name, keep.c_str(), change.c_str(), o.paging.c_str(), o.rows.brief().c_str(),
                    o.context.brief().c_str(), o.other.c_str(), o.cpu);
        // No signal, no hang, no leak: the case's process ended by itself, normally.
        EXPECT_EQ(o.end, "exit 0");
        ASSERT_TRUE(o.reported) << ::testing::PrintToString(lines);
        EXPECT_EQ(o.paging, mode.expected);
        const int quarter = o.height / 4 + 1;
        EXPECT_EQ(o.before["same"], quarter) << o.before.brief();
        // What leaves the bytes and the modification time alone leaves the pixels alone, whether
        // the reader keeps its descriptor or opens the file again by name.
        const bool metadataOnly = isOneOf(change, {"chmod", "chown", "xattr", "acl", "accessed", "linked"});
        // The file it keeps open is the one it opened, whatever now has its name.
        const bool asItWas = keep == "Always" && format.keepsFile &&
                             isOneOf(change, {"removed", "renamed", "replaced", "renamed-away"});
        // A rewrite in place that puts the modification time back keeps the file's identity (where
        // the size stays too): nothing tells the reader, which reads the new bytes where it had not
        // yet decoded the old, in any mix of the two files' pixels, as libtiff and GDAL do. Where
        // the size moved the change is seen as any other.
        const bool unseen = isOneOf(change, {"same-time", "linked-rewritten"});
        for (const Tally* tally : {&o.rows, &o.context}) {
            const std::string seen = tally->brief() + " |" + o.rowsMessage + " |" + o.contextMessage;
            // A row that reads is the original, or where the change is not seen the new file's:
            // never zeros, garbage, a mix with zeros or a foreign exception.
            for (const char* wrong : {"zero", "mixed", "garbage", "foreign"})
                EXPECT_EQ((*tally)[wrong], 0) << wrong << ": " << seen;
            if (!unseen) {
                EXPECT_EQ((*tally)["new"], 0) << seen;
                EXPECT_EQ((*tally)["blend"], 0) << seen;
            }
            EXPECT_EQ((*tally)["same"] + (*tally)["thrown"] + (*tally)["new"] + (*tally)["blend"], o.height) << seen;
            if (asItWas || metadataOnly) {
                EXPECT_EQ((*tally)["same"], o.height) << seen;
            }
        }
        EXPECT_EQ(o.other, "same");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, HeldFileChanges, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
