// The table of built-in codecs: filled once, looked up by position and by format, unloaded.
#include "TestSupport.h"
#include "VellFormats/JFIF/JfifFormatCodec.h"
#include "VellFormats/PNG/PngFormatCodec.h"
#include "VellFormats/TIFF/TiffFormatCodec.h"
#include "VellFormats/VellFormatCodecLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using Library = VellFormatCodecLibrary;

// The level the table's TIFF codec was made with, as a child process's exit code.
[[noreturn]] void exitWithTiffLevel()
{
    Library::numberOfCodecs();
    auto const* tiff = dynamic_cast<TiffFormatCodec const*>(Library::loadFormatCodec(0));
    std::_Exit(tiff != nullptr ? tiff->patentedEncodingEnabled() : 99);
}

// The table belongs to the process and is filled once, so its life runs in order in one test;
// the patented-encoding levels are seen in child processes that fill tables of their own.
TEST(FormatCodecLibrary, FilledOnceLookedUpAndUnloaded)
{
    struct Level {
        char const* what;
        std::function<void()> set;
        int level;
    };
    Level const levels[] = {
        {"never set", [] {}, 2},
        {"off, second switch on", [] { Library::setPatentedEncodingSupportEnabled(false, true); }, 0},
        {"on", [] { Library::setPatentedEncodingSupportEnabled(true, false); }, 1},
        {"on with the second switch", [] { Library::setPatentedEncodingSupportEnabled(true, true); }, 2},
        {"set after the fill", [] {
             Library::numberOfCodecs();
             Library::setPatentedEncodingSupportEnabled(false, false);
         }, 2},
    };
    for (Level const& l : levels)
        EXPECT_EXIT((l.set(), exitWithTiffLevel()), ::testing::ExitedWithCode(l.level), "") << l.what;

    // Before the fill: nothing by position, versions by format.
    EXPECT_EQ(Library::loadFormatCodec(0), nullptr);
    EXPECT_EQ(Library::getFormatCodec(Library::kJfif), nullptr);
    EXPECT_EQ(Library::getFormatCodecApiVersion(0), nullptr);
    EXPECT_EQ(Library::getFormatPosition(Library::kPng), -1);
    EXPECT_EQ(Library::findFormatCodecApiVersion(Library::kJfif), jfifApiVersion());
    EXPECT_EQ(Library::findFormatCodecApiVersion(Library::kTiff), tiffApiVersion());
    EXPECT_EQ(Library::findFormatCodecApiVersion(Library::kPng), pngApiVersion());
    EXPECT_EQ(Library::findFormatCodecApiVersion(static_cast<Library::AvailableFormats>(3)), nullptr);
    EXPECT_EQ(Library::findFormatCodecApiVersion(static_cast<Library::AvailableFormats>(-1)), nullptr);
    Library::setResourceFileName("ZebVELLSession.dll");

    ASSERT_EQ(Library::numberOfCodecs(), 3);
    Vell::ImageFormatCodec const* tiff = Library::loadFormatCodec(0);
    Vell::ImageFormatCodec const* jfif = Library::loadFormatCodec(2);
    EXPECT_NE(dynamic_cast<TiffFormatCodec const*>(tiff), nullptr);
    EXPECT_NE(dynamic_cast<JfifFormatCodec const*>(jfif), nullptr);
    EXPECT_NE(dynamic_cast<PngFormatCodec const*>(Library::loadFormatCodec(1)), nullptr);
    EXPECT_EQ(Library::loadFormatCodec(1), Library::getFormatCodec(Library::kPng));
    EXPECT_EQ(Library::loadFormatCodec(3), nullptr);
    EXPECT_EQ(Library::loadFormatCodec(-1), nullptr);
    EXPECT_EQ(Library::getFormatCodec(Library::kTiff), tiff);
    EXPECT_EQ(Library::getFormatCodec(Library::kJfif), jfif);
    EXPECT_EQ(Library::getFormatPosition(Library::kTiff), 0);
    EXPECT_EQ(Library::getFormatPosition(Library::kPng), 1);
    EXPECT_EQ(Library::getFormatPosition(Library::kJfif), 2);
    EXPECT_EQ(Library::getFormatPosition(static_cast<Library::AvailableFormats>(5)), -1);
    EXPECT_EQ(Library::getFormatCodecApiVersion(0), tiffApiVersion());
    EXPECT_EQ(Library::getFormatCodecApiVersion(1), pngApiVersion());
    EXPECT_EQ(Library::getFormatCodecApiVersion(2), jfifApiVersion());
    EXPECT_EQ(Library::getFormatCodecApiVersion(3), nullptr);
    // The table is filled once: later counts answer the same objects.
    EXPECT_EQ(Library::numberOfCodecs(), 3);
    EXPECT_EQ(Library::loadFormatCodec(0), tiff);

    // Unloading one slot deletes that codec only and keeps every position.
    Library::unloadFormatCodec(2);
    EXPECT_EQ(Library::loadFormatCodec(2), nullptr);
    EXPECT_EQ(Library::getFormatCodec(Library::kJfif), nullptr);
    EXPECT_EQ(Library::loadFormatCodec(0), tiff);
    EXPECT_EQ(Library::numberOfCodecs(), 3);
    EXPECT_EQ(Library::getFormatPosition(Library::kJfif), 2);
    Library::unloadFormatCodec(7);
    Library::unloadFormatCodec(2);
    EXPECT_EQ(Library::loadFormatCodec(0), tiff);

    Library::unloadFormatCodec(-1);
    EXPECT_EQ(Library::loadFormatCodec(0), nullptr);
    EXPECT_EQ(Library::getFormatCodec(Library::kTiff), nullptr);
    EXPECT_EQ(Library::numberOfCodecs(), 3);
    EXPECT_EQ(Library::getFormatPosition(Library::kTiff), 0);
    EXPECT_EQ(Library::getFormatCodecApiVersion(0), tiffApiVersion());
    Library::unloadFormatCodec(-1);
}

} // namespace
