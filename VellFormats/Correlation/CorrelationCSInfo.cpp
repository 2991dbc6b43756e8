// The EPSG tables of the DEM coordinate systems and their look-ups.
#include "VellFormats/Correlation/CorrelationCSInfo.h"

#include "VellFormats/Correlation/FormatString.h"
#include "VellFormats/VellResourceFinder.h"

#include <array>
#include <cstddef>

namespace {

using Info = CorrelationCSInfo;

// A State Plane row before it is given its datum: USGS zone number and EPSG code.
struct ZoneCode {
    std::int32_t zone;
    std::int32_t code;
};

// The State Plane rows of each datum, in table order.
constexpr ZoneCode kNad27First[] = {
    {101, 26729}, {102, 26730}, {5001, 26731}, {5002, 26732}, {5003, 26733}, {5004, 26734},
    {5005, 26735}, {5006, 26736}, {5007, 26737}, {5008, 26738}, {5009, 26739}, {5010, 26740},
    {201, 26748}, {202, 26749}, {203, 26750}, {301, 26751}, {302, 26752}, {401, 26741},
    {402, 26742}, {403, 26743}, {404, 26744}, {405, 26745}, {406, 26746}, {407, 26747},
    {501, 26753}, {502, 26754}, {503, 26755}, {600, 26756}, {700, 26757}, {901, 26758},
    {902, 26759}, {903, 26760}, {1001, 26766}, {1002, 26767},
};
// Placed by buildHorizontal between the two NAD27 lists. Zones 5101 to 5105 also occur in kNad83,
// so a zone number identifies a code only together with its datum: 5101 is 3561 here and 26961
// there.
constexpr ZoneCode kOldHawaii[] = {
    {5101, 3561}, {5102, 3562}, {5103, 3563}, {5104, 3564}, {5105, 3565},
};
// Zone 4100 has two rows. A search by zone stops at the first and gives 32036, while a search by
// either code, 32036 or 2204, leads back to zone 4100. Swapping the two rows would change the code
// handed out for that zone.
constexpr ZoneCode kNad27Second[] = {
    {1101, 26768}, {1102, 26769}, {1103, 26770}, {1201, 26771}, {1202, 26772}, {1301, 26773},
    {1302, 26774}, {1401, 26775}, {1402, 26776}, {1501, 26777}, {1502, 26778}, {1601, 26779},
    {1602, 26780}, {1701, 26781}, {1702, 26782}, {1703, 26782}, {1801, 26783}, {1802, 26784},
    {1900, 26785}, {2001, 26786}, {2002, 26787}, {2101, 26801}, {2102, 26802}, {2103, 26803},
    {2111, 26811}, {2112, 26812}, {2113, 26813}, {2201, 26791}, {2202, 26792}, {2203, 26793},
    {2301, 26794}, {2302, 26795}, {2401, 26796}, {2402, 26797}, {2403, 26798}, {2501, 32001},
    {2502, 32002}, {2503, 32003}, {2601, 32005}, {2602, 32006}, {2701, 32007}, {2702, 32008},
    {2703, 32009}, {2800, 32010}, {2900, 32011}, {3001, 32012}, {3002, 32013}, {3003, 32014},
    {3101, 32015}, {3102, 32016}, {3103, 32017}, {3104, 32018}, {3200, 32019}, {3301, 32020},
    {3302, 32021}, {3401, 32022}, {3402, 32023}, {3501, 32024}, {3502, 32025}, {3601, 32026},
    {3602, 32027}, {3701, 32028}, {3702, 32029}, {3800, 32030}, {3901, 32031}, {3902, 32033},
    {4001, 32034}, {4002, 32035}, {4100, 32036}, {4100, 2204}, {4201, 32037}, {4202, 32038},
    {4203, 32039}, {4204, 32040}, {4205, 32041}, {4301, 32042}, {4302, 32043}, {4303, 32044},
    {4400, 32045}, {4501, 32046}, {4502, 32047}, {4601, 32048}, {4602, 32049}, {4701, 32050},
    {4702, 32051}, {4801, 32052}, {4802, 32053}, {4803, 32054}, {4901, 32055}, {4902, 32056},
    {4903, 32057}, {4904, 32058},
};
constexpr ZoneCode kPuertoRico[] = {
    {5201, 3991}, {5202, 3992}, {5300, 2155},
};
// Some zones that kNad27Second splits have a single number here: 2500 instead of 2501 to 2503,
// 2600 instead of 2601 and 2602, 3900 instead of 3901 and 3902. Asking for zone 2501 with kNAD83
// therefore finds no row. Zone 1601 is listed twice, and 26979 wins over 2205 because it comes
// first.
constexpr ZoneCode kNad83[] = {
    {101, 26929}, {102, 26930}, {5001, 26931}, {5002, 26932}, {5003, 26933}, {5004, 26934},
    {5005, 26935}, {5006, 26936}, {5007, 26937}, {5008, 26938}, {5009, 26939}, {5010, 26940},
    {201, 26948}, {202, 26949}, {203, 26950}, {301, 26951}, {302, 26952}, {401, 26941},
    {402, 26942}, {403, 26943}, {404, 26944}, {405, 26945}, {406, 26946}, {501, 26953},
    {502, 26954}, {503, 26955}, {600, 26956}, {700, 26957}, {901, 26958}, {902, 26959},
    {903, 26960}, {5101, 26961}, {5102, 26962}, {5103, 26963}, {5104, 26964}, {5105, 26965},
    {1001, 26966}, {1002, 26967}, {1101, 26968}, {1102, 26969}, {1103, 26970}, {1201, 26971},
    {1202, 26972}, {1301, 26973}, {1302, 26974}, {1401, 26975}, {1402, 26976}, {1501, 26977},
    {1502, 26978}, {1601, 26979}, {1602, 26980}, {1601, 2205}, {1701, 26981}, {1702, 26982},
    {1703, 26982}, {1801, 26983}, {1802, 26984}, {1900, 26985}, {2001, 26986}, {2002, 26987},
    {2111, 26988}, {2112, 26989}, {2113, 26990}, {2201, 26991}, {2202, 26992}, {2203, 26993},
    {2301, 26994}, {2302, 26995}, {2401, 26996}, {2402, 26997}, {2403, 26998}, {2500, 32100},
    {2600, 32104}, {2701, 32107}, {2702, 32108}, {2703, 32109}, {2800, 32110}, {2900, 32111},
    {3001, 32112}, {3002, 32113}, {3003, 32114}, {3101, 32115}, {3102, 32116}, {3103, 32117},
    {3104, 32118}, {3200, 32119}, {3301, 32120}, {3302, 32121}, {3401, 32122}, {3402, 32123},
    {3501, 32124}, {3502, 32125}, {3601, 32126}, {3602, 32127}, {3701, 32128}, {3702, 32129},
    {3800, 32130}, {3900, 32133}, {4001, 32134}, {4002, 32135}, {4100, 32136}, {4201, 32137},
    {4202, 32138}, {4203, 32139}, {4204, 32140}, {4205, 32141}, {4301, 32142}, {4302, 32143},
    {4303, 32144}, {4400, 32145}, {4501, 32146}, {4502, 32147}, {4601, 32148}, {4602, 32149},
    {4701, 32150}, {4702, 32151}, {4801, 32152}, {4802, 32153}, {4803, 32154}, {4901, 32155},
    {4902, 32156}, {4903, 32157}, {4904, 32158}, {5200, 32161},
};

// The map names zones by numeric value, so renumbering StatePlaneZone without editing kZoneMap
// would pair USGS numbers with the wrong enumerators and still compile.
constexpr Info::StatePlaneZone Z(int zone) { return static_cast<Info::StatePlaneZone>(zone); }

// USGS numbers and enum values each occur once, so the map can be searched in both directions. The
// enum value cannot be computed from the row's position: 2500 maps to 78 but stands before 2501,
// which maps to 75. The last row pairs -1 with value 0 and marks the end.
constexpr CorrelationCSInfo::StatePlaneZoneRow kZoneMap[] = {
    {101, Z(1)}, {102, Z(2)}, {5001, Z(3)}, {5002, Z(4)}, {5003, Z(5)}, {5004, Z(6)},
    {5005, Z(7)}, {5006, Z(8)}, {5007, Z(9)}, {5008, Z(10)}, {5009, Z(11)}, {5010, Z(12)},
    {201, Z(13)}, {202, Z(14)}, {203, Z(15)}, {301, Z(16)}, {302, Z(17)}, {401, Z(18)},
    {402, Z(19)}, {403, Z(20)}, {404, Z(21)}, {405, Z(22)}, {406, Z(23)}, {407, Z(24)},
    {501, Z(25)}, {502, Z(26)}, {503, Z(27)}, {600, Z(28)}, {700, Z(29)}, {901, Z(30)},
    {902, Z(31)}, {903, Z(32)}, {1001, Z(33)}, {1002, Z(34)}, {5101, Z(35)}, {5102, Z(36)},
    {5103, Z(37)}, {5104, Z(38)}, {5105, Z(39)}, {1101, Z(40)}, {1102, Z(41)}, {1103, Z(42)},
    {1201, Z(43)}, {1202, Z(44)}, {1301, Z(45)}, {1302, Z(46)}, {1401, Z(47)}, {1402, Z(48)},
    {1501, Z(49)}, {1502, Z(50)}, {1601, Z(51)}, {1602, Z(52)}, {1701, Z(53)}, {1702, Z(54)},
    {1703, Z(55)}, {1801, Z(56)}, {1802, Z(57)}, {1900, Z(58)}, {2001, Z(59)}, {2002, Z(60)},
    {2101, Z(61)}, {2102, Z(62)}, {2103, Z(63)}, {2111, Z(64)}, {2112, Z(65)}, {2113, Z(66)},
    {2201, Z(67)}, {2202, Z(68)}, {2203, Z(69)}, {2301, Z(70)}, {2302, Z(71)}, {2401, Z(72)},
    {2402, Z(73)}, {2403, Z(74)}, {2500, Z(78)}, {2501, Z(75)}, {2502, Z(76)}, {2503, Z(77)},
    {2600, Z(81)}, {2601, Z(79)}, {2602, Z(80)}, {2701, Z(82)}, {2702, Z(83)}, {2703, Z(84)},
    {2800, Z(85)}, {2900, Z(86)}, {3001, Z(87)}, {3002, Z(88)}, {3003, Z(89)}, {3101, Z(90)},
    {3102, Z(91)}, {3103, Z(92)}, {3104, Z(93)}, {3200, Z(94)}, {3301, Z(95)}, {3302, Z(96)},
    {3401, Z(97)}, {3402, Z(98)}, {3501, Z(99)}, {3502, Z(100)}, {3601, Z(101)}, {3602, Z(102)},
    {3701, Z(103)}, {3702, Z(104)}, {3800, Z(105)}, {3900, Z(108)}, {3901, Z(106)}, {3902, Z(107)},
    {4001, Z(109)}, {4002, Z(110)}, {4100, Z(111)}, {4201, Z(112)}, {4202, Z(113)}, {4203, Z(114)},
    {4204, Z(115)}, {4205, Z(116)}, {4301, Z(117)}, {4302, Z(118)}, {4303, Z(119)}, {4400, Z(120)},
    {4501, Z(121)}, {4502, Z(122)}, {4601, Z(123)}, {4602, Z(124)}, {4701, Z(125)}, {4702, Z(126)},
    {4801, Z(127)}, {4802, Z(128)}, {4803, Z(129)}, {4901, Z(130)}, {4902, Z(131)}, {4903, Z(132)},
    {4904, Z(133)}, {5200, Z(136)}, {5201, Z(134)}, {5202, Z(135)}, {5300, Z(137)}, {5400, Z(138)},
    {-1, Z(0)},
};

// Zone is 0 rather than -1 because getHorizontalEPSGInfo treats -1 as failure. Order matters where
// a datum has several codes: for kNAD27, 4267 comes before 4608 and 4609 and is the one returned,
// though all three decode to kNAD27.
constexpr Info::HorizontalEPSGRow kGeographicRows[] = {
    {4135, Info::kOldHawaii, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4139, Info::kPuertoRico, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4152, Info::kNAD83, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4267, Info::kNAD27, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4269, Info::kNAD83, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4322, Info::kWGS72, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4326, Info::kWGS84, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4608, Info::kNAD27, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4609, Info::kNAD27, Info::kGeographic, 0, Info::kEitherHemisphere},
    {4617, Info::kNAD83, Info::kGeographic, 0, Info::kEitherHemisphere},
};

// UTM zones first..last of one datum and hemisphere, coded base + zone.
struct UtmRun {
    Info::ReferenceDatum datum;
    Info::UTM_Hemisphere hemisphere;
    int first;
    // Inclusive, so a run from 3 to 22 makes twenty rows.
    int last;
    int base;
};

// With base 26700, NAD27 zone 10 becomes 26710; with base 32700, WGS84 zone 33 south becomes
// 32733. The northern run of a datum precedes the southern one, which decides the answer when the
// caller accepts either hemisphere.
constexpr UtmRun kUtmRuns[] = {
    {Info::kNAD27, Info::kNorth, 3, 22, 26700}, {Info::kNAD83, Info::kNorth, 3, 23, 26900},
    {Info::kWGS72, Info::kNorth, 1, 60, 32200}, {Info::kWGS72, Info::kSouth, 1, 60, 32300},
    {Info::kWGS84, Info::kNorth, 1, 60, 32600}, {Info::kWGS84, Info::kSouth, 1, 60, 32700},
};

// The sole UTM row of this datum: a UTM search with kPuertoRico succeeds for zone 20 alone, asked
// for as north or as either hemisphere.
constexpr Info::HorizontalEPSGRow kPuertoRicoUtm = {3920, Info::kPuertoRico, Info::kUTM, 20, Info::kNorth};
// End marker for callers that walk the table. It is also searched like a normal row, so looking up
// code -1 lands here and yields the unknown values, which the decoding methods report as failure.
constexpr Info::HorizontalEPSGRow kHorizontalEnd = {-1, Info::kUnknownDatum, Info::kUnknownSystem, -1,
                                                    Info::kEitherHemisphere};

// The sum of 10 geographic rows, 281 from the UTM runs, 34 + 5 + 92 State Plane rows for NAD27 and
// Old Hawaii, 1 + 3 for Puerto Rico, 124 for NAD83 and the end marker. Adding or removing a row in
// those lists means changing this number too.
constexpr std::size_t kHorizontalRows = 551;

// Fills a fixed-size array during constant evaluation, where no growing container could survive
// into the finished table. `count` is both the next free slot and, at the end, the number of rows
// used.
class HorizontalBuilder {
public:
    // Rows are value-initialized because a constexpr constructor has to give the members a value
    // before the array can be filled.
    constexpr HorizontalBuilder() : rows(), count(0) {}

