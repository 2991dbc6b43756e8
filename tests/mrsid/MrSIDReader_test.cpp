// The MrSID front reader: generation sniffing, the stream it opens, the colour table, dynamic
// range and default pixels taken from an image's metadata, and files that change under it.

#include "MGClaimFiles.h"
#include "MrSidTestSupport.h"

#include "mrsid/MrSIDImageReader.h"
#include "mrsid/lt_ioDynamicMemStream.h"
#include "mrsid/lt_ioFile64Stream.h"
#include "mrsid/lt_ioFileStream.h"
#include "mrsid/lt_math.h"
#include "mrsid/lti_metadataRecord.h"
#include "mrsid/lti_metadataTypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace MrSIDReader_test {

using namespace DororoDire;

namespace {

using Bytes = std::vector<unsigned char>;

// Writing leaves the position behind the last byte, so callers seek to the start before they sniff
// or read. The checks are EXPECT, not ASSERT, because a fatal assertion cannot be used in a
// function that returns a value.
std::unique_ptr<LTIODynamicMemStream> memStream(Bytes const& bytes)
{
    auto stream = std::make_unique<LTIODynamicMemStream>();
    EXPECT_EQ(stream->initialize(4096, 1.6f), 0u);
    EXPECT_EQ(stream->open(), 0u);
    if (!bytes.empty()) {
        EXPECT_EQ(stream->write(bytes.data(), static_cast<unsigned>(bytes.size())), bytes.size());
    }
    return stream;
}

// Ten bytes: the four-letter ident, the generation as the fifth byte, then filler enough for
// sniffing but too short to decode.
Bytes sid(unsigned char generation) { return {'m', 's', 'i', 'd', generation, 0, 26, 't', 0, 0}; }

// Rows [top, top + rows) at full resolution, band after band; the read's status.
LT_STATUS readRows(LTIImageStage& reader, unsigned top, unsigned rows, Bytes& samples)
{
    LTISceneBuffer buffer(reader.getPixelProps(), reader.getWidth(), rows, nullptr);
    LT_STATUS const status = reader.read(LTIScene(0, top, reader.getWidth(), rows, LTMath::levelToMag(0)), buffer);
    samples.clear();
    // The status is part of the loop condition, so a failed read leaves the samples empty instead
    // of handing back an undecoded buffer. The buffer is exactly as large as the scene, so a
    // band's rows lie without gaps and can be copied in one run; this counts on one byte per
    // sample.
    for (unsigned short b = 0; status == LT_STS_Success && b < reader.getNumBands(); ++b) {
        auto const* band = static_cast<unsigned char const*>(buffer.getWindowBandData(b));
        samples.insert(samples.end(), band, band + std::size_t(reader.getWidth()) * rows);
    }
    return status;
}

} // namespace

