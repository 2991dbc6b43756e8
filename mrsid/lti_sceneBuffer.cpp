// The memory that image stages decode scenes into: construction, addressing, imports and exports.
#include "mrsid/lti_sceneBuffer.h"

#include "mrsid/lt_utilException.h"
#include "mrsid/lti_sceneBufferSamples.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace DororoDire {

namespace {

// Streams move at most this many bytes per call.
constexpr unsigned int kStreamChunk = 1u << 30;

// A count of 0 still gives a non-null pointer, so null means a failed allocation. Elements of
// built-in types are left uninitialised and must be filled before they are read.
template <typename T>
T* newArray(std::size_t count)
{
    T* array = new (std::nothrow) T[count];
    if (array == nullptr)
        throw LTUtilException(LT_STS_OutOfMemory);
    return array;
}

// The status of a stream that moved fewer bytes than asked; 1 when it names none.
LT_STATUS streamFailure(LTIOStreamInf& stream)
{
    LT_STATUS const status = stream.getLastError();
    return status == LT_STS_Success ? LT_STS_Failure : status;
}

// A new block of `bytes` read from the stream; null, with the status, when it cannot be
// allocated or the stream ends early.
std::unique_ptr<unsigned char[]> readBlock(LTIOStreamInf& stream, std::size_t bytes, LT_STATUS& status)
{
    // Zero bytes also give a non-null block, so callers can take null as failure even for an empty
    // window.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
    if (block == nullptr) {
        status = LT_STS_OutOfMemory;
        return nullptr;
    }
    for (unsigned char* at = block.get(); bytes > 0;) {
        // The stream takes its count as an unsigned int while bytes may be wider. Taking the
        // minimum before the cast keeps large sizes from being truncated: 2.5 GiB goes as 1 GiB, 1
        // GiB and 0.5 GiB.
        auto const chunk = static_cast<unsigned int>(std::min<std::size_t>(bytes, kStreamChunk));
        // A short read is final and is not retried; the partly filled block is freed on return.
        if (stream.read(at, chunk) != chunk) {
            status = streamFailure(stream);
            return nullptr;
        }
        at += chunk;
        bytes -= chunk;
    }
    status = LT_STS_Success;
    return block;
}

// Stops at the first short write and leaves the status to streamFailure(). Chunks written before
// that stay in the stream.
bool writeFully(LTIOStreamInf& stream, unsigned char const* data, std::size_t bytes)
{
    while (bytes > 0) {
        auto const chunk = static_cast<unsigned int>(std::min<std::size_t>(bytes, kStreamChunk));
        if (stream.write(data, chunk) != chunk)
            return false;
        data += chunk;
        bytes -= chunk;
    }
    return true;
}

using SceneBufferSamples::load;
using SceneBufferSamples::store;

// Three bands, the RGB layouts: the hot path of every MrSID read. The pointers are parameters so
// that the compiler knows the rows apart and vectorises the gather and scatter; it can do so with
// byte shuffles, which the baseline instruction set lacks, so the kernels are built again for
// SSSE3 and AVX2 and chosen at run time. Every variant gives the same bytes.
template <typename T>
[[gnu::always_inline]] inline void deinterleave3(unsigned char const* __restrict src, unsigned char* __restrict d0,
                                                 unsigned char* __restrict d1, unsigned char* __restrict d2,
                                                 std::size_t cols)
{
    // Sample 3 * c + b of the source becomes sample c of row b. With 2-byte samples, pixel 1 is
    // read from bytes 6, 8 and 10 and lands at byte 2 of each row. The source and the three rows
    // must not overlap, as __restrict promises the compiler.
    for (std::size_t c = 0; c < cols; ++c) {
        store<T>(d0 + c * sizeof(T), load<T>(src + (3 * c + 0) * sizeof(T)));
        store<T>(d1 + c * sizeof(T), load<T>(src + (3 * c + 1) * sizeof(T)));
        store<T>(d2 + c * sizeof(T), load<T>(src + (3 * c + 2) * sizeof(T)));
    }
}

// The inverse of deinterleave3, with the same demand that the rows and the destination do not
// overlap.
template <typename T>
[[gnu::always_inline]] inline void interleave3(unsigned char const* __restrict s0, unsigned char const* __restrict s1,
                                               unsigned char const* __restrict s2, unsigned char* __restrict dst,
                                               std::size_t cols)
{
    for (std::size_t c = 0; c < cols; ++c) {
        store<T>(dst + (3 * c + 0) * sizeof(T), load<T>(s0 + c * sizeof(T)));
        store<T>(dst + (3 * c + 1) * sizeof(T), load<T>(s1 + c * sizeof(T)));
        store<T>(dst + (3 * c + 2) * sizeof(T), load<T>(s2 + c * sizeof(T)));
    }
}

// The last two arguments are the column count and the band count. Kernels for three bands ignore
// the band count; it is there so that they share one pointer type with the kernels for any number
// of bands, and a caller can pick one before its row loop.
typedef void (*RowMover)(unsigned char const*, unsigned char* const*, unsigned int, unsigned int);
typedef void (*RowInterleaver)(unsigned char const* const*, unsigned char*, unsigned int, unsigned int);

template <typename T>
void deinterleaveRow3(unsigned char const* src, unsigned char* const* rows, unsigned int cols, unsigned int)
{
    deinterleave3<T>(src, rows[0], rows[1], rows[2], cols);
}

template <typename T>
void interleaveRow3(unsigned char const* const* rows, unsigned char* dst, unsigned int cols, unsigned int)
{
    interleave3<T>(rows[0], rows[1], rows[2], dst, cols);
}

#if defined(__x86_64__) || defined(__i386__)
// The shared loop is forced inline, so it is compiled with the instruction set named on this
// wrapper. The function may run only on a processor that has SSSE3, otherwise it can stop on an
// illegal instruction, so it is reached through deinterleaver3().
template <typename T>
[[gnu::target("ssse3")]] void deinterleaveRow3Ssse3(unsigned char const* src, unsigned char* const* rows,
                                                      unsigned int cols, unsigned int)
{
    deinterleave3<T>(src, rows[0], rows[1], rows[2], cols);
}

template <typename T>
[[gnu::target("ssse3")]] void interleaveRow3Ssse3(unsigned char const* const* rows, unsigned char* dst,
                                                    unsigned int cols, unsigned int)
{
    interleave3<T>(rows[0], rows[1], rows[2], dst, cols);
}

// The same loop built for AVX2, under the same condition: the processor must have been asked
// first.
template <typename T>
[[gnu::target("avx2")]] void deinterleaveRow3Avx2(unsigned char const* src, unsigned char* const* rows,
                                                    unsigned int cols, unsigned int)
{
    deinterleave3<T>(src, rows[0], rows[1], rows[2], cols);
}

template <typename T>
[[gnu::target("avx2")]] void interleaveRow3Avx2(unsigned char const* const* rows, unsigned char* dst,
                                                  unsigned int cols, unsigned int)
{
    interleave3<T>(rows[0], rows[1], rows[2], dst, cols);
}

enum class Shuffles { None, Ssse3, Avx2 };

// The processor is asked once, when the static is first initialised, which the language makes
// thread-safe. Later calls return the stored answer.
Shuffles shufflesOfThisProcessor()
{
    static Shuffles const shuffles = [] {
        // Makes the queries below valid even if the first buffer is used during static
        // initialisation, before the runtime has detected the processor.
        __builtin_cpu_init();
        // The wider set is tested first. Processors with AVX2 also have SSSE3, so the reverse
        // order would not get as far as the AVX2 kernels.
        if (__builtin_cpu_supports("avx2"))
            return Shuffles::Avx2;
        return __builtin_cpu_supports("ssse3") ? Shuffles::Ssse3 : Shuffles::None;
    }();
    return shuffles;
}

// The default case covers Shuffles::None and gives the kernel built for the baseline instruction
// set.
template <typename T>
RowMover deinterleaver3()
{
    switch (shufflesOfThisProcessor()) {
    case Shuffles::Avx2: return deinterleaveRow3Avx2<T>;
    case Shuffles::Ssse3: return deinterleaveRow3Ssse3<T>;
    default: return deinterleaveRow3<T>;
    }
}

template <typename T>
RowInterleaver interleaver3()
{
    switch (shufflesOfThisProcessor()) {
    case Shuffles::Avx2: return interleaveRow3Avx2<T>;
    case Shuffles::Ssse3: return interleaveRow3Ssse3<T>;
    default: return interleaveRow3<T>;
    }
}
#else
// Other architectures have one kernel per direction. The names and signatures match those above,
// so the selection code below needs no conditionals.
template <typename T>
RowMover deinterleaver3()
{
    return deinterleaveRow3<T>;
}

template <typename T>
RowInterleaver interleaver3()
{
    return interleaveRow3<T>;
}
#endif

// Any band count: band by band, each a strided gather or scatter over a row that stays in cache.
template <typename T>
void deinterleaveRowAny(unsigned char const* src, unsigned char* const* rows, unsigned int cols, unsigned int bands)
{
    // A single band is already contiguous in the interleaved row, so the whole row is one copy.
    if (bands == 1) {
        std::memcpy(rows[0], src, std::size_t(cols) * sizeof(T));
        return;
    }
    // Band b starts b samples into the row and advances by a whole pixel. With 4 bands of 2-byte
    // samples, band 1 is read from bytes 2, 10, 18 and so on.
    for (unsigned int b = 0; b < bands; ++b) {
        unsigned char* d = rows[b];
        unsigned char const* s = src + std::size_t(b) * sizeof(T);
        for (std::size_t c = 0; c < cols; ++c)
            store<T>(d + c * sizeof(T), load<T>(s + c * bands * sizeof(T)));
    }
}

template <typename T>
void interleaveRowAny(unsigned char const* const* rows, unsigned char* dst, unsigned int cols, unsigned int bands)
{
    if (bands == 1) {
        std::memcpy(dst, rows[0], std::size_t(cols) * sizeof(T));
        return;
    }
    // Each pass fills one band's places and skips those of the others, so the row is complete only
    // after the last pass.
    for (unsigned int b = 0; b < bands; ++b) {
        unsigned char const* s = rows[b];
        unsigned char* d = dst + std::size_t(b) * sizeof(T);
        for (std::size_t c = 0; c < cols; ++c)
            store<T>(d + c * bands * sizeof(T), load<T>(s + c * sizeof(T)));
    }
}

// Exactly three bands get the vectorised kernels. Other counts, four included, take the general
// loop.
template <typename T>
RowMover deinterleaverOf(unsigned int bands)
{
    return bands == 3 ? deinterleaver3<T>() : deinterleaveRowAny<T>;
}

template <typename T>
RowInterleaver interleaverOf(unsigned int bands)
{
    return bands == 3 ? interleaver3<T>() : interleaveRowAny<T>;
}

// Null for widths without a kernel.
RowMover deinterleaverOf(unsigned int width, unsigned int bands)
{
    // Samples are moved and not interpreted, so an unsigned integer of the right width serves
    // every type of that width, and float values keep their bits. Width 0, which
    // commonSampleWidth() gives for mixed bands, ends in the default case.
    switch (width) {
    case 1: return deinterleaverOf<std::uint8_t>(bands);
    case 2: return deinterleaverOf<std::uint16_t>(bands);
    case 4: return deinterleaverOf<std::uint32_t>(bands);
    case 8: return deinterleaverOf<std::uint64_t>(bands);
    default: return nullptr;
    }
}

// The same choice for the other direction, again null when no kernel fits. Callers have to rule
// that out before they call the result.
RowInterleaver interleaverOf(unsigned int width, unsigned int bands)
{
    switch (width) {
    case 1: return interleaverOf<std::uint8_t>(bands);
    case 2: return interleaverOf<std::uint16_t>(bands);
    case 4: return interleaverOf<std::uint32_t>(bands);
    case 8: return interleaverOf<std::uint64_t>(bands);
    default: return nullptr;
    }
}

// Samples of one band row to a strided destination.
template <typename T>
void scatterRow(unsigned char const* __restrict src, unsigned char* __restrict dst, unsigned int cols,
                std::size_t pixelStride)
{
    // Writes sizeof(T) bytes at each stride step and leaves the bytes between them as they were,
    // so bands can be written one after another into an interleaved destination.
    for (std::size_t c = 0; c < cols; ++c)
        store<T>(dst + c * pixelStride, load<T>(src + c * sizeof(T)));
}

// The width is known only at run time here, so each sample is copied as bytes. A width of 0 copies
// nothing.
void scatterRowAnyWidth(unsigned char const* src, unsigned char* dst, unsigned int cols, std::size_t pixelStride,
                        unsigned int width)
{
    for (std::size_t c = 0; c < cols; ++c)
        std::memmove(dst + c * pixelStride, src + c * width, width);
}

// T must be 2, 4 or 8 bytes wide, since the last branch takes whatever is not 2 or 4 as 8. A
// 16-bit 0x1234 becomes 0x3412.
template <typename T>
void swapRow(unsigned char* row, unsigned int cols)
{
    for (std::size_t c = 0; c < cols; ++c) {
        T v = load<T>(row + c * sizeof(T));
        if constexpr (sizeof(T) == 2)
            v = __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4)
            v = __builtin_bswap32(v);
        else
            v = __builtin_bswap64(v);
        store<T>(row + c * sizeof(T), v);
    }
}

} // namespace

