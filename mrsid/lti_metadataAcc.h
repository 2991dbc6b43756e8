// Typed access to an image's metadata: values by tag or name, the image's well-known values,
// pixels stored as records, and regions of interest.
#ifndef DORORODIRE_LTI_METADATAACC_H
#define DORORODIRE_LTI_METADATAACC_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_metadataDatabase.h"
#include "mrsid/lti_metadataTypes.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_pixelLookupTable.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_types.h"

namespace DororoDire {

// Works on a database it does not own. Every setter removes the record of its name and adds a
// new one, so it never fails because the name exists and a failed add leaves the name absent.
// Getters return 50503 for an absent name and 50021 for a record of another value type, writing
// nothing. Values read back point into the database's records. Records come from files: a scalar
// getter on a record without exactly one value, and a getter that needs more values than the
// record holds, give 50021.
//
// A region of interest n (0 ... 65,535) is the group of records named "IMAGE::AOI::n::...".
class LTIMetadataAcc {
public:
    enum ROIEncodingMethod {
        ROI_UNKNOWN = -1,
        ROI_WEIGHT = 0,
        ROI_SHIFT_INNER = 1,
        ROI_SHIFT_OUTER = 2,
    };

    explicit LTIMetadataAcc(LTIMetadataDatabase& database);

#define DORORODIRE_METADATA_ACCESSORS(suffix, Type)                                                           \
    LT_STATUS set_##suffix(LTIMetadataTag tag, Type value);                                                   \
    LT_STATUS set_##suffix(char const* name, Type value);                                                     \
    LT_STATUS set_##suffix(LTIMetadataTag tag, Type const* values, unsigned int count);                       \
    LT_STATUS set_##suffix(char const* name, Type const* values, unsigned int count);                         \
    LT_STATUS get_##suffix(LTIMetadataTag tag, Type& value) const;                                            \
    LT_STATUS get_##suffix(char const* name, Type& value) const;                                              \
    LT_STATUS get_##suffix(LTIMetadataTag tag, Type const*& values, unsigned int& count) const;               \
    LT_STATUS get_##suffix(char const* name, Type const*& values, unsigned int& count) const;

    // The vector getters leave `values` null and `count` as it was for a record that is not a
    // vector.
    DORORODIRE_METADATA_ACCESSORS(uint8, unsigned char)
    DORORODIRE_METADATA_ACCESSORS(sint8, signed char)
    DORORODIRE_METADATA_ACCESSORS(uint16, unsigned short)
    DORORODIRE_METADATA_ACCESSORS(sint16, short)
    DORORODIRE_METADATA_ACCESSORS(uint32, unsigned int)
    DORORODIRE_METADATA_ACCESSORS(sint32, int)
    DORORODIRE_METADATA_ACCESSORS(uint64, unsigned long long)
    DORORODIRE_METADATA_ACCESSORS(sint64, long long)
    DORORODIRE_METADATA_ACCESSORS(float, float)
    DORORODIRE_METADATA_ACCESSORS(double, double)
#undef DORORODIRE_METADATA_ACCESSORS

    // An ASCII scalar; the text is copied. The getter gives the record's first string.
    LT_STATUS set_string(LTIMetadataTag tag, char const* text);
    LT_STATUS set_string(char const* name, char const* text);
    LT_STATUS get_string(LTIMetadataTag tag, char const*& text) const;
    LT_STATUS get_string(char const* name, char const*& text) const;