TEST(MrSIDImageReader, GenerationBytesSniffAndRewind)
{
    struct Case {
        char const* what;
        Bytes bytes;
        LT_STATUS status;
        unsigned char version;
    };
    // Generation 1 is reported as 2, so callers need to tell just two kinds apart. The neighbours
    // 0 and 4 mark both ends of the accepted range, and the ident is matched with its case.
    Case const cases[] = {
        {"generation 1 reads as 2", sid(1), 0, 2},
        {"generation 2", sid(2), 0, 2},
        {"generation 3", sid(3), 0, 3},
        {"generation 0", sid(0), 50607, 0},
        {"generation 4", sid(4), 50607, 0},
        {"upper-case ident", Bytes{'M', 'S', 'I', 'D', 3, 0, 26, 't'}, 50607, 0},
        {"TIFF", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, 50607, 0},
    };
    for (Case const& c : cases) {
        auto stream = memStream(c.bytes);
        // Sniffing reads at the stream's position and always rewinds to the file's start.
        stream->seek(0, LTIO_SEEK_DIR_BEG);
        // 99 is a version no row expects, so the rows that expect 0 prove that a failed sniff
        // writes the result too.
        unsigned char version = 99;
        EXPECT_EQ(MrSIDImageReaderBase::getSidVersion(*stream, version), c.status) << c.what;
        EXPECT_EQ(version, c.version) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(stream->tell(), 0) << c.what;
        }
    }
    // The ident and generation are complete in these five bytes, yet the sniff fails: it wants
    // more of the header than it needs for the answer. The eight bytes of two.sid below are
    // enough.
    auto shortStream = memStream(Bytes{'m', 's', 'i', 'd', 3});
    shortStream->seek(0, LTIO_SEEK_DIR_BEG);
    unsigned char version = 99;
    EXPECT_NE(MrSIDImageReaderBase::getSidVersion(*shortStream, version), 0u);
    EXPECT_EQ(version, 0);

    VellTest::TempDir dir;
    // A file that cannot be found gives the same status as one that is not MrSID, so callers
    // cannot tell the two apart by it.
    EXPECT_EQ(MrSIDImageReaderBase::getSidVersion(LTFileSpec(dir.file("none.sid").c_str()), version), 50607u);
    // The length is passed because the bytes contain zeros, at which a plain string write would
    // stop. The temporary stream is destroyed at the end of the statement, which flushes and
    // closes the file before it is sniffed.
    std::ofstream(dir.file("two.sid"), std::ios::binary).write("msid\x02\x00\x00\x00", 8);
    EXPECT_EQ(MrSIDImageReaderBase::getSidVersion(LTFileSpec(dir.file("two.sid").c_str()), version), 0u);
    EXPECT_EQ(version, 2);
}

TEST(MrSIDImageReader, InitializeSniffsThenWaitsForTheGenerationReaders)
{
    auto mg3 = memStream(sid(3));
    mg3->seek(0, LTIO_SEEK_DIR_BEG);
    // The reader works on a stream it does not own. The stream is declared first and so outlives
    // the reader.
    MrSIDImageReader onStream(mg3.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    // Ten bytes are no MG3 container: its short read comes back and no reader is kept.
    EXPECT_EQ(onStream.initialize(), 2001u);
    EXPECT_EQ(onStream.getStream(), mg3.get());
    EXPECT_FALSE(onStream.getUseWorldFile());
    EXPECT_EQ(onStream.getMG2Reader(), nullptr);
    EXPECT_EQ(onStream.getMG3SingleReader(), nullptr);
    EXPECT_EQ(onStream.getMG3CompositeReader(), nullptr);
    EXPECT_TRUE(mg3->isOpen()) << "the caller's stream stays open";

    auto tiff = memStream(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0});
    tiff->seek(0, LTIO_SEEK_DIR_BEG);
    MrSIDImageReader notSid(tiff.get(), nullptr, MRSID_MEMORY_USAGE_DEFAULT, MRSID_STREAM_USAGE_CREATE);
    EXPECT_EQ(notSid.initialize(), 50607u);

    VellTest::TempDir dir;
    // The constructor has no status to return, so the missing file shows up at initialize(), while
    // the world-file choice can be read before that.
    MrSIDImageReader missing(LTFileSpec(dir.file("missing.sid").c_str()), true, MRSID_MEMORY_USAGE_DEFAULT,
                             MRSID_STREAM_USAGE_CREATE);
    EXPECT_TRUE(missing.getUseWorldFile());
    EXPECT_EQ(missing.initialize(), 50607u);
}