// The window is the whole area. All pointers are null before init() runs, because init() may fail
// halfway and then calls release(), which must find each pointer either null or allocated.
LTISceneBuffer::LTISceneBuffer(LTIPixel const& pixelProps, unsigned int totalNumCols, unsigned int totalNumRows,
                               void** data)
    : mTotalBSQData(nullptr), mWindowBSQData(nullptr), mOwnsData(false), mBandScratch(nullptr),
      mSampleWidths(nullptr), mPixelProps(nullptr), mNumBands(0), mTotalNumCols(0), mTotalNumRows(0),
      mWindowColOffset(0), mWindowRowOffset(0), mWindowNumCols(0), mWindowNumRows(0)
{
    init(pixelProps, totalNumCols, totalNumRows, 0, 0, totalNumCols, totalNumRows, data);
}

// Offsets count from the upper left of the total area. A window that reaches past the area is
// clipped by init(), not refused.
LTISceneBuffer::LTISceneBuffer(LTIPixel const& pixelProps, unsigned int totalNumCols, unsigned int totalNumRows,
                               unsigned int windowColOffset, unsigned int windowRowOffset, unsigned int windowNumCols,
                               unsigned int windowNumRows, void** data)
    : mTotalBSQData(nullptr), mWindowBSQData(nullptr), mOwnsData(false), mBandScratch(nullptr),
      mSampleWidths(nullptr), mPixelProps(nullptr), mNumBands(0), mTotalNumCols(0), mTotalNumRows(0),
      mWindowColOffset(0), mWindowRowOffset(0), mWindowNumCols(0), mWindowNumRows(0)
{
    init(pixelProps, totalNumCols, totalNumRows, windowColOffset, windowRowOffset, windowNumCols, windowNumRows,
         data);
}

