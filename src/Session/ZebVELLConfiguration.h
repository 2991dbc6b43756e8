// The front's nine settings, and the store that reads them from and writes them to the
// configuration file through the platform's XML reader and writer.
#ifndef ZEBVELL_SESSION_ZEBVELLCONFIGURATION_H
#define ZEBVELL_SESSION_ZEBVELLCONFIGURATION_H

#include "platform/ZebDisposable.h"
#include "platform/ZebPtr.h"
#include "platform/ZebStringCollection.h"
#include "platform/ZebXmlCharDataHandler.h"
#include "platform/ZebXmlDeserializable.h"
#include "platform/ZebXmlSerializable.h"

// Counted: Create gives one reference, the last Release destroys it.
class ZebVELLConfiguration : public ZebDisposable {
public:
    enum ZebVELLDelayLoadBehaviour : int { Disable = 0, Enable = 1, TreatAsDirectLoad = 2 };
    enum ZebVELLImageCacheStrategy : int { NoCache = 0, FIFO = 1, Memory = 2 };
    enum ZebVELLKeepImageFilesOpen : int { Never = 0, Always = 1, MultiResOnly = 2 };

    static ZebVELLConfiguration* Create();

    ZebVELLDelayLoadBehaviour GetDelayLoadBehavior() const { return m_delayLoadBehaviour; }
    void SetDelayLoadBehavior(ZebVELLDelayLoadBehaviour value) { m_delayLoadBehaviour = value; }
    ZebVELLImageCacheStrategy GetImageCacheStrategy() const { return m_imageCacheStrategy; }
    void SetImageCacheStrategy(ZebVELLImageCacheStrategy value) { m_imageCacheStrategy = value; }
    bool GetDisableDirectLoad() const { return m_disableDirectLoad; }
    void SetDisableDirectLoad(bool value) { m_disableDirectLoad = value; }
    bool GetGrayInsteadBitonal() const { return m_grayInsteadBitonal; }
    void SetGrayInsteadBitonal(bool value) { m_grayInsteadBitonal = value; }
    int GetImageCacheTimeout() const { return m_imageCacheTimeout; }
    void SetImageCacheTimeout(int seconds) { m_imageCacheTimeout = seconds; }
    // Images for the FIFO strategy, megabytes for the Memory strategy.
    int GetImageCacheSize() const { return m_imageCacheSize; }
    void SetImageCacheSize(int size) { m_imageCacheSize = size; }
    ZebVELLKeepImageFilesOpen GetKeepImageFilesOpen() const { return m_keepImageFilesOpen; }
    void SetKeepImageFilesOpen(ZebVELLKeepImageFilesOpen value) { m_keepImageFilesOpen = value; }
    // Bytes.
    int GetTileMemoryLimit() const { return m_tileMemoryLimit; }
    void SetTileMemoryLimit(int bytes) { m_tileMemoryLimit = bytes; }
    // The configuration's own list, with a reference for the caller: changes made through it
    // change the configuration.
    ZebStringCollection* GetSwapFileDirectories();

    // Replaces the settings found in the configuration file. A missing file raises message 443
    // and a malformed one message 530 naming the file and the line; settings read before the
    // fault stay applied.
    void Read();
    // Writes every setting but gray-instead-of-bitonal to the configuration file.
    void Write();

private:
    ZebVELLConfiguration();
    ~ZebVELLConfiguration() override;

    int m_imageCacheTimeout = 0;
    int m_imageCacheSize = 0;
    int m_tileMemoryLimit = 0;
    ZebPtr<ZebStringCollection> m_swapFileDirectories;
    bool m_disableDirectLoad = true;
    bool m_grayInsteadBitonal = true;
    ZebVELLKeepImageFilesOpen m_keepImageFilesOpen = Never;
    ZebVELLDelayLoadBehaviour m_delayLoadBehaviour = Disable;
    ZebVELLImageCacheStrategy m_imageCacheStrategy = NoCache;
};

// Reads a configuration document into the configuration it was made for, and writes one.
// Elements are recognised by their local name at any depth; enumerated and boolean texts are
// compared ignoring case and unknown ones leave the setting alone; numbers are read by their
// leading digits.
class ZebVELLConfigXmlStore : public ZebXmlSerializable, public ZebXmlDeserializable, public ZebDisposable {
public:
    explicit ZebVELLConfigXmlStore(ZebVELLConfiguration* configuration);

    // A value outside its enumeration raises message 12 naming the setting.
    void _writeXml(ZebXmlWriter* writer, ZebXmlFlags* flags) override;
    ZebXmlSaxHandler* XmlStartElement(ZebContext* context, const wchar_t* namespaceUri, const wchar_t* localName,
                                      const wchar_t* qName, const ZebXmlAttributes* attributes) override;
    bool XmlEndElement(ZebContext* context, const wchar_t* namespaceUri, const wchar_t* localName,
                       const wchar_t* qName) override;

protected:
    ~ZebVELLConfigXmlStore() override;

private:
    void apply(const wchar_t* localName, const ZebStringP& text);

    ZebPtr<ZebVELLConfiguration> m_configuration;
    ZebPtr<ZebXmlCharDataHandler> m_handler;
};

#endif
