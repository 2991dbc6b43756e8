// The property sets of the DEM codec: what a file and frame hold, and a writer's defaults.
#ifndef VELL_INTERNALFORMATS_DEM_DEMPROPERTYSETITERATOR_H
#define VELL_INTERNALFORMATS_DEM_DEMPROPERTYSETITERATOR_H

#include "Vell/FormatCodecPropertySet.h"

class DEMDataSet;

// An owning list of DEM property copies.
class DemPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    DemPropertySetIterator();
    ~DemPropertySetIterator() override;

    // The header's fields, then frame 0's (elevations) or any other frame's (a gray picture)
    // descriptions, the void value and the georeference; empty without a data set or header.
    // Measures the raster when that was not done yet. New and the caller's; null without memory.
    static DemPropertySetIterator* createIterator(DEMDataSet* dataSet, int frameIndex);
    // The properties a writer starts from. New and the caller's; null without memory.
    static DemPropertySetIterator* createNewIterator();
};

#endif