TEST(MrSIDImageReader, FilesPastTwoGigabytesUseTheWideStream)
{
    VellTest::TempDir dir;
    // The two sizes sit on either side of the switch: 2^31 - 2 bytes is the largest file given the
    // narrow stream, and 2^31 - 1 the smallest given the wide one.
    for (long long size : {2147483646ll, 2147483647ll}) {
        std::string const path = dir.file("big" + std::to_string(size) + ".sid");
        int const fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // A packet type byte with reserved bits ends the container at its first header.
        ASSERT_EQ(::write(fd, "msid\x03\x00\x1a\x74\x80", 9), 9);
        // Extending by ftruncate leaves a hole after the nine bytes written, so file systems with
        // sparse files need not store two gigabytes.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        MrSIDImageReader reader(LTFileSpec(path.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT,
                                MRSID_STREAM_USAGE_CREATE);
        // Initialising fails on the broken packet, but the stream opened for it is kept, and its
        // type is what the test is after.
        EXPECT_EQ(reader.initialize(), 2006u);
        ASSERT_NE(reader.getStream(), nullptr) << size;
        bool const wide = dynamic_cast<LTIOFile64Stream*>(reader.getStream()) != nullptr;
        bool const narrow = dynamic_cast<LTIOFileStream*>(reader.getStream()) != nullptr;
        EXPECT_EQ(wide, size > 2147483646ll) << size;
        EXPECT_EQ(narrow, size <= 2147483646ll) << size;
        // Removed in each round, so the two big files do not exist side by side. The reader may
        // still hold its descriptor, which POSIX allows for an unlinked file.
        unlink(path.c_str());
    }
}

TEST(MrSIDImageReader, ColourTablesFromMetadata)
{
    // The ramp runs backwards, entry 0 being 255 and entry 255 being 0, so a table that merely
    // returned the index would be noticed.
    std::vector<unsigned char> gray(256);
    for (unsigned i = 0; i < 256; ++i)
        gray[i] = static_cast<unsigned char>(255 - i);
    // Three bands of four entries, band after band.
    std::vector<unsigned short> rgb{10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    std::vector<float> floats{0.5f, 1.5f};
    std::vector<short> signedValues{1, 2};
    struct Case {
        char const* what;
        LTIMetadataDataType type;
        void const* data;
        std::vector<unsigned> dims;
        LT_STATUS status;
    };
    // The dimensions are bands, then entries. The shapes {1, 2, 128}, {256} and {2, 128} each
    // cover the same 256 bytes as the accepted {1, 256}, so it is the shape that is refused, not
    // the amount of data.
    Case const cases[] = {
        {"gray 8-bit", LTI_METADATA_DATATYPE_UINT8, gray.data(), {1, 256}, 0},
        {"RGB 16-bit", LTI_METADATA_DATATYPE_UINT16, rgb.data(), {3, 4}, 0},
        {"gray float", LTI_METADATA_DATATYPE_FLOAT32, floats.data(), {1, 2}, 0},
        {"three dimensions", LTI_METADATA_DATATYPE_UINT8, gray.data(), {1, 2, 128}, 50602},
        {"one dimension", LTI_METADATA_DATATYPE_UINT8, gray.data(), {256}, 50602},
        {"two bands", LTI_METADATA_DATATYPE_UINT8, gray.data(), {2, 128}, 50602},
        {"signed samples", LTI_METADATA_DATATYPE_SINT16, signedValues.data(), {1, 2}, 50602},
    };
    for (Case const& c : cases) {
        LTIMetadataDatabase db;
        ASSERT_EQ(db.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__INPUT_LUT, c.type, c.data,
                                           static_cast<unsigned>(c.dims.size()), c.dims.data())),
                  0u);
        // A non-null marker that is not to be dereferenced: it shows that a refused table sets the
        // pointer to null rather than leaving it as it was.
        LTIPixelLookupTable* table = reinterpret_cast<LTIPixelLookupTable*>(1);
        EXPECT_EQ(MrSIDImageReaderBase::setupClutFromMetadata(db, table), c.status) << c.what;
        // On success the table belongs to the caller. On an expected failure the owner stays
        // empty, so the marker cannot be deleted even if the call left it in place.
        std::unique_ptr<LTIPixelLookupTable> owned(c.status == 0 ? table : nullptr);
        if (c.status != 0) {
            EXPECT_EQ(table, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->getTableSize(), c.dims[1]) << c.what;
    }

    auto check = [](LTIMetadataDatabase const& db, auto&& each) {
        LTIPixelLookupTable* table = nullptr;
        ASSERT_EQ(MrSIDImageReaderBase::setupClutFromMetadata(db, table), 0u);
        std::unique_ptr<LTIPixelLookupTable> owned(table);
        ASSERT_NE(table, nullptr);
        for (unsigned i = 0; i < table->getTableSize(); ++i) {
            // Each entry comes back as a pixel of its own that the caller must delete.
            std::unique_ptr<LTIPixel> entry(table->getTableEntry(i));
            each(i, *entry);
        }
    };
    LTIMetadataDatabase grayDb;
    unsigned const grayDims[] = {1, 256};
    grayDb.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__INPUT_LUT, LTI_METADATA_DATATYPE_UINT8, gray.data(), 2,
                                 grayDims));
    check(grayDb, [](unsigned i, LTIPixel const& entry) {
        ASSERT_EQ(entry.getNumBands(), 1);
        EXPECT_EQ(entry.getSampleValueUint8(0), 255 - i);
    });
    LTIMetadataDatabase rgbDb;
    unsigned const rgbDims[] = {3, 4};
    rgbDb.add(LTIMetadataRecord(LTI_METADATA_TAG_IMAGE__INPUT_LUT, LTI_METADATA_DATATYPE_UINT16, rgb.data(), 2,
                                rgbDims));
    // Samples are stored band after band, so entry 2 is (12, 22, 32). Reading them interleaved
    // would make entry 0 come out as (10, 11, 12).
    check(rgbDb, [](unsigned i, LTIPixel const& entry) {
        ASSERT_EQ(entry.getNumBands(), 3);
        EXPECT_EQ(entry.getSampleValueUint16(0), 10 + i);
        EXPECT_EQ(entry.getSampleValueUint16(1), 20 + i);
        EXPECT_EQ(entry.getSampleValueUint16(2), 30 + i);
    });

    LTIMetadataDatabase empty;
    LTIPixelLookupTable* none = reinterpret_cast<LTIPixelLookupTable*>(1);
    // Having no table is not an error: the status is success and the pointer null, so callers must
    // test the pointer as well as the status.
    EXPECT_EQ(MrSIDImageReaderBase::setupClutFromMetadata(empty, none), 0u);
    EXPECT_EQ(none, nullptr);
    LTIPixel const prototype(LTIColorSpace::Gray, 1, LTIDataType::Uint8);
    // The cast merely supplies a non-null starting value; both pointers must come back null when
    // the metadata names no default pixels.
    LTIPixel* background = &const_cast<LTIPixel&>(prototype);
    LTIPixel* noData = background;
    EXPECT_EQ(MrSIDImageReaderBase::setupDefaultPixelFromMetadata(empty, prototype, background, noData), 0u);
    EXPECT_EQ(background, nullptr);
    EXPECT_EQ(noData, nullptr);
}

