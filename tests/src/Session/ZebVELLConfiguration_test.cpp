// The configuration's settings and the store that reads and writes its file.
#include "platform/ZebIoFileStream.h"
#include "platform/ZebPtr.h"
#include "src/Session/ZebVELLConfiguration.h"

#include "TestSupport.h"
#include "ZebTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using Config = ZebVELLConfiguration;

using VellTest::readAll;

// Reads the document into the configuration through a store, as the configuration's Read does.
void readDocument(Config* configuration, const std::string& path, const std::string& body)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the store opens it. The root declares a default namespace, so the settings must
    // be recognised although their elements are in one.
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<VellSessionConfiguration xmlns=\"urn:x\">" << body
                        << "</VellSessionConfiguration>\n";
    ZebPtr<ZebVELLConfigXmlStore> store(new ZebVELLConfigXmlStore(configuration));
    store->ReadXml(ZebStringP(VellTest::wide(path)), nullptr);
}

// Joins the list with "|" rather than the file's ";", so a text that was never split shows: two
// directories give "/a/|/b/", an unsplit one "/a/;/b/".
std::string directoriesOf(Config* configuration)
{
    ZebPtr<ZebStringCollection> list(configuration->GetSwapFileDirectories());
    return list->ToString(L"|").GetNarrow();
}

// WritesEightSettingsThatReadBack expects eight of these defaults again as text, so a changed
// default has to be changed in both tests.
TEST(ZebVELLConfiguration, NewHasTheDefaults)
{
    ZebPtr<Config> c(Config::Create());
    // The pointer is the sole holder; a higher count would be a reference that nothing releases.
    EXPECT_EQ(c->GetRefCount(), 1);
    EXPECT_EQ(c->GetDelayLoadBehavior(), Config::Disable);
    EXPECT_EQ(c->GetImageCacheStrategy(), Config::NoCache);
    EXPECT_EQ(c->GetKeepImageFilesOpen(), Config::Never);
    EXPECT_TRUE(c->GetDisableDirectLoad());
    EXPECT_TRUE(c->GetGrayInsteadBitonal());
    EXPECT_EQ(c->GetImageCacheTimeout(), 0);
    EXPECT_EQ(c->GetImageCacheSize(), 0);
    EXPECT_EQ(c->GetTileMemoryLimit(), 0);
    EXPECT_EQ(directoriesOf(c), "");
}