// A view on the parent's samples: offsets count from the parent's window, and writes through
// either buffer show in the other. The parent's array of band pointers is borrowed as it stands,
// so the memory behind it must outlive the view.
LTISceneBuffer::LTISceneBuffer(LTISceneBuffer const& parent, unsigned int colOffset, unsigned int rowOffset,
                               unsigned int numCols, unsigned int numRows)
    : mTotalBSQData(nullptr), mWindowBSQData(nullptr), mOwnsData(false), mBandScratch(nullptr),
      mSampleWidths(nullptr), mPixelProps(nullptr), mNumBands(0), mTotalNumCols(0), mTotalNumRows(0),
      mWindowColOffset(0), mWindowRowOffset(0), mWindowNumCols(0), mWindowNumRows(0)
{
    // Kept inside the parent's window, which lies inside the total area, so no sum overflows.
    unsigned int const col = std::min(colOffset, parent.mWindowNumCols);
    unsigned int const row = std::min(rowOffset, parent.mWindowNumRows);
    // A parent window of 20 columns at offset 10, asked for 50 columns from offset 5, gives a view
    // at total column 15 with 15 columns.
    init(*parent.mPixelProps, parent.mTotalNumCols, parent.mTotalNumRows, parent.mWindowColOffset + col,
         parent.mWindowRowOffset + row, std::min(numCols, parent.mWindowNumCols - col),
         std::min(numRows, parent.mWindowNumRows - row), parent.mTotalBSQData);
}

