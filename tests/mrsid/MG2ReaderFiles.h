// Helpers of the MG2 reader tests: files of random quantiser indices with a metadata block and,
// when asked, the password lock, and the rows that the reader and the strip decoder make of them.
#ifndef VELL_TESTS_MRSID_MG2READERFILES_H
#define VELL_TESTS_MRSID_MG2READERFILES_H

#include "ClassicalMetadataBlock.h"
#include "MG2TestSupport.h"

#include "mrsid/MrSIDEncrypt.h"
#include "mrsid/lt_encryption.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_math.h"
#include "mrsid/lti_imageStage.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_pixel.h"
#include "mrsid/lti_scene.h"
#include "mrsid/lti_sceneBuffer.h"
#include "mrsid/mg2_db.h"
#include "mrsid/mg2_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace MG2Reader {

using Bytes = std::vector<unsigned char>;
using VellTest::ClassicalMetadataBlock;

// What goes into a fixture besides its indices.
struct Fixture {
    int width = 45;
    int height = 37;
    int levels = 2;
    int bands = 1;
    std::uint64_t seed = 1;
    // Extra metadata records; no block at all when this is null and there is no lock.
    ClassicalMetadataBlock const* metadata = nullptr;
    // Locked for this password when not null.
    char const* password = nullptr;
    // The lock's signature stored as the plain text and the tables left plain.
    bool plainSignature = false;
    MG2Test::Rect const* virtualSupport = nullptr;
    int virtualScale = 0;
};

inline ClassicalMetadataBlock& addLock(ClassicalMetadataBlock& block, DororoDire::LTIMetadataDatabase const& db)
{
    using namespace DororoDire;
    for (LTIMetadataTag tag : {LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, LTI_METADATA_TAG_IMAGE__KEY,
                               LTI_METADATA_TAG_IMAGE__SIGNATURE}) {
        LTIMetadataRecord const* record = nullptr;
        if (db.get(tag, record) != 0)
            continue;
        unsigned int count = 0;
        auto const* bytes = static_cast<unsigned char const*>(record->getVectorData(count));
        block.values(record->getTagName(), ClassicalMetadataBlock::UINT8, Bytes(bytes, bytes + count));
    }
    return block;
}

// The file's bytes: the indices of randomImage laid out by the library's writers, the metadata
// block after FF D1 (with the lock records first), band tables enciphered for a lock.
inline Bytes makeFile(Fixture const& fixture)
{
    using namespace DororoDire;
    MG2Test::Image const image =
        MG2Test::randomImage(fixture.width, fixture.height, fixture.levels, fixture.bands, fixture.seed);
    Encryption cipher;
    ClassicalMetadataBlock block;
    bool haveBlock = fixture.metadata != nullptr;
    if (fixture.password != nullptr || fixture.plainSignature) {
        LTIMetadataDatabase db;
        if (fixture.plainSignature) {
            unsigned char const one = 1;
            db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__FILE_IS_LOCKED, LTI_METADATA_DATATYPE_UINT8, &one));
            db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__SIGNATURE, LTI_METADATA_DATATYPE_UINT8,
                                     MrSIDEncrypt::SIGNATURE, 32));
        } else {
            MrSIDEncrypt::lockWithPassword(db, cipher, fixture.password);
        }
        addLock(block, db);
        haveBlock = true;
    }
    Bytes metadata = block.bytes(false);
    if (fixture.metadata != nullptr) {
        Bytes const more = fixture.metadata->bytes();
        // Both blocks start with the same two words; the records follow them.
        metadata.insert(metadata.end(), more.begin() + 4, more.end());
    } else {
        metadata.insert(metadata.end(), {0, 0, 0, 0, 0});
    }
    return MG2Test::writeFile(image, fixture.virtualSupport, fixture.virtualScale,
                              cipher.isKeySet() ? &cipher : nullptr, haveBlock ? &metadata : nullptr);
}

// An open memory stream of the bytes, positioned at 0.
inline std::unique_ptr<DororoDire::LTIODynamicMemStream> openStream(Bytes const& bytes)
{
    auto stream = MG2Test::memoryStream(bytes);
    stream->open();
    return stream;
}