    LT_STATUS set_width(unsigned int width);
    LT_STATUS get_width(unsigned int& width) const;
    LT_STATUS set_height(unsigned int height);
    LT_STATUS get_height(unsigned int& height) const;
    LT_STATUS set_compression_block_size(unsigned int size);
    LT_STATUS get_compression_block_size(unsigned int& size) const;
    LT_STATUS set_compression_nlev(unsigned int levels);
    LT_STATUS get_compression_nlev(unsigned int& levels) const;
    LT_STATUS set_units(unsigned short units);
    LT_STATUS get_units(unsigned short& units) const;
    LT_STATUS set_bits_per_sample(unsigned short bits);
    LT_STATUS get_bits_per_sample(unsigned short& bits) const;
    LT_STATUS set_datum(unsigned short datum);
    LT_STATUS get_datum(unsigned short& datum) const;
    LT_STATUS set_pcs(unsigned short pcs);
    LT_STATUS get_pcs(unsigned short& pcs) const;
    LT_STATUS set_compression_gamma(float gamma);
    LT_STATUS get_compression_gamma(float& gamma) const;
    LT_STATUS set_compression_kweight(float kweight);
    LT_STATUS get_compression_kweight(float& kweight) const;
    LT_STATUS set_compression_weight(float weight);
    LT_STATUS get_compression_weight(float& weight) const;
    LT_STATUS set_target_compression_ratio(float ratio);
    LT_STATUS get_target_compression_ratio(float& ratio) const;
    LT_STATUS set_input_file_size(double size);
    LT_STATUS get_input_file_size(double& size) const;
    LT_STATUS set_x_res(double res);
    LT_STATUS get_x_res(double& res) const;
    LT_STATUS set_y_res(double res);
    LT_STATUS get_y_res(double& res) const;
    LT_STATUS set_z_res(double res);
    LT_STATUS get_z_res(double& res) const;
    LT_STATUS set_x_rot(double rot);
    LT_STATUS get_x_rot(double& rot) const;
    LT_STATUS set_y_rot(double rot);
    LT_STATUS get_y_rot(double& rot) const;
    // A vector of two doubles.
    LT_STATUS set_xy_origin(double x, double y);
    LT_STATUS get_xy_origin(double& x, double& y) const;
    // A vector of three signed 32-bit numbers.
    LT_STATUS set_compression_version(int const* version);
    LT_STATUS get_compression_version(int const*& version) const;
    LT_STATUS set_creation_date(char const* text);
    LT_STATUS get_creation_date(char const*& text) const;
    LT_STATUS set_input_name(char const* text);
    LT_STATUS get_input_name(char const*& text) const;
    LT_STATUS set_input_format(char const* text);
    LT_STATUS get_input_format(char const*& text) const;
    LT_STATUS set_comment(char const* text);
    LT_STATUS get_comment(char const*& text) const;
    // Stores 0.
    LT_STATUS set_dither();
    LT_STATUS get_dither(unsigned char& dither) const;

    // Origin, X resolution, Y resolution, X rotation, Y rotation, stopping at the first failure.
    LT_STATUS set_world_info(double xOrigin, double yOrigin, double xRes, double yRes, double xRot, double yRot);
    LT_STATUS get_world_info(double& xOrigin, double& yOrigin, double& xRes, double& yRes, double& xRot,
                             double& yRot) const;

    // Stored as window max - min + 1 and level (max + min) / 2. Reading without a level record
    // computes with level 0 and returns the level's 50503.
    LT_STATUS set_dynamic_range(double min, double max);
    LT_STATUS get_dynamic_range(double& min, double& max) const;

    // Stored as codes; 50003 for a type or colour space without one, and for a stored code that
    // is not in the table.
    LT_STATUS set_data_type(LTIDataType type);
    LT_STATUS get_data_type(LTIDataType& type) const;
    LT_STATUS set_color_scheme(LTIColorSpace colorSpace);
    LT_STATUS get_color_scheme(LTIColorSpace& colorSpace) const;

    // An unsigned 8-bit pixel goes to "IMAGE::NO_DATA_VALUE", any other to
    // "IMAGE::DEFAULT_DATA_VALUE"; 50003 for a pixel whose samples differ in type or have a type
    // without a metadata encoding.
    LT_STATUS setBackgroundValue(LTIPixel const& pixel);
    LT_STATUS getBackgroundValue(LTIPixel& pixel) const;
    // "IMAGE::TRANSPARENT_DATA_VALUE".
    LT_STATUS setNoDataValue(LTIPixel const& pixel);
    LT_STATUS getNoDataValue(LTIPixel& pixel) const;