// Takes what is left of the parent's window after the offset. The comparisons come first because
// the unsigned subtraction would wrap for an offset beyond the window; such an offset gives an
// empty view.
LTISceneBuffer::LTISceneBuffer(LTISceneBuffer const& parent, unsigned int colOffset, unsigned int rowOffset)
    : LTISceneBuffer(parent, colOffset, rowOffset,
                     colOffset < parent.mWindowNumCols ? parent.mWindowNumCols - colOffset : 0,
                     rowOffset < parent.mWindowNumRows ? parent.mWindowNumRows - rowOffset : 0)
{
}

LTISceneBuffer::~LTISceneBuffer()
{
    release();
}

void LTISceneBuffer::init(LTIPixel const& pixelProps, unsigned int totalNumCols, unsigned int totalNumRows,
                          unsigned int windowColOffset, unsigned int windowRowOffset, unsigned int windowNumCols,
                          unsigned int windowNumRows, void** data)
{
    // A constructor that throws does not get its destructor run, so init() has to free what it has
    // allocated so far and then pass the exception on.
    try {
        mPixelProps = new (std::nothrow) LTIPixel(pixelProps);
        if (mPixelProps == nullptr)
            throw LTUtilException(LT_STS_OutOfMemory);
        mNumBands = mPixelProps->getNumBands();
        mTotalNumCols = totalNumCols;
        mTotalNumRows = totalNumRows;
        // The offset is clamped before the size, which keeps the subtractions below from wrapping.
        // In 100 columns, offset 90 with 20 columns becomes 90 with 10, and offset 120 becomes 100
        // with 0.
        mWindowColOffset = std::min(windowColOffset, totalNumCols);
        mWindowRowOffset = std::min(windowRowOffset, totalNumRows);
        mWindowNumCols = std::min(windowNumCols, totalNumCols - mWindowColOffset);
        mWindowNumRows = std::min(windowNumRows, totalNumRows - mWindowRowOffset);

        // Widths are kept per band because bands may differ in type, and the address of each
        // sample depends on its band's width.
        mSampleWidths = newArray<unsigned int>(mNumBands);
        for (unsigned short b = 0; b < mNumBands; ++b)
            mSampleWidths[b] = mPixelProps->getSample(b).getNumBytes();
        mWindowBSQData = newArray<void*>(mNumBands);
        mBandScratch = newArray<void*>(mNumBands);

        unsigned long long const pixels = getTotalNumPixels();
        if (data == nullptr) {
            mTotalBSQData = newArray<void*>(mNumBands);
            // The entries must be null before mOwnsData is set. From then on release() deletes
            // every entry, also when the allocation of a later band has failed.
            std::fill(mTotalBSQData, mTotalBSQData + mNumBands, nullptr);
            mOwnsData = true;
        } else {
            // The caller's array is kept by pointer, not copied. The array and the blocks it names
            // must both stay alive as long as this buffer and its views.
            mTotalBSQData = data;
        }
        for (unsigned short b = 0; b < mNumBands; ++b) {
            unsigned int const width = mSampleWidths[b];
            // Dividing the limit avoids forming a product that could overflow, and the width test
            // avoids a division by zero. Past this point the byte count fits std::size_t and
            // pointer arithmetic within the block.
            if (width > 0 && pixels > static_cast<unsigned long long>(PTRDIFF_MAX) / width)
                throw LTUtilException(LT_STS_OutOfMemory);
            auto const bytes = static_cast<std::size_t>(pixels * width);
            if (mOwnsData) {
                // The trailing parentheses zero the block, so an owned buffer starts with every
                // sample byte 0.
                mTotalBSQData[b] = new (std::nothrow) unsigned char[bytes]();
                if (mTotalBSQData[b] == nullptr)
                    throw LTUtilException(LT_STS_OutOfMemory);
            } else if (mTotalBSQData[b] == nullptr && bytes > 0) {
                // Borrowed memory may have a null band only if that band has no bytes.
                throw LTUtilException(LT_STS_BadParam);
            }
            // The address of the window's first sample is worked out once per band. For 100 total
            // columns, 2-byte samples and a window at column 10, row 2, it is (2 * 100 + 10) * 2 =
            // 420 bytes in.
            std::size_t const offset =
                (std::size_t(mWindowRowOffset) * mTotalNumCols + mWindowColOffset) * std::size_t(width);
            mWindowBSQData[b] = static_cast<unsigned char*>(mTotalBSQData[b]) + offset;
        }
    } catch (...) {
        release();
        throw;
    }
}

