// A DEM coloured by elevation, slope or aspect from a small palette, optionally hill-shaded.
#ifndef VELL_INTERNALFORMATS_DEM_DEMVIZROWITERATOR_H
#define VELL_INTERNALFORMATS_DEM_DEMVIZROWITERATOR_H

#include "InternalFormats/DEM/DemDataSetAccess.h"
#include "InternalFormats/DEM/DemRowIterators.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

class DEMProfile;

// Rows as the reader's other iterators give them, 4 bytes per position laid out as the palette's
// entries: three colour bytes, then alpha. Entry 0 colours void points, the positions outside a
// profile, a profile that cannot be read and values that are not numbers; entries 1 to n - 1
// carry the scale. Settings apply to the rows produced after them.
class DemVizRowIterator : public DemRowCursor {
public:
    enum DataInterp : std::int32_t {
        kElevation = 0,   // from the header's lowest to its highest elevation
        kSlope = 1,       // degrees, 0 to 90
        kAspect = 2       // degrees counterclockwise from east, 0 to 360: the way downhill
    };
    enum Coloration : std::int32_t {
        kBanded = 0,      // each value takes one entry
        kBlended = 1,     // values blend between neighbouring entries
        kShadeRamp = 2    // with shading, entry 1 to entry 2 by the shade alone; else banded
    };

    // `profiles` rows of `rows` positions; fewer than one of either makes an empty iterator (1 x 1,
    // its rows zeroed). `lock`: the read file's, held while profiles are read.
    DemVizRowIterator(DEMDataSet* dataSet, int profiles, int rows, std::mutex* lock = nullptr);
    ~DemVizRowIterator() override;

    DemVizRowIterator(DemVizRowIterator const&) = delete;
    DemVizRowIterator& operator=(DemVizRowIterator const&) = delete;

    void getRow(Vell::DataBuffer* row) override;

    virtual DataInterp dataInterp() const;
    // 1 slope, 2 aspect, anything else elevation.
    virtual void setDataInterp(int mode);
    // Ground distances between neighbouring positions across and along the profiles.
    virtual double resolutionX() const;
    virtual void setResolutionX(double resolution);
    virtual double resolutionY() const;
    virtual void setResolutionY(double resolution);
    // `count` entries of 4 bytes; 2 or fewer (or no bytes) are ignored.
    virtual void setPalette(int count, unsigned char const* bytes);
    virtual int getNumPaletteEntries() const;
    virtual void getPalette(unsigned char* bytes) const;
    virtual Coloration coloration() const;
    // Stored as given: values other than 1 and 2 colour as banded.
    virtual void setColoration(int coloration);
    virtual bool shaded() const;
    virtual void setShading(bool on);
    virtual float exaggeration() const;
    // Its absolute value.
    virtual void setExaggeration(float factor);
    virtual double incomingLight() const;
    // Radians: 0 lights the surface from the north-west, about 39 degrees above the horizon.
    virtual void setIncomingLight(double angle);

    // The elevation at a profile and raster position (void points included), or `defaultValue`.
    float getRawValue(int profile, int position, float defaultValue) const;
    // The value of the data interpretation there, or `defaultValue` outside the data; slope and
    // aspect of a void point are 0.
    float getValue(int profile, int position, float defaultValue) const;
    // 0 (facing away from the light, or void) to 1 (facing it); 1 with shading off.
    double getShading(int profile, int position) const;

private:
    // A profile as placed in the raster, or none.
    struct Placed {
        DEMProfile const* profile = nullptr;
        long long start = DemDataSetAccess::kUnplaced;
        float at(long long position, float defaultValue) const;
        bool holds(long long position) const;
    };
    // A profile and its neighbours to the west and east.
    struct Neighbourhood {
        Placed west;
        Placed centre;
        Placed east;
    };
    using Entry = std::array<std::uint8_t, 4>;

    Placed place(int profile) const;
    Neighbourhood around(int profile) const;
    float valueAt(Neighbourhood const& around, long long position, float defaultValue) const;
    double shadeAt(Neighbourhood const& around, long long position) const;
    Entry colour(Neighbourhood const& around, long long position) const;
    void recomputeStep();

    float mRangeLow;
    float mRangeHigh;
    float mStep;
    double mResolutionX;
    double mResolutionY;
    std::vector<Entry> mPalette;
    DataInterp mDataInterp;
    Coloration mColoration;
    bool mShading;
    double mIncomingLight;
    double mLight[3];
    float mExaggeration;
    // The header's elevation range, which the elevation interpretation colours.
    float mElevationLow;
    float mElevationHigh;
};

#endif