    // There is no bounds check at run time and none is needed: the table is built at compile time,
    // where writing past the array is not a constant expression and stops the build.
    constexpr void add(Info::HorizontalEPSGRow const& row) { rows[count++] = row; }

    template <std::size_t N>
    constexpr void addStatePlane(Info::ReferenceDatum datum, ZoneCode const (&pairs)[N])
    {
        // The hemisphere is stored as north for completeness of the row; getHorizontalEPSG does
        // not compare it for State Plane.
        for (std::size_t i = 0; i < N; ++i)
            add({pairs[i].code, datum, Info::kStatePlane, pairs[i].zone, Info::kNorth});
    }

    std::array<Info::HorizontalEPSGRow, kHorizontalRows> rows;
    std::size_t count;
};

// The order of these calls is the row order of the published table, and searches return the first
// match, so moving a call can change which code a lookup gives. The end marker has to stay last.
constexpr HorizontalBuilder buildHorizontal()
{
    HorizontalBuilder b;
    for (auto const& row : kGeographicRows)
        b.add(row);
    for (auto const& run : kUtmRuns)
        for (int zone = run.first; zone <= run.last; ++zone)
            b.add({run.base + zone, run.datum, Info::kUTM, zone, run.hemisphere});
    b.addStatePlane(Info::kNAD27, kNad27First);
    b.addStatePlane(Info::kOldHawaii, kOldHawaii);
    b.addStatePlane(Info::kNAD27, kNad27Second);
    b.add(kPuertoRicoUtm);
    b.addStatePlane(Info::kPuertoRico, kPuertoRico);
    b.addStatePlane(Info::kNAD83, kNad83);
    b.add(kHorizontalEnd);
    return b;
}

// Being constexpr, the table exists before any dynamic initialization runs, so lookups work even
// from constructors of other static objects.
constexpr HorizontalBuilder kHorizontal = buildHorizontal();
// Catches a row count that is too large, which would otherwise leave value-initialized rows after
// the end marker. A count that is too small already fails inside add.
static_assert(kHorizontal.count == kHorizontalRows, "every horizontal row is filled");

// Datums and codes pair one to one, so encoding and decoding are exact inverses. The last row
// gives kUnknownVerticalDatum the code -1, which answerCode turns into failure.
constexpr Info::VerticalEPSGRow kVerticalMap[] = {
    {5100, Info::kMeanSeaLevel}, {5102, Info::kNGVD29}, {5103, Info::kNAVD88}, {5773, Info::kEGM96Geoid},
    {-1, Info::kUnknownVerticalDatum},
};

static_assert(sizeof kZoneMap / sizeof kZoneMap[0] == 139, "the zone map has 139 rows");

// The first row of the table for which `match` holds, or null.
template <class Row, std::size_t N, class Match>
Row const* firstRow(Row const (&table)[N], Match match)
{
    for (Row const& row : table)
        if (match(row))
            return &row;
    return nullptr;
}

// Does for the built table what firstRow does for plain arrays; a std::array does not bind to
// firstRow's array reference. The scan is linear and includes the end marker.
template <class Match>
Info::HorizontalEPSGRow const* firstHorizontal(Match match)
{
    for (Info::HorizontalEPSGRow const& row : kHorizontal.rows)
        if (match(row))
            return &row;
    return nullptr;
}

// A code lookup's answer: the row's value, true unless it is -1; -1 and false without a row.
bool answerCode(std::int32_t const* value, int& code)
{
    // A missing row and the end marker give the same result, so callers need not tell them apart.
    code = value != nullptr ? *value : -1;
    return code != -1;
}

constexpr unsigned int kUnknownSystemText = 15301;
constexpr unsigned int kZoneNumberText = 15302;
constexpr unsigned int kUtmZoneText = 15303;
constexpr unsigned int kStatePlaneZoneText = 15306;
constexpr unsigned int kNorthText = 15304;
constexpr unsigned int kSouthText = 15305;
constexpr unsigned int kGeographicText = 15300;

Vell::StringBuffer loaded(unsigned int id)
{
    Vell::StringBuffer text;
    VellResourceFinder::formatLoadString(id, text);
    return text;
}

// Used by the description builders on the datum's text. When it holds, they return without
// touching `out`, so whatever the caller had there remains.
bool isEmpty(Vell::StringBuffer const& text) { return text.numDataBytes() <= 1 || text.isZero(); }

// The text of `id` formatted with the zone number.
Vell::StringBuffer zoneText(unsigned int id, int zone)
{
    Vell::StringBuffer text;
    FormatString format;
    // The loaded text is itself the format, with the zone number as its variable 1, so wording and
    // placement of the number are left to the string resource.
    format.setFormat(loaded(id));
    format.substituteVariable(1, zone);
    format.getString(text);
    return text;
}

} // namespace

