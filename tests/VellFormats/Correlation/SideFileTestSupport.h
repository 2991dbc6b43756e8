// Helpers of the side-file correlation tests: files, a recording finder and value access.
#ifndef VELL_TESTS_SIDEFILETESTSUPPORT_H
#define VELL_TESTS_SIDEFILETESTSUPPORT_H

#include "FakeCodec.h"
#include "TestSupport.h"
#include "Vell/FindFileInterface.h"
#include "Vell/FormatCodecCorrelation.h"
#include "VellFormats/Correlation/FormatCodecExternalCorrelation.h"

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace VellTest {

// Writes the bytes unchanged: binary mode keeps carriage returns and zero bytes as they are.
// Truncation replaces an earlier file of the same name, so a loop over cases can reuse one name.
inline void writeFile(std::string const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file without translating line ends, so exact comparisons work. A file that
// cannot be opened gives an empty string, because the iterators are then equal at once.
inline std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host's finder: answers the extensions it was told about and records every question.
class RecordingFinder : public Vell::FindFileInterface {
public:
    // Keys are compared exactly, with their dot and case: an answer for ".WLD" does not serve
    // ".wld".
    std::map<std::string, std::string> answers;   // extension -> file it names
    std::vector<std::string> asked;

    bool findFile(Vell::FileSpecifier const&, Vell::FileSpecifier&) override { return false; }
    bool findCompanionFile(Vell::ImageFormatCodec const*, Vell::FileSpecifier const&,
                           Vell::StringBuffer const& extension, Vell::FileSpecifier& companion) override
    {
        // The question is recorded before the lookup, so extensions without an answer show up in
        // `asked` too, in the order they were tried.
        asked.push_back(text(extension));
        auto const found = answers.find(asked.back());
        if (found == answers.end())
            return false;
        // Set just on success; after a miss the caller's specifier is as it was.
        companion = pathSpec(found->second);
        return true;
    }
};

// The values a correlation holds, for comparisons.
struct Placement {
    Vell::Point3d insertion;
    Vell::Vector2d scale;
    Vell::Vector2d resolution;
    double rotation = 0.0;
    Vell::FormatCodecCorrelation::Units units = Vell::FormatCodecCorrelation::kNoUnits;
};

// Collects the values without asking whether the correlation is valid, so the tests assert
// isValid() before they rely on them.
inline Placement placementOf(Vell::FormatCodecCorrelation const& c)
{
    Placement p;
    c.getInsertionPoint(p.insertion);
    c.getScale(p.scale);
    c.getResolution(p.resolution);
    c.getRotation(p.rotation);
    c.getResolutionUnits(p.units);
    return p;
}

// Full path of the side file. Tests also use it on correlations that are not valid, to see which
// candidate the search ended on.
inline std::string fileOf(Vell::FormatCodecExternalCorrelation const& c)
{
    Vell::FileSpecifier spec;
    c.getFileSpecifier(spec);
    return text(spec.string());
}

inline std::string pathOf(Vell::FormatCodecExternalCorrelation const& c)
{
    Vell::FileSpecifier spec;
    c.getFilePath(spec);
    return text(spec.string());
}

inline std::string nameOf(Vell::FormatCodecExternalCorrelation const& c)
{
    Vell::StringBuffer name;
    c.getFileName(name);
    return text(name);
}

inline std::string extensionOf(Vell::FormatCodecExternalCorrelation const& c)
{
    Vell::StringBuffer ext;
    c.getFileExtension(ext);
    return text(ext);
}

} // namespace VellTest

#endif