// Each case starts from values set beforehand, most of them not defaults, so a setting the
// document leaves out must come back as it was, neither reset nor cleared.
TEST(ZebVELLConfiguration, ReadsTextsAsHostsWroteThem)
{
    VellTest::TempDir dir;
    struct Case {
        const char* body;
        // The choices are compared as their numbers: strategy 1 is FIFO and 2 Memory, delayLoad 1
        // is Enable and 2 TreatAsDirectLoad, keepOpen 1 is Always and 2 MultiResOnly.
        int strategy, size, timeout, limit, delayLoad, keepOpen;
        // Compared with GetDisableDirectLoad, so true means direct load is off. The loop does not
        // set it first: the starting value is the default, true.
        bool direct;
        const char* directories;
    };
    // Starting from FIFO, size 5, time-out 7, limit 9, Enable, Always, direct load off, /old/.
    const Case cases[] = {
        {"<ImageCacheStrategy>memory</ImageCacheStrategy>", 2, 5, 7, 9, 1, 1, true, "/old/"},
        {"<ImageCacheStrategy>LRU</ImageCacheStrategy>", 1, 5, 7, 9, 1, 1, true, "/old/"},  // not a choice: kept
        {"<imagecachestrategy>NoCache</imagecachestrategy>", 1, 5, 7, 9, 1, 1, true, "/old/"},  // name's case counts
        {"<Unknown>3</Unknown><ImageCacheSize> 12abc</ImageCacheSize>", 1, 12, 7, 9, 1, 1, true, "/old/"},
        {"<ImageCacheSize>abc</ImageCacheSize>", 1, 0, 7, 9, 1, 1, true, "/old/"},  // letters alone read 0
        {"<ImageCacheTimeout>-1</ImageCacheTimeout><TileMemoryLimit>99999999999</TileMemoryLimit>",
         1, 5, -1, 2147483647, 1, 1, true, "/old/"},
        {"<DelayLoadBehaviour>treatasdirectload</DelayLoadBehaviour><KeepImageFilesOpen>MULTIRESONLY</KeepImageFilesOpen>",
         1, 5, 7, 9, 2, 2, true, "/old/"},
        {"<DisableDirectLoad>FALSE</DisableDirectLoad>", 1, 5, 7, 9, 1, 1, false, "/old/"},
        {"<DisableDirectLoad>no</DisableDirectLoad>", 1, 5, 7, 9, 1, 1, true, "/old/"},
        {"<SwapFileDirectories>/a/;/b/</SwapFileDirectories>", 1, 5, 7, 9, 1, 1, true, "/a/|/b/"},
        {"<SwapFileDirectories></SwapFileDirectories>", 1, 5, 7, 9, 1, 1, true, ""},
        {"<Group><ImageCacheSize>4</ImageCacheSize></Group>", 1, 4, 7, 9, 1, 1, true, "/old/"},  // any depth
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        ZebPtr<Config> c(Config::Create());
        c->SetImageCacheStrategy(Config::FIFO);
        c->SetImageCacheSize(5);
        c->SetImageCacheTimeout(7);
        c->SetTileMemoryLimit(9);
        c->SetDelayLoadBehavior(Config::Enable);
        c->SetKeepImageFilesOpen(Config::Always);
        // The getter hands out the configuration's own list, not a copy, so adding to it changes
        // the setting; the temporary pointer gives up its reference at the end of the statement.
        ZebPtr<ZebStringCollection>(c->GetSwapFileDirectories())->Add(L"/old/");
        readDocument(c, dir.file("c.xml"), k.body);
        EXPECT_EQ(c->GetImageCacheStrategy(), k.strategy);
        EXPECT_EQ(c->GetImageCacheSize(), k.size);
        EXPECT_EQ(c->GetImageCacheTimeout(), k.timeout);
        EXPECT_EQ(c->GetTileMemoryLimit(), k.limit);
        EXPECT_EQ(c->GetDelayLoadBehavior(), k.delayLoad);
        EXPECT_EQ(c->GetKeepImageFilesOpen(), k.keepOpen);
        EXPECT_EQ(c->GetDisableDirectLoad(), k.direct);
        EXPECT_EQ(directoriesOf(c), k.directories);
        // The store is gone by now and must have given back any reference it took to the
        // configuration.
        EXPECT_EQ(c->GetRefCount(), 1);
    }
}

TEST(ZebVELLConfiguration, WritesEightSettingsThatReadBack)
{
    VellTest::TempDir dir;
    std::string path = dir.file("c.xml");
    ZebPtr<Config> fresh(Config::Create());
    // The store lives only for this statement, so the text is read after both the write and the
    // store are finished.
    ZebPtr<ZebVELLConfigXmlStore>(new ZebVELLConfigXmlStore(fresh))->WriteXml(ZebStringP(VellTest::wide(path)), nullptr);
    std::string text = readAll(path);
    // Searched one by one, so their order in the file is free. An empty directory list still gets
    // its element, which on reading clears the list instead of keeping the old one.
    for (const char* element : {"<DelayLoadBehaviour>Disable</DelayLoadBehaviour>",
                                "<ImageCacheStrategy>NoCache</ImageCacheStrategy>",
                                "<DisableDirectLoad>true</DisableDirectLoad>", "<ImageCacheTimeout>0</ImageCacheTimeout>",
                                "<ImageCacheSize>0</ImageCacheSize>", "<KeepImageFilesOpen>Never</KeepImageFilesOpen>",
                                "<SwapFileDirectories></SwapFileDirectories>", "<TileMemoryLimit>0</TileMemoryLimit>",
                                "xsi:schemaLocation=\""})
        EXPECT_NE(text.find(element), std::string::npos) << element << " in " << text;
    EXPECT_EQ(text.find("GrayInsteadBitonal"), std::string::npos);

    // Every setting here differs from its default; otherwise a value lost in writing or reading
    // would go unnoticed, since the configuration read into starts with the defaults.
    ZebPtr<Config> set(Config::Create());
    set->SetDelayLoadBehavior(Config::TreatAsDirectLoad);
    set->SetImageCacheStrategy(Config::Memory);
    set->SetDisableDirectLoad(false);
    set->SetImageCacheTimeout(-3);
    set->SetImageCacheSize(250);
    set->SetKeepImageFilesOpen(Config::MultiResOnly);
    // 1073741824, large but still below 2147483647, where reading caps a larger number.
    set->SetTileMemoryLimit(1 << 30);
    set->SetGrayInsteadBitonal(false);
    // The space inside the path must survive, and the two entries must come back as two.
    ZebPtr<ZebStringCollection>(set->GetSwapFileDirectories())->Add(L"/x y/");
    ZebPtr<ZebStringCollection>(set->GetSwapFileDirectories())->Add(L"/z/");
    ZebPtr<ZebVELLConfigXmlStore>(new ZebVELLConfigXmlStore(set))->WriteXml(ZebStringP(VellTest::wide(path)), nullptr);
    EXPECT_EQ(set->GetRefCount(), 1);

    ZebPtr<Config> back(Config::Create());
    ZebPtr<ZebVELLConfigXmlStore>(new ZebVELLConfigXmlStore(back))->ReadXml(ZebStringP(VellTest::wide(path)), nullptr);
    EXPECT_EQ(back->GetDelayLoadBehavior(), Config::TreatAsDirectLoad);
    EXPECT_EQ(back->GetImageCacheStrategy(), Config::Memory);
    EXPECT_FALSE(back->GetDisableDirectLoad());
    EXPECT_EQ(back->GetImageCacheTimeout(), -3);
    EXPECT_EQ(back->GetImageCacheSize(), 250);
    EXPECT_EQ(back->GetKeepImageFilesOpen(), Config::MultiResOnly);
    EXPECT_EQ(back->GetTileMemoryLimit(), 1 << 30);
    EXPECT_EQ(directoriesOf(back), "/x y/|/z/");
    EXPECT_TRUE(back->GetGrayInsteadBitonal()) << "never written, so it keeps its value";
}