// The readers keep the descriptor of their first opening for every later decode, and read where
// the header read then placed things. A file whose metadata changes, or that is renamed, removed
// or replaced under the reader reads on, every strip as before; one cut short, written over in
// place or touched (its size or modification time changed) ends every later decode in 3040.
TEST(MrSIDImageReader, HeldFilesReadOnUntilTheirContentChanges)
{
    VELL_SKIP_SWEEP_UNDER_TSAN();
    namespace fs = std::filesystem;
    VellTest::TempDir dir;
    std::string const held = dir.file("held.sid");
    // A time of its own, so that a change within the clock's tick shows.
    timespec const opened[2] = {{1000000000, 0}, {1000000000, 0}};
    // The order matters: readsOn below takes everything up to kMovedOver as harmless, so a new
    // kind of change must go on the proper side of it.
    enum How { kUntouched, kModeChanged, kRenamedAway, kRemoved, kMovedOver, kCut, kWrittenOver, kTouched };
    struct {
        char const* what;
        How how;
    } const cases[] = {{"untouched", kUntouched},
                       {"mode changed", kModeChanged},
                       {"renamed away", kRenamedAway},
                       {"removed", kRemoved},
                       {"replaced by another image", kMovedOver},
                       {"cut short", kCut},
                       {"written over by another image", kWrittenOver},
                       {"touched", kTouched}};
    for (int generation : {2, 3}) {
        std::string const original = dir.file("original" + std::to_string(generation) + ".sid");
        std::string const other = dir.file("other" + std::to_string(generation) + ".sid");
        MrSidClaims::writePicture(original, generation, 1);
        MrSidClaims::writePicture(other, generation, 2);
        // In strips, as the codec reads: each a decode of its own.
        unsigned const strip = 60;
        // Four strips of 60 rows make up the 240 rows asserted below. They are read from the
        // untouched original and serve as the reference for each case.
        std::vector<Bytes> expected(4);
        {
            MrSIDImageReader reader(LTFileSpec(original.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT,
                                    MRSID_STREAM_USAGE_CREATE);
            ASSERT_EQ(reader.initialize(), 0u);
            ASSERT_EQ(reader.getHeight(), strip * expected.size());
            for (unsigned i = 0; i < expected.size(); ++i)
                ASSERT_EQ(readRows(reader, i * strip, strip, expected[i]), 0u);
        }
        for (auto const& c : cases) {
            SCOPED_TRACE("generation " + std::to_string(generation) + ", " + c.what);
            // The previous case may have left the file renamed, removed or read-only. Removing a
            // file that is not there is no error, but copy_file would fail on an existing target.
            fs::remove(held);
            fs::remove(held + ".away");
            fs::copy_file(original, held);
            // Set before the reader opens the file, so that this old time is the one later decodes
            // are compared with.
            ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), opened, 0), 0);
            MrSIDImageReader reader(LTFileSpec(held.c_str()), false, MRSID_MEMORY_USAGE_DEFAULT,
                                    MRSID_STREAM_USAGE_CREATE);
            ASSERT_EQ(reader.initialize(), 0u);
            // The first strip before the change.
            Bytes first;
            // Decoding once before the change means the loop below covers both a strip that was
            // read already and strips that are new to the reader.
            ASSERT_EQ(readRows(reader, 0, strip, first), 0u);
            EXPECT_EQ(first, expected[0]);

            if (c.how == kModeChanged) {
                // This changes neither the size nor the modification time, and an open descriptor
                // is not subject to the new permissions.
                fs::permissions(held, fs::perms::owner_read);
            } else if (c.how == kRenamedAway) {
                fs::rename(held, held + ".away");
            } else if (c.how == kRemoved) {
                // The name goes, but the data stays on disk for as long as the descriptor is open.
                fs::remove(held);
            } else if (c.how == kMovedOver) {
                // The other image is written under a different name and then renamed over the held
                // one. The name now leads to a new file, while the reader's descriptor still
                // refers to the old one, whose content has not changed.
                fs::copy_file(other, held + ".new");
                fs::rename(held + ".new", held);
            } else if (c.how == kCut) {
                fs::resize_file(held, fs::file_size(held) / 2);
            } else if (c.how == kWrittenOver) {
                // Unlike the rename above, this writes into the very file the reader has open, so
                // its descriptor sees the new content.
                fs::copy_file(other, held, fs::copy_options::overwrite_existing);
            } else if (c.how == kTouched) {
                // A null time array means the current time: content and size stay the same, and
                // the modification time alone must be enough to stop decoding.
                ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), nullptr, 0), 0);
            }
            bool const readsOn = c.how <= kMovedOver;
            // All four strips are tried even after a failure, which shows that the reader does not
            // recover on a later read.
            for (unsigned i = 0; i < expected.size(); ++i) {
                Bytes after;
                LT_STATUS const status = readRows(reader, i * strip, strip, after);
                EXPECT_EQ(status, readsOn ? 0u : LT_STS_UTIL_FileChanged) << "strip " << i;
                if (readsOn) {
                    EXPECT_EQ(after, expected[i]) << "strip " << i;
                }
            }
        }
    }
}

} // namespace MrSIDReader_test