// Sample blocks and their pointer array are deleted only if this buffer allocated them; borrowed
// ones are just forgotten. The window, scratch and width arrays and the pixel copy belong to this
// buffer in both cases. Every pointer is reset, so a second call does nothing.
void LTISceneBuffer::release()
{
    if (mOwnsData && mTotalBSQData != nullptr) {
        for (unsigned short b = 0; b < mNumBands; ++b)
            delete[] static_cast<unsigned char*>(mTotalBSQData[b]);
        delete[] mTotalBSQData;
    }
    mTotalBSQData = nullptr;
    mOwnsData = false;
    delete[] mWindowBSQData;
    mWindowBSQData = nullptr;
    delete mPixelProps;
    mPixelProps = nullptr;
    delete[] mBandScratch;
    mBandScratch = nullptr;
    delete[] mSampleWidths;
    mSampleWidths = nullptr;
}

unsigned long long LTISceneBuffer::getTotalNumPixels() const
{
    // One factor is widened before multiplying: 70000 x 70000 is 4,900,000,000, which does not fit
    // in 32 bits.
    return static_cast<unsigned long long>(mTotalNumCols) * mTotalNumRows;
}

unsigned long long LTISceneBuffer::getWindowNumPixels() const
{
    return static_cast<unsigned long long>(mWindowNumCols) * mWindowNumRows;
}

// The arguments are not checked: x, y and band must lie inside the total area and the band count.
void* LTISceneBuffer::getTotalSample(unsigned int x, unsigned int y, unsigned short band) const
{
    return static_cast<unsigned char*>(mTotalBSQData[band]) +
           (std::size_t(y) * mTotalNumCols + x) * std::size_t(mSampleWidths[band]);
}

// x and y count from the window's corner, but a row step is still a row of the total area. In a
// window at column 10, row 2, sample (3, 1) is the one getTotalSample(13, 3) gives.
void* LTISceneBuffer::getWindowSample(unsigned int x, unsigned int y, unsigned short band) const
{
    return static_cast<unsigned char*>(mWindowBSQData[band]) +
           (std::size_t(y) * mTotalNumCols + x) * std::size_t(mSampleWidths[band]);
}

// x and y are coordinates of the total area, not of the window. The far edges are exclusive, so an
// empty window contains no point.
bool LTISceneBuffer::inWindow(unsigned int x, unsigned int y) const
{
    return x >= mWindowColOffset && y >= mWindowRowOffset &&
           static_cast<unsigned long long>(x) < static_cast<unsigned long long>(mWindowColOffset) + mWindowNumCols &&
           static_cast<unsigned long long>(y) < static_cast<unsigned long long>(mWindowRowOffset) + mWindowNumRows;
}

// Rounds up to the next multiple: 13 with alignment 8 gives 13 + (8 - 5) = 16. Multiples, and any
// value with alignment 0, come back unchanged.
unsigned int LTISceneBuffer::addAlignment(unsigned int value, unsigned int alignment)
{
    if (alignment == 0 || value % alignment == 0)
        return value;
    return value + (alignment - value % alignment);
}

// The packed size, with rows of the window's width rather than the total width.
std::size_t LTISceneBuffer::windowBandBytes(unsigned short band) const
{
    return std::size_t(mWindowNumCols) * mWindowNumRows * mSampleWidths[band];
}

// Holds for band-sequential and pixel-interleaved blocks alike, since both store each window
// sample once without padding.
std::size_t LTISceneBuffer::windowBytes() const
{
    std::size_t bytes = 0;
    for (unsigned short b = 0; b < mNumBands; ++b)
        bytes += windowBandBytes(b);
    return bytes;
}