TEST(ZebVELLConfiguration, AValueOutsideItsChoicesWritesNothing)
{
    VellTest::TempDir dir;
    std::string path = dir.file("c.xml");
    // Old content that shows whether the file was touched: the value has to be refused before the
    // file is opened for writing, or a failed save would destroy the previous configuration.
    std::ofstream(path) << "before";
    ZebPtr<Config> c(Config::Create());
    // The cast gets a number past the type that is none of the strategies, so the writer has no
    // text for it.
    c->SetImageCacheStrategy(static_cast<Config::ZebVELLImageCacheStrategy>(7));
    EXPECT_ZEB_THROW(ZebPtr<ZebVELLConfigXmlStore>(new ZebVELLConfigXmlStore(c))
                         ->WriteXml(ZebStringP(VellTest::wide(path)), nullptr),
                     12, L"ZebVELLConfigXmlStore::_writeXml", L"ImageCacheStrategy");
    EXPECT_EQ(readAll(path), "before");
}

// The handlers do not throw: they return null or false and add the error to the context. Without a
// context there is nowhere to report, so the third call only returns null and the count stays 2.
TEST(ZebVELLConfiguration, HandlersReportNullArgumentsToTheContext)
{
    ZebPtr<Config> c(Config::Create());
    ZebPtr<ZebVELLConfigXmlStore> store(new ZebVELLConfigXmlStore(c));
    ZebPtr<ZebContext> context(ZebContext::Create());
    EXPECT_EQ(store->XmlStartElement(context, L"", nullptr, L"", nullptr), nullptr);
    EXPECT_FALSE(store->XmlEndElement(context, L"", nullptr, L""));
    EXPECT_EQ(store->XmlStartElement(nullptr, L"", L"ImageCacheSize", L"", nullptr), nullptr);
    ASSERT_EQ(context->GetErrorCount(), 2);
    // Errors are indexed from 0, so 1 is the one XmlEndElement added.
    EXPECT_EQ(VellTest::numberAndArguments(context->GetError(1)),
              (std::vector<std::wstring>{L"12", L"ZebVELLConfigXmlStore::XmlEndElement", L"context/name"}));
    ZebPtr<ZebXmlFlags> flags(ZebXmlFlags::Create());
    // Called directly, _writeXml has no context and throws instead. One message names both
    // arguments, though only the writer is null here.
    EXPECT_ZEB_THROW(store->_writeXml(nullptr, flags), 12, L"ZebVELLConfigXmlStore::_writeXml", L"xmlWriter/flags");
}

} // namespace
