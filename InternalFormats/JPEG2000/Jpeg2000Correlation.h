// The georeference and the datum and projection texts of a JPEG 2000 file, and the frame's
// property set.
#ifndef VELL_INTERNALFORMATS_JPEG2000_JPEG2000CORRELATION_H
#define VELL_INTERNALFORMATS_JPEG2000_JPEG2000CORRELATION_H

#include "InternalFormats/DescribedCorrelation.h"
#include "InternalFormats/ViewFileInfo.h"
#include "Vell/FormatCodecProperties.h"
#include "Vell/FormatCodecPropertySet.h"

#include <cstdint>

// From a file: placed by its information, described as "datum / projection" (the datum alone
// when the projection is "RAW"). The default one, offered to writers, holds the correlation
// defaults and no description.
class Jpeg2000Correlation
    : public Vell::FormatCodecClonableProperty<Jpeg2000Correlation, InternalFormats::DescribedCorrelation> {
public:
    Jpeg2000Correlation();
    explicit Jpeg2000Correlation(InternalFormats::ViewFileInfo const& info);
    Jpeg2000Correlation(Jpeg2000Correlation const& other);
    ~Jpeg2000Correlation() override;
};

// The datum or projection text of a file, property identifier 5.
class Jpeg2000StringProperty
    : public Vell::FormatCodecClonableProperty<Jpeg2000StringProperty, Vell::FormatCodecStringProperty> {
public:
    enum TypeId : std::int32_t {
        kDatum = 0,
        kProjection = 1
    };

    Jpeg2000StringProperty(Vell::StringBuffer const& text, TypeId type);
    Jpeg2000StringProperty(Jpeg2000StringProperty const& other);
    ~Jpeg2000StringProperty() override;

    TypeId getTypeId() const;

private:
    TypeId mTypeId;
};

class Jpeg2000PropertySetIterator : public Vell::FormatCodecPropertySetIterator {
public:
    Jpeg2000PropertySetIterator();
    using Vell::FormatCodecPropertySetIterator::appendProperty;
    using Vell::FormatCodecPropertySetIterator::setProperty;
};

namespace Jpeg2000Texts {
// Whether a datum or projection text is "RAW", in any letter case: no georeference.
bool isRaw(std::string const& text);
} // namespace Jpeg2000Texts

#endif