// The count, 551, includes the end marker, so a caller may stop either at the count or at code -1.
// The pointer refers to static data and must not be freed.
CorrelationCSInfo::HorizontalEPSGRow const* CorrelationCSInfo::getHorizontalEPSGMap(int& count)
{
    count = static_cast<int>(kHorizontal.count);
    return kHorizontal.rows.data();
}

CorrelationCSInfo::StatePlaneZoneRow const* CorrelationCSInfo::getStatePlaneZoneMap(int& count)
{
    count = static_cast<int>(sizeof kZoneMap / sizeof kZoneMap[0]);
    return kZoneMap;
}

CorrelationCSInfo::VerticalEPSGRow const* CorrelationCSInfo::getVerticalEPSGMap(int& count)
{
    count = static_cast<int>(sizeof kVerticalMap / sizeof kVerticalMap[0]);
    return kVerticalMap;
}

bool CorrelationCSInfo::getGeographicEPSG(ReferenceDatum datum, int& code)
{
    return getHorizontalEPSG(datum, kGeographic, 0, kEitherHemisphere, code);
}

// Finds the first row whose datum and system match and whose zone passes the test for that system.
// On failure `code` is -1. With kWGS84, kUTM, zone 33 and kEitherHemisphere the answer is 32633,
// since the northern row is met first; kSouth gives 32733.
bool CorrelationCSInfo::getHorizontalEPSG(ReferenceDatum datum, ReferenceSystem system, int zone,
                                          UTM_Hemisphere hemisphere, int& code)
{
    HorizontalEPSGRow const* row = firstHorizontal([&](HorizontalEPSGRow const& r) {
        if (r.datum != datum || r.system != system)
            return false;
        switch (system) {
        // Geographic rows have no zone to compare, so the arguments `zone` and `hemisphere` are
        // ignored and the datum's first row wins.
        case kGeographic:
            return true;
        case kUTM:
            return r.zone == zone && (hemisphere == kEitherHemisphere || r.hemisphere == hemisphere);
        case kStatePlane:
            return r.zone == zone;
        // An unknown system matches nothing, not even the end marker, whose datum and system are
        // both unknown.
        default:
            return false;
        }
    });
    return answerCode(row != nullptr ? &row->epsg : nullptr, code);
}

