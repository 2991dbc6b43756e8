// The properties of the JFIF codec: density, quality, comments, progressive output, and their set.
#ifndef VELLFORMATS_JFIF_JFIFPROPERTIES_H
#define VELLFORMATS_JFIF_JFIFPROPERTIES_H

#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"
#include "Vell/StringBuffer.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"

// The resource ids of the properties' names, by which the codec, its properties and its writer
// know them.
namespace JfifPropertyName {
constexpr unsigned int kDensity = 7104;
constexpr unsigned int kComment = 7106;
constexpr unsigned int kProgressive = 7108;
constexpr unsigned int kCompression = 7110;
} // namespace JfifPropertyName

// The mark of the properties only the JFIF codec knows; they are found by name (identifier 0)
// and told apart by jfifId().
class JfifProperty {
public:
    virtual ~JfifProperty();
    virtual JfifFormatCodec::JfifPropertyIdentifier jfifId() const = 0;

protected:
    JfifProperty() = default;
    JfifProperty(JfifProperty const&) = default;
    JfifProperty& operator=(JfifProperty const&) = default;
};

// Pixels per unit as a JFIF header holds them: whole numbers of 16 bits. Units 0 make the two
// values an aspect ratio. Starts at 1 x 1 without units.
class JfifDensity : public Vell::FormatCodecClonableProperty<JfifDensity, Vell::FormatCodecDensity> {
public:
    JfifDensity();

    // Each value rounded to the nearest integer (ties to even) and kept to its low 16 bits; a
    // value that is not a number, or too large for any integer, becomes 0. Always true.
    bool setValues(double x, double y) override;
    int getCapabilty() const override;
    virtual bool setValues(unsigned short x, unsigned short y);
};

// The quality of a written file, 0 to 100; 100 at first.
class JfifCompression : public Vell::FormatCodecClonableProperty<JfifCompression, Vell::FormatCodecIntProperty> {
public:
    JfifCompression();
};

// One comment segment. The maximum is advice: any length is stored.
class JfifComment : public Vell::FormatCodecClonableProperty<JfifComment, Vell::FormatCodecStringProperty>,
                    public JfifProperty {
public:
    JfifComment(Vell::StringBuffer const& initial, int maximumBytes);

    JfifFormatCodec::JfifPropertyIdentifier jfifId() const override;
};

// Whether a written file is progressive; false at first.
class JfifProgressiveOutput
    : public Vell::FormatCodecClonableProperty<JfifProgressiveOutput, Vell::FormatCodecBooleanProperty>,
      public JfifProperty {
public:
    JfifProgressiveOutput();

    JfifFormatCodec::JfifPropertyIdentifier jfifId() const override;
};

// The property set of the JFIF frames; it stores clones, so each property keeps its class.
class JfifPropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    JfifPropertySetIterator();
    explicit JfifPropertySetIterator(int capacity);
    ~JfifPropertySetIterator() override;
};

#endif