// 0 stands for no bands or bands of differing widths. The kernel selectors have no case for 0, so
// those buffers get a null kernel.
unsigned int LTISceneBuffer::commonSampleWidth() const
{
    if (mNumBands == 0)
        return 0;
    for (unsigned short b = 1; b < mNumBands; ++b)
        if (mSampleWidths[b] != mSampleWidths[0])
            return 0;
    return mSampleWidths[0];
}

// Splits one packed block into bands: three bands of a 10 x 10 window with 2-byte samples start at
// bytes 0, 200 and 400. The scratch array is also written by const methods, and the interleaved
// transfers reuse it for row pointers. Its content is good only until the next such call, and
// calls on one buffer that use it must not run at the same time.
void LTISceneBuffer::pointScratchAt(unsigned char* block) const
{
    for (unsigned short b = 0; b < mNumBands; ++b) {
        mBandScratch[b] = block;
        block += windowBandBytes(b);
    }
}

LT_STATUS LTISceneBuffer::importBands(void const* const* bands)
{
    if (bands == nullptr)
        return LT_STS_BadParam;
    // All pointers are checked before the first copy, so a refused call leaves the window as it
    // was.
    for (unsigned short b = 0; b < mNumBands; ++b)
        if (bands[b] == nullptr && windowBandBytes(b) > 0)
            return LT_STS_BadParam;
    for (unsigned short b = 0; b < mNumBands; ++b) {
        std::size_t const rowBytes = std::size_t(mWindowNumCols) * mSampleWidths[b];
        std::size_t const stride = std::size_t(mTotalNumCols) * mSampleWidths[b];
        auto const* src = static_cast<unsigned char const*>(bands[b]);
        auto* dst = static_cast<unsigned char*>(mWindowBSQData[b]);
        // The source rows are packed while the window's rows lie a total row apart. The rowBytes
        // test keeps memcpy away from the null pointers that are accepted for bands without bytes.
        for (unsigned int r = 0; r < mWindowNumRows && rowBytes > 0; ++r)
            std::memcpy(dst + r * stride, src + r * rowBytes, rowBytes);
    }
    return LT_STS_Success;
}

// The reverse of importBands(), from strided rows to packed ones. The pointers are not checked
// here, so callers must have done it or built them with pointScratchAt().
void LTISceneBuffer::exportBands(void* const* bands) const
{
    for (unsigned short b = 0; b < mNumBands; ++b) {
        std::size_t const rowBytes = std::size_t(mWindowNumCols) * mSampleWidths[b];
        std::size_t const stride = std::size_t(mTotalNumCols) * mSampleWidths[b];
        auto const* src = static_cast<unsigned char const*>(mWindowBSQData[b]);
        auto* dst = static_cast<unsigned char*>(bands[b]);
        for (unsigned int r = 0; r < mWindowNumRows && rowBytes > 0; ++r)
            std::memcpy(dst + r * rowBytes, src + r * stride, rowBytes);
    }
}

LT_STATUS LTISceneBuffer::importDataBSQ(void const* const* bands)
{
    return importBands(bands);
}

LT_STATUS LTISceneBuffer::importDataBSQ(void const* data)
{
    // Null is accepted when there is nothing to copy.
    if (data == nullptr)
        return windowBytes() == 0 ? LT_STS_Success : LT_STS_BadParam;
    // The block is only read through the scratch array.
    pointScratchAt(static_cast<unsigned char*>(const_cast<void*>(data)));
    return importBands(mBandScratch);
}

// The whole window is read into a block before any sample is stored, so a stream that ends early
// leaves the window unchanged.
LT_STATUS LTISceneBuffer::importDataBSQ(LTIOStreamInf& stream)
{
    LT_STATUS status = LT_STS_Success;
    std::unique_ptr<unsigned char[]> const block = readBlock(stream, windowBytes(), status);
    return block == nullptr ? status : importDataBSQ(static_cast<void const*>(block.get()));
}

LT_STATUS LTISceneBuffer::importDataBIP(void const* data)
{
    if (data == nullptr)
        return windowBytes() == 0 ? LT_STS_Success : LT_STS_BadParam;
    auto const* src = static_cast<unsigned char const*>(data);
    unsigned int const pixelBytes = mPixelProps->getNumBytes();
    std::size_t const inRowBytes = std::size_t(mWindowNumCols) * pixelBytes;
    // Chosen once for all rows. Null means that the bands have no common width or one without a
    // kernel, and the rows then take the sample-by-sample loop.
    RowMover const mover = deinterleaverOf(commonSampleWidth(), mNumBands);
    for (unsigned int r = 0; r < mWindowNumRows; ++r, src += inRowBytes) {
        // The scratch array holds the start of row r in each band. It is refilled for every row,
        // since each band advances by its own sample width.
        auto** rows = reinterpret_cast<unsigned char**>(mBandScratch);
        for (unsigned short b = 0; b < mNumBands; ++b)
            rows[b] = static_cast<unsigned char*>(mWindowBSQData[b]) + std::size_t(r) * mTotalNumCols * mSampleWidths[b];
        if (mover != nullptr) {
            mover(src, rows, mWindowNumCols, mNumBands);
            continue;
        }
        // Bands of different widths: every sample in its own band's width.
        unsigned char const* s = src;
        // The source is read strictly in order, so s needs no index. With bands of 1 and 2 bytes,
        // pixel c lies at bytes 3c and 3c + 1 of the row and goes to byte c of band 0 and byte 2c
        // of band 1.
        for (unsigned int c = 0; c < mWindowNumCols; ++c)
            for (unsigned short b = 0; b < mNumBands; ++b) {
                std::memcpy(rows[b] + std::size_t(c) * mSampleWidths[b], s, mSampleWidths[b]);
                s += mSampleWidths[b];
            }
    }
    return LT_STS_Success;
}