bool CorrelationCSInfo::getUTM_EPSG(ReferenceDatum datum, int zone, UTM_Hemisphere hemisphere, int& code)
{
    return getHorizontalEPSG(datum, kUTM, zone, hemisphere, code);
}

// Works in two steps, from enum value to USGS number and from there to the datum's row. Value 40
// becomes 1101, then 26768 for kNAD27 or 26968 for kNAD83. Value 138 becomes 5400, which no State
// Plane list contains, so it fails for every datum.
bool CorrelationCSInfo::getStatePlaneEPSG(ReferenceDatum datum, StatePlaneZone zone, int& code)
{
    int usgsNumber = -1;
    if (!getStatePlaneUSGSNumFromEnum(zone, usgsNumber)) {
        code = -1;
        return false;
    }
    return getHorizontalEPSG(datum, kStatePlane, usgsNumber, kEitherHemisphere, code);
}

bool CorrelationCSInfo::getStatePlaneUSGSNumFromEnum(StatePlaneZone zone, int& usgsNumber)
{
    StatePlaneZoneRow const* row = firstRow(kZoneMap, [&](StatePlaneZoneRow const& r) { return r.zone == zone; });
    return answerCode(row != nullptr ? &row->usgsNumber : nullptr, usgsNumber);
}

bool CorrelationCSInfo::getVerticalEPSG(VerticalDatum datum, int& code)
{
    VerticalEPSGRow const* row = firstRow(kVerticalMap, [&](VerticalEPSGRow const& r) { return r.datum == datum; });
    return answerCode(row != nullptr ? &row->epsg : nullptr, code);
}

