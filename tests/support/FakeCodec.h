/*
 * Stands in for an image format codec so that a test can steer its answers and see how often it is
 * asked about files, with no image data behind it. The public fields are read afresh at each call,
 * so a test may change an answer between queries. Opening, cloning and writing give null whatever
 * the fields say.
 */
#ifndef VELL_TESTS_FAKECODEC_H
#define VELL_TESTS_FAKECODEC_H

#include "Vell/FileSpecifier.h"
#include "Vell/ImageFormatCodec.h"

namespace VellTest {

// A codec whose answers a test sets; it counts how often it is asked about files.
class FakeCodec : public Vell::ImageFormatCodec {
public:
    // getApiVersionInfo hands this out both as the major number and as its return value, with
    // minor 0.
    unsigned int apiMajor = 6;
    DecodabilityType decodabilityType = kByContent;
    // Applies to every file alike, since isDecodableFile never looks at the specifier; by default
    // no file is claimed.
    Decodability answer = kNotThisFormat;
    int capability = kDecode;
    // What isEncodableImage answers.
    bool encodes = false;
    // Mutable because isDecodableFile is const yet counts each call, whatever it answers. It is
    // never reset here, so compare differences or set it to 0.
    mutable int decodableQueries = 0;

    unsigned int getLibVersionInfo(unsigned int& major, unsigned int& minor, unsigned int& build) const override;
    unsigned int getApiVersionInfo(unsigned int& major, unsigned int& minor) const override;
    int codecCapability() const override { return capability; }
    bool isValidFileName(Vell::FileSpecifier const&) const override { return false; }
    DecodabilityType getFormatDecodabilityType() const override { return decodabilityType; }
    FormatOrganization getFormatOrganization() const override { return kDefaultOrganization; }
    FrameType getFormatFrameType() const override { return kDefaultFrameType; }
    bool isFormatFeature(FormatFeature) const override { return false; }
    bool isSupportedProperty(Vell::FormatCodecPropertyInterface::PropertyIdentifier, Vell::StringBuffer*) const override
    {
        return false;
    }
    // With zero extensions there is no valid index for getExtensionText, which leaves the caller's
    // buffer as it was.
    int getNumExtensions() const override { return 0; }
    void getExtensionText(int, Vell::StringBuffer&) const override {}
    bool getFormatName(Vell::StringBuffer&) const override { return false; }
    bool getDescriptionText(Vell::StringBuffer&) const override { return false; }
    bool getCopyrightText(Vell::StringBuffer&) const override { return false; }
    Decodability isDecodableFile(Vell::FileSpecifier const&, Vell::FindFileInterface*) const override
    {
        ++decodableQueries;
        return answer;
    }
    bool isEncodableImage(Vell::DataModelAttributes const&, Vell::Size) const override;
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const*) const override { return nullptr; }
    Vell::ReadImageFileInterface* openImage(Vell::FileSpecifier const*, Vell::FindFileInterface&) const override
    {
        return nullptr;
    }
    Vell::WriteImageFileInterface* writeImage() const override { return nullptr; }
    Vell::ReadImageFileInterface* cloneOpenImage(Vell::ReadImageFileInterface const*) const override { return nullptr; }
};

} // namespace VellTest

#endif