// As with the band-sequential stream, nothing is stored until the full block has arrived.
LT_STATUS LTISceneBuffer::importDataBIP(LTIOStreamInf& stream)
{
    LT_STATUS status = LT_STS_Success;
    std::unique_ptr<unsigned char[]> const block = readBlock(stream, windowBytes(), status);
    return block == nullptr ? status : importDataBIP(static_cast<void const*>(block.get()));
}

// Copies the area common to both windows, aligned at their upper left corners; the rest of the
// destination window keeps its samples.
LT_STATUS LTISceneBuffer::importDataBand(unsigned short dstBand, LTISceneBuffer const& src, unsigned short srcBand)
{
    if (dstBand >= mNumBands || srcBand >= src.mNumBands)
        return LT_STS_BadParam;
    unsigned int const width = mSampleWidths[dstBand];
    // Widths are compared, not data types, so a float band can go into a 32-bit integer band with
    // its bits unchanged.
    if (src.mSampleWidths[srcBand] != width)
        return LT_STS_DataTypeNotHandled;
    std::size_t const rowBytes = std::size_t(std::min(mWindowNumCols, src.mWindowNumCols)) * width;
    unsigned int const rows = std::min(mWindowNumRows, src.mWindowNumRows);
    auto const* from = static_cast<unsigned char const*>(src.mWindowBSQData[srcBand]);
    auto* to = static_cast<unsigned char*>(mWindowBSQData[dstBand]);
    // Each side steps by its own total width. The two buffers can be views on the same memory, so
    // source and destination rows may overlap, which memcpy would not allow.
    for (unsigned int r = 0; r < rows && rowBytes > 0; ++r)
        std::memmove(to + std::size_t(r) * mTotalNumCols * width, from + std::size_t(r) * src.mTotalNumCols * width,
                     rowBytes);
    return LT_STS_Success;
}

// A null `bands` asks for new memory: the array and one block per band, which then belong to the
// caller and are freed with delete[], the blocks as unsigned char. Otherwise the caller supplies
// blocks that each hold the packed band.
LT_STATUS LTISceneBuffer::exportDataBSQ(void**& bands) const
{
    if (bands == nullptr) {
        bands = new (std::nothrow) void*[mNumBands];
        if (bands == nullptr)
            return LT_STS_OutOfMemory;
        // If a later band cannot be allocated, the caller is left with an array whose entries are
        // either blocks or null.
        std::fill(bands, bands + mNumBands, nullptr);
        for (unsigned short b = 0; b < mNumBands; ++b) {
            bands[b] = new (std::nothrow) unsigned char[windowBandBytes(b)];
            if (bands[b] == nullptr)
                return LT_STS_OutOfMemory;
        }
    }
    for (unsigned short b = 0; b < mNumBands; ++b)
        if (bands[b] == nullptr && windowBandBytes(b) > 0)
            return LT_STS_BadParam;
    exportBands(bands);
    return LT_STS_Success;
}

// A block allocated here belongs to the caller, who frees it as an unsigned char array. A block
// passed in must hold windowBytes() bytes, with the bands one after another.
LT_STATUS LTISceneBuffer::exportDataBSQ(void*& data) const
{
    if (data == nullptr) {
        data = new (std::nothrow) unsigned char[windowBytes()];
        if (data == nullptr)
            return LT_STS_OutOfMemory;
    }
    pointScratchAt(static_cast<unsigned char*>(data));
    exportBands(mBandScratch);
    return LT_STS_Success;
}

LT_STATUS LTISceneBuffer::exportDataBSQ(LTIOStreamInf& stream) const
{
    // The window is packed into a temporary block first, because its rows in the buffer may be
    // separated by samples outside the window.
    std::size_t const bytes = windowBytes();
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
    if (block == nullptr)
        return LT_STS_OutOfMemory;
    pointScratchAt(block.get());
    exportBands(mBandScratch);
    if (!writeFully(stream, block.get(), bytes))
        return streamFailure(stream);
    return LT_STS_Success;
}

