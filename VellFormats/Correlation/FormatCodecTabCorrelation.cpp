// Tab files: control points read from text and turned into an insertion point and a resolution.
#include "VellFormats/Correlation/FormatCodecTabCorrelation.h"

#include "VellFormats/Correlation/CorrelationUtils.h"
#include "VellFormats/Correlation/SideFileAccess.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr unsigned int kTabNameId = 15119;
constexpr unsigned int kTabDescriptionId = 15120;
constexpr long long kMaxTabFileBytes = 1048575;

struct ControlPoint {
    double x;
    double y;
    std::int32_t column;
    std::int32_t row;
};

// Expects `c` after optional white space.
char const* expect(char const* p, char c)
{
    if (p == nullptr)
        return nullptr;
    p = SideFile::skipSpace(p);
    return *p == c ? p + 1 : nullptr;
}

char const* number(char const* p, double& value) { return p == nullptr ? nullptr : SideFile::scanNumber(p, value); }

// A pixel position: integral or rounded to nearest, ties to even, within 32 bits.
char const* pixel(char const* p, std::int32_t& value)
{
    double v = 0.0;
    p = number(p, v);
    if (p == nullptr)
        return nullptr;
    v -= std::remainder(v, 1.0);
    if (!(v >= INT32_MIN && v <= INT32_MAX))
        return nullptr;
    value = static_cast<std::int32_t>(v);
    return p;
}

// "(x, y) (column, row)", blanks allowed around numbers and punctuation, anything after.
bool parseControlPoint(char const* line, ControlPoint& point)
{
    if (*line != '(')
        return false;
    char const* p = number(line + 1, point.x);
    p = number(expect(p, ','), point.y);
    p = expect(expect(p, ')'), '(');
    p = pixel(p, point.column);
    p = pixel(expect(p, ','), point.row);
    return p != nullptr;
}

} // namespace

FormatCodecTabCorrelation::FormatCodecTabCorrelation(Vell::ImageFormatCodec const& codec,
                                                     Vell::FileSpecifier const& image, Vell::FindFileInterface* finder)
    : FormatCodecExternalCorrelationBase(kTabNameId, kTabDescriptionId, false, &codec, finder)
{
    findCompanionFile(image, ".tab");
}

FormatCodecTabCorrelation::FormatCodecTabCorrelation(FormatCodecTabCorrelation const& other) = default;

FormatCodecTabCorrelation::~FormatCodecTabCorrelation() = default;

FormatCodecTabCorrelation* FormatCodecTabCorrelation::clone() const { return new FormatCodecTabCorrelation(*this); }

void FormatCodecTabCorrelation::readCorrelation()
{
    if (!mValid)
        return;
    // Read before the flag is cleared: a refusal for want of descriptors raises and leaves the
    // file to be read again.
    std::vector<char> text;
    bool const read =
        SideFile::readTextFile("FormatCodecTabCorrelation::readCorrelation", filePath(), 0, kMaxTabFileBytes, text);
    mValid = false;
    if (!read)
        return;

    ControlPoint points[kMaxControlPoints];
    int n = 0;
    {
        SideFile::ClassicNumbers classic;
        std::vector<char> lineBuffer(text.size(), '\0');
        char* cursor = text.data();
        char* line = lineBuffer.data();
        while (n < kMaxControlPoints && CorrelationUtils::returnALine(cursor, line)) {
            char const* start = line;
            while (*start == ' ')
                ++start;
            if (*start == '\0' || *start == '!' || strnicmp(start, "type", 4) == 0)
                continue;
            if (parseControlPoint(start, points[n]))
                ++n;
        }
    }
    if (n == 0)
        return;

    // e and c: pixels per world unit along x and y; rows running south make c negative.
    double e = mResolution.x;
    double c = mResolution.y;
    for (int k = 1; k < n; ++k) {
        double const dc = static_cast<double>(points[k].column) - points[0].column;
        double const dx = points[k].x - points[0].x;
        if (dc != 0.0 && dx != 0.0)
            e = dc / dx;
        double const dr = static_cast<double>(points[k].row) - points[0].row;
        double const dy = points[k].y - points[0].y;
        if (dr != 0.0 && dy != 0.0)
            c = dr / dy;
    }
    double x0 = points[0].x - points[0].column / e;
    double y0 = points[0].y - points[0].row / c;
    for (int k = 0; k < n; ++k)
        if (points[k].column == 0) {
            x0 = points[k].x;
            break;
        }
    for (int k = 0; k < n; ++k)
        if (points[k].row == 0) {
            y0 = points[k].y;
            break;
        }
    placeIfFinite(x0 - 0.5 / e, y0 + (mImageHeight - 0.5) / c, e == 0.0 ? 1.0 : 1.0 / std::fabs(e),
                  c == 0.0 ? 1.0 : 1.0 / std::fabs(c), 0.0);
}
