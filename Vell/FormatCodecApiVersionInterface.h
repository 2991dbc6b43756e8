#ifndef VELL_FORMATCODECAPIVERSIONINTERFACE_H
#define VELL_FORMATCODECAPIVERSIONINTERFACE_H

namespace Vell {

// The version of the codec contract a codec module was built against.
class FormatCodecApiVersionInterface {
public:
    FormatCodecApiVersionInterface() = default;
    FormatCodecApiVersionInterface(FormatCodecApiVersionInterface const&) = default;
    FormatCodecApiVersionInterface& operator=(FormatCodecApiVersionInterface const&) = default;
    virtual ~FormatCodecApiVersionInterface();

    virtual int majorVersion() const;
    virtual int minorVersion() const;
};

} // namespace Vell

#endif