LT_STATUS LTISceneBuffer::exportDataBIP(void*& data) const
{
    if (data == nullptr) {
        data = new (std::nothrow) unsigned char[windowBytes()];
        if (data == nullptr)
            return LT_STS_OutOfMemory;
    }
    unsigned int const width = commonSampleWidth();
    // Mixed widths, reported as 0, and 8-byte samples are refused here; the stream overload does
    // accept 8-byte samples. The test also keeps a null kernel from being called below.
    if (width != 1 && width != 2 && width != 4)
        return LT_STS_DataTypeNotHandled;
    RowInterleaver const interleave = interleaverOf(width, mNumBands);
    std::size_t const outRowBytes = std::size_t(mWindowNumCols) * mNumBands * width;
    auto* dst = static_cast<unsigned char*>(data);
    auto** rows = reinterpret_cast<unsigned char**>(mBandScratch);
    for (unsigned int r = 0; r < mWindowNumRows; ++r, dst += outRowBytes) {
        // One width serves all bands here, as commonSampleWidth() has just shown that they agree.
        for (unsigned short b = 0; b < mNumBands; ++b)
            rows[b] = static_cast<unsigned char*>(mWindowBSQData[b]) + std::size_t(r) * mTotalNumCols * width;
        interleave(rows, dst, mWindowNumCols, mNumBands);
    }
    return LT_STS_Success;
}

LT_STATUS LTISceneBuffer::exportDataBIP(LTIOStreamInf& stream) const
{
    unsigned int const width = commonSampleWidth();
    RowInterleaver const interleave = interleaverOf(width, mNumBands);
    // Checked before anything is written, so an unsupported layout leaves the stream untouched.
    if (interleave == nullptr)
        return LT_STS_DataTypeNotHandled;
    std::size_t const rowBytes = std::size_t(mWindowNumCols) * mNumBands * width;
    // One row is interleaved and written at a time, so the extra memory does not grow with the
    // window's height. If a write fails, the earlier rows are already in the stream.
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
    if (row == nullptr)
        return LT_STS_OutOfMemory;
    auto** rows = reinterpret_cast<unsigned char**>(mBandScratch);
    for (unsigned int r = 0; r < mWindowNumRows; ++r) {
        for (unsigned short b = 0; b < mNumBands; ++b)
            rows[b] = static_cast<unsigned char*>(mWindowBSQData[b]) + std::size_t(r) * mTotalNumCols * width;
        interleave(rows, row.get(), mWindowNumCols, mNumBands);
        if (!writeFully(stream, row.get(), rowBytes))
            return streamFailure(stream);
    }
    return LT_STS_Success;
}

// The strides are in bytes and decide the layout. For 100 columns of 8-bit RGB, strides of 3, 300
// and 1 give interleaved pixels; strides of 1, 100 and 100 times the row count give separate
// planes. They are not checked: the caller must choose them so that samples do not overlap and
// stay inside `dst`.
LT_STATUS LTISceneBuffer::exportData(void* dst, unsigned int pixelStride, unsigned int rowStride,
                                     unsigned int bandStride) const
{
    if (dst == nullptr)
        return windowBytes() == 0 ? LT_STS_Success : LT_STS_BadParam;
    auto* out = static_cast<unsigned char*>(dst);
    for (unsigned short b = 0; b < mNumBands; ++b) {
        unsigned int const width = mSampleWidths[b];
        for (unsigned int r = 0; r < mWindowNumRows; ++r) {
            auto const* src = static_cast<unsigned char const*>(mWindowBSQData[b]) + std::size_t(r) * mTotalNumCols * width;
            // Each factor is widened first, as row times stride can exceed 32 bits in a large
            // image.
            unsigned char* d = out + std::size_t(r) * rowStride + std::size_t(b) * bandStride;
            switch (width) {
            case 1: scatterRow<std::uint8_t>(src, d, mWindowNumCols, pixelStride); break;
            case 2: scatterRow<std::uint16_t>(src, d, mWindowNumCols, pixelStride); break;
            case 4: scatterRow<std::uint32_t>(src, d, mWindowNumCols, pixelStride); break;
            case 8: scatterRow<std::uint64_t>(src, d, mWindowNumCols, pixelStride); break;
            default: scatterRowAnyWidth(src, d, mWindowNumCols, pixelStride, width); break;
            }
        }
    }
    return LT_STS_Success;
}

// Reverses the bytes of each window sample in place, so a second call restores them. Samples
// outside the window keep their order, and views that share the memory see the change.
void LTISceneBuffer::byteSwap()
{
    for (unsigned short b = 0; b < mNumBands; ++b) {
        unsigned int const width = mSampleWidths[b];
        for (unsigned int r = 0; r < mWindowNumRows; ++r) {
            auto* row = static_cast<unsigned char*>(mWindowBSQData[b]) + std::size_t(r) * mTotalNumCols * width;
            switch (width) {
            case 2: swapRow<std::uint16_t>(row, mWindowNumCols); break;
            case 4: swapRow<std::uint32_t>(row, mWindowNumCols); break;
            case 8: swapRow<std::uint64_t>(row, mWindowNumCols); break;
            // Single bytes have no order to reverse, and other widths are left as they are.
            default: break;
            }
        }
    }
}

} // namespace DororoDire
