// The DEM writer: a write file that turns one frame of float elevations into a USGS DEM file.
#ifndef VELL_INTERNALFORMATS_DEM_DEMWRITEFILE_H
#define VELL_INTERNALFORMATS_DEM_DEMWRITEFILE_H

#include "InternalFormats/DEM/DEMBuilder.h"
#include "InternalFormats/DEM/DemProperties.h"
#include "InternalFormats/DEM/DemPropertySetIterator.h"
#include "Vell/FileSpecifier.h"
#include "Vell/WriteImageFileInterface.h"
#include "VellFormats/Output/WriterOutput.h"
#include "VellFormats/Output/WriterSideFiles.h"

#include <memory>

class DemFormatCodec;

// Writes to a plain path. Naming it opens the output (WriterOutput::File: beside the name, or in
// place where the name must stay the file it is), and only a frame written completely takes the
// name's place: when the write fails, or the write file is renamed or deleted first, the output
// is removed and the name keeps what it held (an earlier file untouched, or nothing).
// writeImageFileFrame throws Vell::FormatCodecException* for a frame or rows it cannot write and
// Vell::FileIOException* (type 5, naming the file and the system's reason) when the file system
// refuses the records; it answers false, writing nothing, when the rows ask it to stop. The
// frame's side files are made before its rows are read and take their names only once the file
// has (WriterOutput::SideFiles): one refused or not put in place raises Vell::FileIOException*
// (type 5) naming it and the reason. One thread at a time.
class DemWriteFile : public Vell::WriteImageFileInterface {
public:
    explicit DemWriteFile(DemFormatCodec const& codec);
    ~DemWriteFile() override;

    DemWriteFile(DemWriteFile const&) = delete;
    DemWriteFile& operator=(DemWriteFile const&) = delete;

    // Null until a file is open.
    Vell::WriteImageFileFrameInterface* newWriteImageFileFrameInterface() override;
    Vell::ImageFormatCodec const* formatCodec() const override;
    bool setFileName(Vell::FileSpecifier const& file) override;
    Vell::FileSpecifier const* fileName() const override;
    int numFilesInClosureSet() override;
    Vell::FileSpecifier getClosureSetMember(int index) override;
    bool writeImageFileFrame(Vell::WriteImageFileFrameInterface* frame, Vell::RowIteratorInterface* rows) override;

private:
    DemFormatCodec const& mCodec;
    Vell::FileSpecifier mFile;
    WriterOutput::File mOutput;
    bool mWritten = false;
};

// The description of the frame to write: 32-bit float elevations, no palette, and the DEM
// properties. The DEM correlation (a Vell::FormatCodecGeoCorrelation with a geo description and a
// horizontal EPSG code the DEM tables know) is required; a DemVoidData names the elevation that
// marks void points.
class DemWriteFileFrame : public Vell::WriteImageFileFrameInterface {
public:
    // Takes over the side-file set of the file being written (null for none).
    explicit DemWriteFileFrame(Vell::FormatCodecPropertySetIterator* sideFiles);
    ~DemWriteFileFrame() override;

    DemWriteFileFrame(DemWriteFileFrame const&) = delete;
    DemWriteFileFrame& operator=(DemWriteFileFrame const&) = delete;

    void setDimensions(int rows, int columns) override;
    // The plain data model only; else "Unsupported data model type" (type 10).
    void setDataModel(Vell::DataModelAttributes::DataModelType type) override;
    // 32 only; else "Invalid Bits Per Pixel" (type 7).
    void setBitsPerPixel(int bitsPerPixel) override;
    void setBitsUsedPerPixel(int bits) override;
    // No palette; else "Unsupported palette" (type 10).
    void setNumPaletteEntries(int count) override;
    void setPaletteEntries(unsigned char* bytes) override;
    // The writer's defaults and the side-file correlations of the file being written.
    Vell::FormatCodecPropertySetIterator* newPropertySetIterator() override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier id) override;
    Vell::FormatCodecPropertyInterface* getProperty(Vell::StringBuffer const& name) override;
    // Valid correlations (a geographic one in ground units of metres, feet, radians, arc-seconds
    // or degrees and vertical units, if any, of metres or feet) and DEM properties.
    bool setProperty(Vell::FormatCodecPropertyInterface const* property) override;
    void resetProperties() override;
    // The DEM correlation is set.
    bool requiredPropertiesSet() const override;

    // The first DEM property of that id set on the frame, still the frame's; null when none is.
    Vell::FormatCodecPropertyInterface* getDemProperty(DemProperty::DemPropertyId id) const;
    // A new data set of the rows, one profile per column from the bottom row up; false when it
    // cannot be made or completed (the rows are then ended). Throws "RowIterator-Set Parameters
    // mismatch" (type 3) for rows shorter than the frame's once begun.
    bool buildDEM(Vell::RowIteratorInterface* rows);
    // The header's georeference, units and datums from the DEM correlation.
    bool setDEMProperties();

    int rows() const { return mRows; }
    int columns() const { return mColumns; }
    DEMBuilder* builder() const { return mBuilder.get(); }
    // The rows asked the last build to stop.
    bool stopped() const { return mStopped; }
    // Makes the side files of the file being written, told the image's size.
    void makeSideFiles(WriterOutput::SideFiles& sideFiles);

private:
    bool isOwnSideFile(Vell::FormatCodecPropertyInterface const& property) const;
    bool readRows(Vell::RowIteratorInterface& rows, float voidValue);

    std::unique_ptr<DEMBuilder> mBuilder;
    int mRows = 0;
    int mColumns = 0;
    bool mStopped = false;
    std::unique_ptr<Vell::FormatCodecPropertySetIterator> mSideFiles;
    std::unique_ptr<DemPropertySetIterator> mProperties;
};

#endif