    // Only tables of unsigned 8-bit, 3-band entries are stored (else 50003), as an array of
    // bands x entries.
    LT_STATUS set_input_lut(LTIPixelLookupTable const& table);
    // Tables are not read back: 1, the pointer untouched.
    LT_STATUS get_input_lut(LTIPixelLookupTable*& table) const;

    // 0 when both databases hold the same georeference values (resolutions, units, datum,
    // coordinate system codes and citation); 1 at the first that either lacks or that differs.
    static int compare_geo_tags(LTIMetadataDatabase const& a, LTIMetadataDatabase const& b);

    // Stores region n's points, method, magnification, the weight for the weight method, and the
    // overlay (with its layer unless -1) when one is given. A null name, comment or URL leaves
    // the record, an empty text removes it. 1 for no points, 2 for null points; steps done before
    // a failure stay done.
    LT_STATUS set_roi(unsigned short n, double const* xs, double const* ys, unsigned int count, double magnification,
                      ROIEncodingMethod method, double weight, char const* overlay, int layer, char const* name,
                      char const* comment, char const* url);
    // The scene's corners: upper left, upper right, lower left, lower right.
    LT_STATUS set_roi(unsigned short n, LTIScene const& scene, ROIEncodingMethod method, double weight,
                      char const* overlay, int layer, char const* name, char const* comment, char const* url);
    // Points, method, magnification and (for the weight method) weight are required; the count
    // is the shorter of the two coordinate records. The overlay and, unless `layer` is -1 on
    // entry, the layer (-1 when absent) are read when `overlay` is given; name, comment and URL
    // when their pointers are given. Optional records that are absent leave the caller's values.
    LT_STATUS get_roi(unsigned short n, double const*& xs, double const*& ys, unsigned int& count,
                      double& magnification, ROIEncodingMethod& method, double& weight, char const** overlay,
                      int& layer, char const** name, char const** comment, char const** url) const;
    // The scene of a four-corner rectangle, else the bounding box of the points with 50112.
    LT_STATUS get_roi(unsigned short n, LTIScene& scene, ROIEncodingMethod& method, double& weight,
                      char const** overlay, int& layer, char const** name, char const** comment,
                      char const** url) const;
    // Stores the scene at the first index that does not hold a readable region; 1 when every
    // index does.
    LT_STATUS add_roi(unsigned short& n, LTIScene const& scene, ROIEncodingMethod method, double weight,
                      char const* overlay, int layer, char const* name, char const* comment, char const* url);
    // Clamps every region's points into the scene, relative to its upper-left corner, from region
    // 0 up to the first that cannot be read.
    LT_STATUS crop_roi(LTIScene const& scene);
    // The distinct region numbers in the order of their first record; the caller deletes the
    // array with delete[]. Numbers outside 0 ... 65,535 are ignored. 50008 without memory.
    LT_STATUS get_roi_indices(unsigned short*& indices, unsigned int& count) const;

private:
    template <typename T>
    LT_STATUS setScalar(char const* name, LTIMetadataDataType type, T const& value);
    template <typename T>
    LT_STATUS setVector(char const* name, LTIMetadataDataType type, T const* values, unsigned int count);
    template <typename T>
    LT_STATUS getScalar(char const* name, LTIMetadataDataType type, T& value) const;
    template <typename T>
    LT_STATUS getVector(char const* name, LTIMetadataDataType type, T const*& values, unsigned int& count) const;
    // Removes the record of that name, then adds `record`.
    LT_STATUS replace(LTIMetadataRecord const& record);

    LTIMetadataDatabase& mDatabase;
};

// Sets the pixel's samples from the values of a vector record, read as the pixel's own sample
// type, for unsigned and signed 8- and 16-bit and 32-bit float pixels (other pixels are left as
// they are). 50507 when the record is not a vector; 0 with the pixel unchanged when it has fewer
// values than the pixel has bands; 50021 when its values are narrower than the pixel's samples.
LT_STATUS readPixel(LTIMetadataDatabase const& database, LTIMetadataTag tag, LTIPixel& pixel);
// A new[] block of the pixel's bytes: every sample's value in band order; null without memory.
unsigned char* getPixelData(LTIPixel const& pixel);

} // namespace DororoDire

#endif