// Rows of all systems are searched, so a projected code also reveals its datum: 26710 gives
// kNAD27.
bool CorrelationCSInfo::getGeographicEPSGInfo(int code, ReferenceDatum& datum)
{
    HorizontalEPSGRow const* row = firstHorizontal([&](HorizontalEPSGRow const& r) { return r.epsg == code; });
    datum = row != nullptr ? row->datum : kUnknownDatum;
    return datum != kUnknownDatum;
}

bool CorrelationCSInfo::getHorizontalEPSGInfo(int code, ReferenceDatum& datum, ReferenceSystem& system, int& zone)
{
    HorizontalEPSGRow const* row = firstHorizontal([&](HorizontalEPSGRow const& r) { return r.epsg == code; });
    datum = row != nullptr ? row->datum : kUnknownDatum;
    system = row != nullptr ? row->system : kUnknownSystem;
    zone = row != nullptr ? row->zone : -1;
    // Zone 0 counts as success, which is what lets geographic codes through: 4267 gives kNAD27,
    // kGeographic and zone 0.
    return datum != kUnknownDatum && system != kUnknownSystem && zone != -1;
}

// The outputs do not include the row's system; getHorizontalEPSGInfo reports it. Without a row,
// the hemisphere is set to kEitherHemisphere.
bool CorrelationCSInfo::getUTM_EPSGInfo(int code, ReferenceDatum& datum, int& zone, UTM_Hemisphere& hemisphere)
{
    HorizontalEPSGRow const* row = firstHorizontal([&](HorizontalEPSGRow const& r) { return r.epsg == code; });
    datum = row != nullptr ? row->datum : kUnknownDatum;
    zone = row != nullptr ? row->zone : -1;
    hemisphere = row != nullptr ? row->hemisphere : kEitherHemisphere;
    return datum != kUnknownDatum && zone != -1;
}

