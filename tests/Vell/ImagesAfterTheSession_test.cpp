// Images that outlive their session, as a host's or a benchmark's may at shut-down: deleting the
// session detaches them, and they are then destroyed without touching what the session owned
// (the sanitizers watch), while using them raises the library's exception.

#include "Vell/DataBuffer.h"
#include "Vell/FileReadDescriptor.h"
#include "Vell/ImageContext.h"
#include "Vell/Image.h"
#include "Vell/ImageExceptions.h"
#include "Vell/RgbModel.h"
#include "Vell/TiledImage.h"
#include "Vell/VELLSession.h"

#include "RowFakes.h"
#include "ScriptedCodec.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vell;
using VellTest::ScriptedCodec;
using VellTest::ScriptedFrame;

namespace {

using DMA = DataModelAttributes;

char const kDetached[] = "TiledImage: the imaging session of the image was deleted";

class ImagesAfterTheSession : public VellTest::SessionTest {
protected:
    // Rows of a pattern for a paste, owned by whoever takes them.
    VellTest::FakeRows* rows(Size size) const
    {
        auto* made = new VellTest::FakeRows(model, size);
        std::vector<std::vector<unsigned char>> bytes(static_cast<std::size_t>(size.height));
        for (std::size_t y = 0; y < bytes.size(); ++y) {
            bytes[y].resize(static_cast<std::size_t>(made->bytesPerRow()));
            for (std::size_t x = 0; x < bytes[y].size(); ++x)
                bytes[y][x] = static_cast<unsigned char>(x * 7 + y);
        }
        made->setRows(std::move(bytes));
        return made;
    }

    // A blank body made as the benchmarks make theirs, with pixels pasted into its tiles.
    std::unique_ptr<TiledImage> pastedBody(Size size) const
    {
        std::unique_ptr<TiledImage> body(new TiledImage);
        body->construct(size, &model, ImagePixel(model.pixelType()), DataModel::kTileSizeAny);
        body->paste(rows(size), Offset(0, 0), false);
        return body;
    }

    RgbModel const model{32};
};

TEST_F(ImagesAfterTheSession, AreDetachedThenDestroyedWithoutTheSessionsPagers)
{
    std::string const file = dir.file("a.scr");
    ScriptedCodec::writeFile(file, "SCRA");
    // 1,048,577 pixels of a frame that reads regions: tiles decoded on demand, kept in the swap file.
    ScriptedFrame regions = VellTest::frameOf(17, 61681, DMA::kPlainDataModel, DMA::kBits8, 8, 3);
    regions.subRegion = true;
    ScriptedCodec codec("SCRA", {regions});

    auto handle = std::make_unique<Image>(Size(600, 400), &model, ImagePixel(model.pixelType()), DataModel::kTileSizeAny);
    handle->paste(rows(Size(600, 400)), Offset(0, 0), false);
    std::unique_ptr<TiledImage> body = pastedBody(Size(700, 300));
    auto copy = std::make_unique<TiledImage>();
    copy->construct(body.get());
    auto fromFile = std::make_unique<TiledImage>();
    {
        FileReadDescriptor descriptor(VellTest::pathSpec(file), &codec);
        fromFile->construct(descriptor, DataModel::kTileSizeAny);
    }
    std::unique_ptr<RowProviderInterface> firstRows(fromFile->read(Size(300, 17), Offset(0, 0)));
    firstRows.reset();
    ASSERT_GT(codec.journal.liveReadFiles, 0);

    deleteVELLSession();
    ASSERT_EQ(VELLSession::Session(), nullptr);
    struct stat info;
    EXPECT_NE(::stat(dir.file("swap.tmp").c_str(), &info), 0) << "the swap file went with the session";
    EXPECT_EQ(codec.journal.liveReadFiles, 0) << "the file image's descriptor copies went with the session";
    EXPECT_EQ(codec.journal.liveFrames, 0);

    EXPECT_VELL_THROW(body->createContext(ImageContext::kReadOnly, Size(10, 10), Offset(0, 0), 4), ImageException,
                      kDetached, ImageException::kNotConstructed);
    EXPECT_VELL_THROW(copy->read(Size(10, 10), Offset(0, 0)), ImageException, kDetached,
                      ImageException::kNotConstructed);
    EXPECT_VELL_THROW(fromFile->clear(), ImageException, kDetached, ImageException::kNotConstructed);
    int pastedDestroyed = 0;
    EXPECT_VELL_THROW(handle->paste(new VellTest::FakeRows(model, Size(5, 5), &pastedDestroyed), Offset(0, 0), false),
                      ImageException, kDetached, ImageException::kNotConstructed);
    EXPECT_EQ(pastedDestroyed, 1) << "a refused paste still takes its rows";
    EXPECT_ANY_VELL_THROW(body->lockToRead(RowColumn(0, 0)));
    EXPECT_FALSE(body->isValid());
    EXPECT_EQ(body->size(), Size(700, 300));

    copy.reset();
    body.reset();
    fromFile.reset();
    handle.reset();
}

// A context and a buffer a host still holds when the session goes are destroyed afterwards: their
// blocks go back without the session.
TEST_F(ImagesAfterTheSession, ContextsAndBuffersAreDestroyedAfterTheSession)
{
    auto handle = std::make_unique<Image>(Size(300, 200), &model, ImagePixel(model.pixelType()), DataModel::kTileSizeAny);
    handle->paste(rows(Size(300, 200)), Offset(0, 0), false);
    std::unique_ptr<ImageContext> context(handle->createContext(ImageContext::kReadOnly, Size(40, 30), Offset(5, 5), 4));
    auto buffer = std::make_unique<DataBuffer>(4096);
    DataBuffer copy(*buffer);

    deleteVELLSession();
    context.reset();
    buffer.reset();
    copy.setSize(0);
    handle.reset();
}

// Images are made and destroyed on several threads while the session lives; the ones still alive
// when it is deleted are destroyed on other threads afterwards.
TEST_F(ImagesAfterTheSession, AreListedAndDetachedSafelyAcrossThreads)
{
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<TiledImage>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &kept] {
            for (int i = 0; i < 8; ++i) {
                std::unique_ptr<TiledImage> image = pastedBody(Size(300 + t, 200 + i));
                auto copy = std::make_unique<TiledImage>();
                copy->construct(image.get());
                kept[static_cast<std::size_t>(t)] = std::move(i % 2 == 0 ? image : copy);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();

    deleteVELLSession();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&kept, t] { kept[static_cast<std::size_t>(t)].reset(); });
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace
