// A pixel: a colour space and one sample per band; both a pixel layout and a pixel value.
#ifndef DORORODIRE_LTI_PIXEL_H
#define DORORODIRE_LTI_PIXEL_H

#include "mrsid/lt_status.h"
#include "mrsid/lti_sample.h"
#include "mrsid/lti_types.h"

namespace DororoDire {

// Owns its samples; copies are deep. A band index at or past the band count throws
// LTUtilException with 2; allocation failures throw it with 8.
class LTIPixel {
public:
    // With `samples`, copies numBands of them and ignores `dataType`. Without, makes samples of
    // `dataType` coloured by the colour space; bands the colour space does not colour, and every
    // band of a colour space without colours, are default samples (Generic, Uint8, 0). A colour
    // space with more colours than bands colours the bands there are.
    LTIPixel(LTIColorSpace colorSpace, unsigned short numBands, LTIDataType dataType,
             LTISample const* samples = nullptr);
    // Copies numBands samples; null gives default samples.
    LTIPixel(LTISample const* samples, unsigned short numBands, LTIColorSpace colorSpace);
    LTIPixel(LTIPixel const& other);
    virtual ~LTIPixel();
    virtual LTIPixel& operator=(LTIPixel const& other);

    // Same colour space, band count and equal samples.
    bool operator==(LTIPixel const& other) const;
    bool operator!=(LTIPixel const& other) const;

    LTIColorSpace getColorSpace() const { return mColorSpace; }
    unsigned short getNumBands() const { return mNumBands; }
    LTISample const* getSamples() const { return mSamples; }
    LTISample& getSample(unsigned short band);
    LTISample const& getSample(unsigned short band) const;

    // The type of sample 0 when every band has it; Invalid otherwise and for no bands.
    LTIDataType getDataType() const;
    // Bytes per pixel: the sum of the samples' bytes.
    unsigned int getNumBytes() const;
    // 0 for no bands.
    unsigned int getMaxBytesPerSample() const;

    // 50016 when the data types differ, else 50017 when the colour spaces differ, else 50018
    // when the band counts differ, else 0. Sample colours and precisions are not compared.
    LT_STATUS checkImpedance(LTIPixel const& other) const;

    void const* getSampleValueAddr(unsigned short band) const;
    // Writes the sample's value though the pixel is const: the samples are not part of its layout.
    void setSampleValueAddr(unsigned short band, void const* value) const;

    unsigned char getSampleValueUint8(unsigned short band) const;
    signed char getSampleValueSint8(unsigned short band) const;
    unsigned short getSampleValueUint16(unsigned short band) const;
    short getSampleValueSint16(short band) const;
    float getSampleValueFloat32(unsigned short band) const;

    void setSampleValueUint8(unsigned short band, unsigned char value);
    void setSampleValueSint8(unsigned short band, signed char value);
    void setSampleValueUint16(unsigned short band, unsigned short value);
    void setSampleValueSint16(unsigned short band, short value);
    void setSampleValueFloat32(unsigned short band, float value);

    // The same value into every band.
    void setSampleValuesUint8(unsigned char value);
    void setSampleValuesSint8(signed char value);
    void setSampleValuesUint16(unsigned short value);
    void setSampleValuesSint16(short value);
    void setSampleValuesFloat32(float value);
    // Band b from element b; null changes nothing.
    void setSampleValuesUint8(unsigned char const* values);
    void setSampleValuesSint8(signed char const* values);
    void setSampleValuesUint16(unsigned short const* values);
    void setSampleValuesSint16(short const* values);
    void setSampleValuesFloat32(float const* values);

    void setSampleValuesToMin();
    void setSampleValuesToMax();

private:
    void createSamples(LTIDataType dataType);
    void createSamples(LTISample const* samples);
    void deleteSamples();
    LTISample& sampleAt(long band) const;
    template <typename V> void setEveryBand(void (LTISample::*setter)(V), V value);
    template <typename V> void setEachBand(void (LTISample::*setter)(V), V const* values);

    LTISample* mSamples;
    unsigned short mNumBands;
    LTIColorSpace mColorSpace;
};

} // namespace DororoDire

#endif