bool CorrelationCSInfo::getStatePlaneEPSGInfo(int code, ReferenceDatum& datum, StatePlaneZone& zone)
{
    HorizontalEPSGRow const* row = firstHorizontal([&](HorizontalEPSGRow const& r) { return r.epsg == code; });
    datum = kUnknownDatum;
    zone = kNoStatePlaneZone;
    // Also sorts out rows of other systems. UTM zones end at 60 and geographic rows carry 0, while
    // the real USGS numbers in the map start at 101, so such rows find no zone. For a State Plane
    // code like 26968, zone 1101 gives enum value 40.
    if (row == nullptr || !getStatePlaneEnumFromUSGSNum(row->zone, zone)) {
        zone = kNoStatePlaneZone;
        return false;
    }
    // Set only after the zone is resolved, so a failed lookup leaves the datum at kUnknownDatum
    // instead of half an answer.
    datum = row->datum;
    return datum != kUnknownDatum && zone != kNoStatePlaneZone;
}

bool CorrelationCSInfo::getStatePlaneEnumFromUSGSNum(int usgsNumber, StatePlaneZone& zone)
{
    StatePlaneZoneRow const* row =
        firstRow(kZoneMap, [&](StatePlaneZoneRow const& r) { return r.usgsNumber == usgsNumber; });
    zone = row != nullptr ? row->zone : kNoStatePlaneZone;
    return zone != kNoStatePlaneZone;
}

