// MG3 plane index: reading every length code of a data-first planeset of about 10 million planes
// into the full and the partial position tables, beside plain 256 KiB reads of the same code
// bytes from the same file (items are planes).
//
// The file is sparse: the plane bytes, which the index never reads, are a hole; only the packet's
// head and its codes are written.

#include "PlainFileBench.h"
#include "tests/support/MG3PlanesetWriter.h"
#include "tests/support/SplitMix64.h"

#include "mrsid/lt_ioStreamUtils.h"
#include "mrsid/mg3_packetDB.h"
#include "mrsid/mg3_planeReader.h"
#include "mrsid/mg3_planeStore.h"
#include "mrsid/mg3_planesetPacket.h"
#include "mrsid/mg3_subblockIter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace DororoDire;

namespace {

// 9000 x 9000, 5 levels, 32 x 32 subblocks, 3 bands of 32 planes: 105,000 subblocks, 10.1
// million planes.
MG3ImageInfo makeInfo()
{
    // The order and style given here have to agree with the two bytes Fixture writes into the
    // packet body, and the order with the one its iterator walks. Three bands of 32 planes make 96
    // planes a subblock, so 105,000 subblocks give 10,080,000 planes.
    return MG3ImageInfo(1, 9000, 9000, 5, 3, 32, 32, static_cast<MG3DataType>(5), 0, 255,
                        static_cast<MG3ColorSpace>(10), static_cast<MG3ColorSpace>(10), MG3_COLORTRANSFORM_IDENTITY,
                        MG3_WAVELET_TYPE_DEFAULT, MG3_SUBBLOCK_TYPE_DEFAULT, 0, static_cast<MG3BacType>(1),
                        MG3_BOUNDARY_CONDITION_DEFAULT, false, 0, false, MG3_PLANESET_ORDER_PIPE,
                        MG3_PLANESET_STYLE_DATA_FIRST);
}

// Appends the low n bytes of v, most significant first: v = 0x1234 with n = 4 adds 00 00 12 34. n
// may not exceed 8, since a larger shift than the width of v is undefined.
void appendBigEndian(std::vector<std::uint8_t>& out, unsigned long long v, unsigned n)
{
    // The test itself decrements i, so the body sees n - 1 down to 0 without the unsigned counter
    // wrapping there; n = 0 appends nothing.
    for (unsigned i = n; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Generates the codes, writes them behind a hole in a file of its own directory, then loads that
// file through the packet database, so that reader() can hand out plane readers over a real
// packet. The file lives as long as the object.
class Fixture {
public:
    Fixture() : mInfo(makeInfo()), mDirectory(VellBench::benchDirectory("mg3planes")), mPath(mDirectory + "/image.sid")
    {
        // Each band of a subblock: the top planes absent (one run with the band before), then
        // present planes growing from a few bytes to about a kilobyte.
        VellTest::SplitMix64 rng(47);
        MG3PlaneDescIter iter;
        if (!iter.init(mInfo, MG3_PLANESET_ORDER_PIPE))
            throw std::runtime_error("no pipe order");
        // Absent planes since the last present one. It is cleared when a present plane is met, not
        // at a band or subblock boundary, so one code can span several bands.
        unsigned long long run = 0;
        unsigned long long dataBytes = 0;
        for (iter.begin(); !iter.isEnd(); ++iter) {
            MG3PlaneDesc const& d = iter.getDesc();
            // The first present plane lies between 6 and 14. Subblock 1, band 2 gives (7 + 6) % 9
            // = 4, so its planes below 10 are absent.
            unsigned const first = 6 + static_cast<unsigned>((d.subblock * 7 + d.band * 3) % 9);
            ++mPlanes;
            if (d.plane < first) {
                ++run;
                continue;
            }
            // The pending run is written before the code of the present plane, which keeps the
            // codes in iterator order. Between two neighbouring present planes the run is 0 and
            // gets no code.
            if (run > 0)
                MrSidTest::PlanesetWriter::appendCode(mCodes, true, false, false, run);
            run = 0;
            // The base doubles every three planes and 0 to 15 bytes are added. With first = 6,
            // plane 6 has 4 to 19 bytes and plane 31 has 4 << 8 = 1024 to 1039. The subtraction
            // cannot wrap, because planes below first have already been skipped.
            unsigned long long const length = (4ull << ((d.plane - first) / 3)) + rng.next() % 16;
            MrSidTest::PlanesetWriter::appendCode(mCodes, true, true, (d.plane & 3) == 0, length);
            dataBytes += length;
        }
        // Absent planes after the last present one have no later code to flush them, so they are
        // written here.
        if (run > 0)
            MrSidTest::PlanesetWriter::appendCode(mCodes, true, false, false, run);

        // Identifier, packet header (type 4, image 1, version 0.1, 8-byte length), order, style,
        // value, L, the hole, the codes.
        std::vector<std::uint8_t> head{'m', 's', 'i', 'd', 3, 0, 26, 't', 0x44, 0x07, 0, 0, 0, 1, 0, 1};
        // L counts from the start of the packet body to the codes: 10 bytes for order, style and
        // the 8-byte value, 8 for L itself, then the hole. The packet length written next is L
        // plus the codes, so it leaves out the 24 bytes before the body.
        unsigned long long const l = 10 + 8 + dataBytes;
        appendBigEndian(head, l + mCodes.size(), 8);
        head.push_back(MG3_PLANESET_ORDER_PIPE);
        head.push_back(MG3_PLANESET_STYLE_DATA_FIRST);
        appendBigEndian(head, dataBytes, 8);
        appendBigEndian(head, l, 8);
        // The head is 42 bytes by now, 18 of them body, so the body starts at byte 24. With 100
        // plane bytes L is 118 and the codes start at 142, just past the head and the hole.
        mCodesAt = static_cast<long long>(head.size() - 18 + l);
        int const fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The second write starts beyond the end of the first, which is what leaves the hole. A
        // short write counts as a failure too.
        if (fd < 0 || ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
            ::pwrite(fd, mCodes.data(), mCodes.size(), mCodesAt) != static_cast<ssize_t>(mCodes.size()))
            throw std::runtime_error("cannot write the fixture");
        ::close(fd);

        mStream.reset(LTIOStreamUtils::openFile64StreamR(LTFileSpec(mPath.c_str())));
        LTIOStreamReader<true> reader(*mStream);
        MG3Packet* packet = nullptr;
        // The search asks for the planeset of image 1, the number written in the head, and leaves
        // subtype and version open.
        if (!mStream || mDB.loadImage(reader) != LT_STS_Success ||
            mDB.findSinglePacket(MG3PacketType(MG3_PACKET_TYPE_PLANESET, MG3PacketType::ANY_SUBTYPE,
                                               MG3PacketType::ANY_SUBSUBTYPE, 1, MG3PacketType::ANY_MAJOR_VERSION,
                                               MG3PacketType::ANY_MINOR_VERSION),
                                 packet) != LT_STS_Success ||
            packet == nullptr)
            throw std::runtime_error("cannot load the fixture");
        // The cast relies on the planeset type asked for above. This class does not delete the
        // packet.
        mPacket = static_cast<MG3PlanesetPacket*>(packet);
    }
    // The stream is closed before its file is removed, and the file goes before the directory
    // because rmdir refuses one that is not empty.
    ~Fixture()
    {
        mStream.reset();
        std::remove(mPath.c_str());
        ::rmdir(mDirectory.c_str());
    }

    // Opens another stream for each reader, so its position is independent of mStream. The caller
    // owns the returned reader.
    MG3FilePlaneReader* reader() const
    {
        LTIOStreamInf* stream = LTIOStreamUtils::openFile64StreamR(LTFileSpec(mPath.c_str()));
        return MG3FilePlaneReader::create(mInfo, *mPacket, stream, true, false, 0, false);
    }
    std::string const& path() const { return mPath; }
    long long codesAt() const { return mCodesAt; }
    std::size_t codeBytes() const { return mCodes.size(); }
    // Counts present and absent planes alike, so it is larger than the number of codes.
    unsigned long long planes() const { return mPlanes; }
    MG3ImageInfo const& info() const { return mInfo; }

private:
    MG3ImageInfo mInfo;
    // Must stay declared before mPath, which is built from it in the initialiser list.
    std::string mDirectory;
    std::string mPath;
    std::vector<std::uint8_t> mCodes;
    long long mCodesAt = 0;
    unsigned long long mPlanes = 0;
    std::unique_ptr<LTIOStreamInf> mStream;
    MG3PacketDB mDB;
    MG3PlanesetPacket* mPacket = nullptr;
};

// Built on the first call, which both benchmarks make before their timed loops, and then shared,
// so writing the file is not measured.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ReadAllPlaneLengths(benchmark::State& state)
{
    Fixture& f = fixture();
    MG3MemoryModel const model = state.range(0) == 0 ? MG3_MEMORY_MODEL_FULL : MG3_MEMORY_MODEL_PARTIAL;
    unsigned long long memory = 0;
    for (auto _ : state) {
        // A new store and a new reader in each iteration make every pass read all the codes again;
        // opening the file is part of the time.
        MG3FilePlaneStore store(f.info(), model);
        std::unique_ptr<MG3FilePlaneReader> reader(f.reader());
        if (store.initialize(*reader) != LT_STS_Success) {
            state.SkipWithError("readAllPlaneLengths failed");
            return;
        }
        memory = store.getTable()->getMemoryUsage();
        benchmark::DoNotOptimize(memory);
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * f.planes()));
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * f.codeBytes()));
    state.counters["table_MiB"] = static_cast<double>(memory) / 1048576.0;
    state.counters["code_MiB"] = static_cast<double>(f.codeBytes()) / 1048576.0;
}
BENCHMARK(BM_ReadAllPlaneLengths)->Arg(0)->Arg(1)->ArgName("partial")->Unit(benchmark::kMillisecond);