// Planar samples of one read, as doubles.
struct Rows {
    DororoDire::LT_STATUS status = 0;
    unsigned int cols = 0;
    unsigned int rows = 0;
    std::vector<double> samples;
};

inline std::vector<double> samplesOf(DororoDire::LTISceneBuffer const& buffer, unsigned int cols, unsigned int rows)
{
    using namespace DororoDire;
    std::vector<double> out;
    LTIDataType const type = buffer.getPixelProps().getDataType();
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b) {
        void const* data = buffer.getTotalBandData(b);
        for (std::size_t i = 0; i < static_cast<std::size_t>(cols) * rows; ++i) {
            if (type == LTIDataType::Uint8)
                out.push_back(static_cast<unsigned char const*>(data)[i]);
            else if (type == LTIDataType::Uint16)
                out.push_back(static_cast<unsigned short const*>(data)[i]);
            else
                out.push_back(static_cast<float const*>(data)[i]);
        }
    }
    return out;
}

// The scene read through the stage into a buffer of its own pixel.
inline Rows readScene(DororoDire::LTIImageStage& stage, DororoDire::LTIScene const& scene)
{
    using namespace DororoDire;
    Rows r;
    r.cols = scene.getNumCols();
    r.rows = scene.getNumRows();
    LTISceneBuffer buffer(stage.getPixelProps(), r.cols, r.rows, nullptr);
    for (unsigned short b = 0; b < buffer.getNumBands(); ++b)
        std::memset(buffer.getTotalBandData(b), 0xA5,
                    static_cast<std::size_t>(r.cols) * r.rows * stage.getPixelProps().getSample(b).getNumBytes());
    r.status = stage.read(scene, buffer);
    if (r.status == 0)
        r.samples = samplesOf(buffer, r.cols, r.rows);
    return r;
}

// The same scene decoded by the strip decoder straight from the file's database: what the reader
// must hand on unchanged.
inline Rows decodeScene(Bytes const& file, DororoDire::LTIScene const& scene, DororoDire::LTIPixel const& pixel,
                        bool dithered, DororoDire::Encryption const* cipher = nullptr, unsigned int stripHeight = 64)
{
    using namespace DororoDire;
    Rows r;
    auto stream = MG2Test::memoryStream(file);
    MG2FileDBInfo db(stream.get(), cipher, dithered, false, false);
    if ((r.status = db.init()) != 0)
        return r;
    MG2Test::Rect const rect(scene.getUpperLeftCol(), scene.getUpperLeftRow(), scene.getLowerRightCol(),
                             scene.getLowerRightRow());
    MG2Test::Rect stored;
    int scale = 0;
    if ((r.status = db.getRealSupport(rect, LTMath::magToLevel(scene.getMag()), stored, scale)) != 0)
        return r;
    r.cols = static_cast<unsigned int>(rect.x1 - rect.x0 + 1);
    r.rows = static_cast<unsigned int>(rect.y1 - rect.y0 + 1);
    LTISceneBuffer buffer(pixel, r.cols, r.rows, nullptr);
    MG2DBInfo* holder = &db;
    MG2Decoder decoder(holder, nullptr);
    if ((r.status = decoder.initialize()) != 0 ||
        (r.status = decoder.begin(stored, static_cast<signed char>(scale), stripHeight)) != 0)
        return r;
    for (unsigned int k = 0; k < decoder.getNumStrips(); ++k) {
        MG2Test::Rect const strip = decoder.getStripRect(k);
        LTISceneBuffer window(buffer, 0, static_cast<unsigned int>(strip.y0 - stored.y0), r.cols,
                              static_cast<unsigned int>(strip.y1 - strip.y0 + 1));
        if ((r.status = decoder.decodeStrip(window)) != 0)
            return r;
    }
    r.status = decoder.end();
    r.samples = samplesOf(buffer, r.cols, r.rows);
    return r;
}

} // namespace MG2Reader

#endif