bool CorrelationCSInfo::getVerticalEPSGInfo(int code, VerticalDatum& datum)
{
    VerticalEPSGRow const* row = firstRow(kVerticalMap, [&](VerticalEPSGRow const& r) { return r.epsg == code; });
    datum = row != nullptr ? row->datum : kUnknownVerticalDatum;
    return datum != kUnknownVerticalDatum;
}

unsigned int CorrelationCSInfo::datumResIDLookup(ReferenceDatum datum)
{
    // The id is computed from the enum's value, so the values from kNAD27 to kPuertoRico must stay
    // in step with the ids 15111 to 15116 in getEmbeddedString. Datums outside that range get
    // 15110, the unknown datum.
    return datum >= kNAD27 && datum <= kPuertoRico ? 15110u + static_cast<unsigned int>(datum) : 15110u;
}

unsigned int CorrelationCSInfo::statePlaneResIDLookup(StatePlaneZone zone)
{
    // Zone texts lie in one consecutive block ordered by enum value: value 54 gives 15453. Values
    // outside the range share the text used for an unknown system.
    return zone >= kFirstStatePlaneZone && zone <= kLastStatePlaneZone ? 15399u + static_cast<unsigned int>(zone)
                                                                       : kUnknownSystemText;
}

void CorrelationCSInfo::joinStrings(Vell::StringBuffer const& first, Vell::StringBuffer const& second,
                                    Vell::StringBuffer& out)
{
    FormatString format;
    // Both parts are inserted as strings with one space between them, so "NAD27" and a zone text
    // become one line with the datum first.
    format.setFormat(Vell::AsciiStringBuffer("%1!s! %2!s!"));
    format.substituteVariable(1, first);
    format.substituteVariable(2, second);
    format.getString(out);
}