// The same code bytes read from the same file by the library's file stream, 256 KiB at a time.
void BM_PlainCodeReads(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<unsigned char> buffer(256 * 1024);
    for (auto _ : state) {
        // Opened inside the loop, as the plane reader is, so both benchmarks pay for the open.
        std::unique_ptr<LTIOStreamInf> stream(LTIOStreamUtils::openFile64StreamR(LTFileSpec(f.path().c_str())));
        stream->seek(f.codesAt(), LTIO_SEEK_DIR_BEG);
        std::size_t left = f.codeBytes();
        unsigned long long sum = 0;
        while (left > 0) {
            // The last read is cut to what is left: 600 KiB would be read as 256, 256 and 88.
            unsigned int const n = static_cast<unsigned int>(left < buffer.size() ? left : buffer.size());
            if (stream->read(buffer.data(), n) != n) {
                state.SkipWithError("short read");
                return;
            }
            // One byte of each block goes into the sum, which gives the loop a result without
            // adding the cost of parsing.
            sum += buffer[n - 1];
            left -= n;
        }
        benchmark::DoNotOptimize(sum);
    }
    // These bytes are not decoded into planes; the same plane count is reported so that the rates
    // compare directly.
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * f.planes()));
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * f.codeBytes()));
}
BENCHMARK(BM_PlainCodeReads)->Unit(benchmark::kMillisecond);

} // namespace