void CorrelationCSInfo::getDescUnknown(Vell::StringBuffer& out, ReferenceDatum datum)
{
    Vell::StringBuffer const datumText = loaded(datumResIDLookup(datum));
    if (!isEmpty(datumText))
        joinStrings(datumText, loaded(kUnknownSystemText), out);
}

// Takes both texts from getEmbeddedString instead of the string resources that the other
// descriptions load. For kGeographicText and the datum ids the table there has entries.
void CorrelationCSInfo::getDescGeo(Vell::StringBuffer& out, ReferenceDatum datum)
{
    Vell::StringBuffer datumText;
    Vell::StringBuffer geographic;
    if (getEmbeddedString(datumResIDLookup(datum), datumText) && getEmbeddedString(kGeographicText, geographic))
        joinStrings(datumText, geographic, out);
}

void CorrelationCSInfo::getDescZoneNum(Vell::StringBuffer& out, ReferenceDatum datum, ReferenceSystem system, int zone)
{
    Vell::StringBuffer const datumText = loaded(datumResIDLookup(datum));
    if (isEmpty(datumText))
        return;
    // Any system other than UTM and State Plane falls back to the plain zone-number text.
    unsigned int const id = system == kUTM ? kUtmZoneText : system == kStatePlane ? kStatePlaneZoneText : kZoneNumberText;
    joinStrings(datumText, zoneText(id, zone), out);
}

void CorrelationCSInfo::getDescUTM_NS(Vell::StringBuffer& out, ReferenceDatum datum, int zone,
                                      UTM_Hemisphere hemisphere)
{
    Vell::StringBuffer const datumText = loaded(datumResIDLookup(datum));
    if (isEmpty(datumText))
        return;
    // With kEitherHemisphere the result uses the same text as getDescZoneNum does for UTM.
    unsigned int const id = hemisphere == kNorth ? kNorthText : hemisphere == kSouth ? kSouthText : kUtmZoneText;
    joinStrings(datumText, zoneText(id, zone), out);
}

// The zone is shown by its own text rather than by number, unlike getDescZoneNum, so an
// out-of-range zone reads as an unknown system after the datum.
void CorrelationCSInfo::getDescStatePlane(Vell::StringBuffer& out, ReferenceDatum datum, StatePlaneZone zone)
{
    Vell::StringBuffer const datumText = loaded(datumResIDLookup(datum));
    if (!isEmpty(datumText))
        joinStrings(datumText, loaded(statePlaneResIDLookup(zone)), out);
}

// Looks up the few texts compiled into the program. `text` is set on failure too, so a caller has
// to use the return value to tell a real entry from the fallback: id 15110 gives "Unknown Datum"
// with true, an id not in the table gives the same words with false.
bool getEmbeddedString(unsigned int id, Vell::StringBuffer& text)
{
    struct Embedded {
        unsigned int id;
        char const* text;
    };
    static constexpr Embedded kTexts[] = {
        {15110, "Unknown Datum"}, {15111, "NAD27"},       {15112, "NAD83"},       {15113, "WGS72"},
        {15114, "WGS84"},         {15115, "Old Hawaii"},  {15116, "Puerto Rico"},
        {kGeographicText, "Geographic (latitude && longitude)"},
    };
    for (Embedded const& e : kTexts)
        if (e.id == id) {
            text = Vell::AsciiStringBuffer(e.text);
            return true;
        }
    text = Vell::AsciiStringBuffer("Unknown Datum");
    return false;
}
