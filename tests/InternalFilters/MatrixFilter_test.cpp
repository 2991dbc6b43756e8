// ConvolveMatrix and MatrixFilter: stock and caller kernels against vips conv inside and a direct
// model of the abyss rule everywhere, medians against vips rank, the matrix cell operations, the
// reach of odd and even windows, and unusable matrices and inputs.
#include "InternalFilters/ConvolveMatrix.h"
#include "InternalFilters/MatrixFilter.h"

#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"

#include "ImageRows.h"
#include "TestSupport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

using namespace Vell;
using namespace InternalFilters;
using namespace VellTest;

namespace {

using DMA = DataModelAttributes;

class MatrixFilters : public SessionTest {};

constexpr int kLogoWidth = 96;
constexpr int kLogoHeight = 64;

struct Kernel {
    int rows;
    int cols;
    int divisor;
    std::vector<int> weights;
};

// The stock table as a user reads it, and the caller's 5 x 5 kernel of the fixtures.
std::vector<Kernel> const& stockKernels()
{
    static std::vector<Kernel> const kernels = {
        {3, 3, 6, {0, 1, 0, 1, 2, 1, 0, 1, 0}},
        {3, 3, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {3, 3, 10, {1, 1, 1, 1, 2, 1, 1, 1, 1}},
        {3, 3, 16, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
        {3, 3, 1, {0, -1, 0, -1, 5, -1, 0, -1, 0}},
        {3, 3, 9, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
        {3, 3, 1, {1, -2, 1, -2, 5, -2, 1, -2, 1}},
        {3, 3, 1, {0, 0, 0, -1, 1, 0, 0, 0, 0}},
        {3, 3, 1, {0, -1, 0, 0, 1, 0, 0, 0, 0}},
        {3, 3, 1, {-1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {3, 3, 1, {0, 1, 0, 1, -4, 1, 0, 1, 0}},
        {3, 3, 1, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
        {3, 3, 1, {-1, -1, -1, -1, 9, -1, -1, -1, -1}},
        {3, 3, 1, {1, -2, 1, -2, 4, -2, 1, -2, 1}},
        {3, 3, 1, {1, 1, 1, 1, -2, 1, -1, -1, -1}},
        {3, 3, 1, {1, 1, 1, -1, -2, 1, -1, -1, 1}},
        {3, 3, 1, {-1, 1, 1, -1, -2, 1, -1, 1, 1}},
        {3, 3, 1, {-1, -1, 1, -1, -2, 1, 1, 1, 1}},
        {3, 3, 1, {-1, -1, -1, 1, -2, 1, 1, 1, 1}},
        {3, 3, 1, {1, -1, -1, 1, -2, -1, 1, 1, 1}},
        {3, 3, 1, {1, 1, -1, 1, -2, -1, 1, 1, -1}},
        {3, 3, 1, {1, 1, 1, 1, -2, -1, 1, -1, -1}},
        {3, 3, 9, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {5, 3, 1, {-1, 0, 1, -1, 0, 1, -1, 0, 1, -1, 0, 1, -1, 0, 1}},
        {3, 5, 1, {-1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
    };
    return kernels;
}

Kernel const kCallerKernel = {5, 5, 7, {2, -1, 0, 3, 1, 0, 4, -2, 1, -3, 1, 0, 5, 0, -1, -2, 3, 1, -4, 2, 0, 1, -1, 2, 0}};

// The image through a window rule written out directly: the window of (x, y) covers rows
// y - (R - 1 - R / 2) .. y + R / 2 and columns x - S / 2 .. x + S - 1 - S / 2; `reduce` gets the
// (value, weight index) of every cell inside the image.
Bytes windowModel(Bytes const& image, int width, int height, int rows, int cols,
                  std::function<unsigned char(std::vector<std::pair<int, int>> const&)> const& reduce)
{
    Bytes out(image.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::vector<std::pair<int, int>> cells;
            for (int i = 0; i < rows; ++i) {
                for (int j = 0; j < cols; ++j) {
                    int const yy = y - (rows - 1 - rows / 2) + i;
                    int const xx = x - cols / 2 + j;
                    if (yy >= 0 && yy < height && xx >= 0 && xx < width)
                        cells.emplace_back(image[static_cast<std::size_t>(yy * width + xx)], i * cols + j);
                }
            }
            out[static_cast<std::size_t>(y * width + x)] = reduce(cells);
        }
    }
    return out;
}

Bytes convolutionModel(Bytes const& image, int width, int height, Kernel const& k)
{
    return windowModel(image, width, height, k.rows, k.cols, [&](auto const& cells) {
        long long sum = 0;
        for (auto const& [value, index] : cells)
            sum += static_cast<long long>(value) * k.weights[static_cast<std::size_t>(index)];
        return static_cast<unsigned char>(std::clamp(sum / k.divisor, 0LL, 255LL));
    });
}

Bytes medianModel(Bytes const& image, int width, int height, int rows, int cols)
{
    return windowModel(image, width, height, rows, cols, [](auto const& cells) {
        std::vector<int> values;
        for (auto const& cell : cells)
            values.push_back(cell.first);
        std::sort(values.begin(), values.end());
        return static_cast<unsigned char>(values.empty() ? 0 : values[(values.size() - 1) / 2]);
    });
}

// A matrix of the caller's own kind: forwards to a ConvolveMatrix, so the filter drives it cell
// by cell through the interface.
class ForwardingMatrix : public MatrixInterface {
public:
    explicit ForwardingMatrix(MatrixInterface* inner) : mInner(inner) {}
    MatrixInterface* clone() const override { return new ForwardingMatrix(mInner->clone()); }
    int rows() const override { return mInner->rows(); }
    int cols() const override { return mInner->cols(); }
    void setRow(int row, unsigned char const* values) override { mInner->setRow(row, values); }
    void setRow(int row, int first, int last, unsigned char const* values) override
    {
        mInner->setRow(row, first, last, values);
    }
    void setMember(int row, int col, unsigned char value) override { mInner->setMember(row, col, value); }
    void setToAbyss(int row) override { mInner->setToAbyss(row); }
    void setToAbyss(int row, int col) override { mInner->setToAbyss(row, col); }
    unsigned char value() override { return mInner->value(); }

private:
    std::unique_ptr<MatrixInterface> mInner;
};

ConvolveMatrix* makeMatrix(Kernel const& k)
{
    std::vector<int> weights = k.weights;
    return new ConvolveMatrix(k.rows, k.cols, k.divisor, weights.data());
}

ConvolveMatrix* makeMedian(int rows, int cols)
{
    auto* median = new ConvolveMatrix(ConvolveMatrix::kMedian);
    median->setMedianDimensions(rows, cols);
    return median;
}

// The filter's output over a gray image, and how many rows it read.
Bytes filtered(Bytes const& image, int width, int height, MatrixInterface const& matrix, int* pulled = nullptr)
{
    auto* rows = new ImageRows(RgbGrayModel(), Size(width, height), image);
    MatrixFilter filter(rows, &matrix);
    EXPECT_TRUE(filter.isValid());
    EXPECT_EQ(filter.size(), Size(width, height));
    Bytes const out = pullImage(filter, static_cast<std::size_t>(width));
    if (pulled != nullptr)
        *pulled = rows->pulled();
    return out;
}

// The pixels whose whole window lies inside the image, of `a` and `b`, must agree.
void expectInsideEqual(Bytes const& a, Bytes const& b, int width, int height, int rows, int cols)
{
    int mismatches = 0;
    for (int y = rows - 1 - rows / 2; y < height - rows / 2; ++y)
        for (int x = cols / 2; x < width - (cols - 1 - cols / 2); ++x) {
            std::size_t const at = static_cast<std::size_t>(y * width + x);
            if (a[at] != b[at] && ++mismatches <= 5)
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << int(a[at]) << " != " << int(b[at]);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(MatrixFilters, KernelsMatchVipsConvInsideAndTheAbyssModelEverywhere)
{
    Bytes const logo = filterFixture("logo.gray");
    Bytes const vips = filterFixture("neighbourhood/logo-conv.gray");
    std::size_t const frame = logo.size();
    ASSERT_EQ(vips.size(), 26 * frame);
    for (int k = 0; k <= 25; ++k) {
        SCOPED_TRACE(k);
        Kernel const& kernel = k < 25 ? stockKernels()[static_cast<std::size_t>(k)] : kCallerKernel;
        std::unique_ptr<MatrixInterface> matrix(k < 25 ? new ConvolveMatrix(static_cast<ConvolveMatrix::StockFilter>(k))
                                                       : makeMatrix(kernel));
        ASSERT_EQ(matrix->rows(), kernel.rows);
        ASSERT_EQ(matrix->cols(), kernel.cols);
        int pulled = 0;
        Bytes const out = filtered(logo, kLogoWidth, kLogoHeight, *matrix, &pulled);
        EXPECT_EQ(pulled, kLogoHeight);
        Bytes const expected(vips.begin() + static_cast<std::ptrdiff_t>(k * frame),
                             vips.begin() + static_cast<std::ptrdiff_t>((k + 1) * frame));
        expectInsideEqual(out, expected, kLogoWidth, kLogoHeight, kernel.rows, kernel.cols);
        EXPECT_EQ(out, convolutionModel(logo, kLogoWidth, kLogoHeight, kernel));
    }
}

TEST_F(MatrixFilters, MediansMatchVipsRankInsideAndTheLoadedCellsEverywhere)
{
    Bytes const logo = filterFixture("logo.gray");
    for (int side : {3, 5}) {
        SCOPED_TRACE(side);
        std::unique_ptr<ConvolveMatrix> median(makeMedian(side, side));
        Bytes const out = filtered(logo, kLogoWidth, kLogoHeight, *median);
        expectInsideEqual(out, filterFixture("neighbourhood/logo-rank" + std::to_string(side) + ".gray"), kLogoWidth,
                          kLogoHeight, side, side);
        EXPECT_EQ(out, medianModel(logo, kLogoWidth, kLogoHeight, side, side));
    }
}

// The whole-row paths and the cell-by-cell path through the interface agree with the model on
// kernels that take every sum width and divisor form, windows of even sides and windows larger
// than the image.
TEST_F(MatrixFilters, RowPathsAndCellPathAgreeWithTheModel)
{
    struct Case {
        char const* what;
        Kernel kernel;
        bool median;
        int width, height;
    };
    std::vector<int> big(9, 1 << 20);
    big[4] = -(1 << 22);
    std::vector<Case> const cases = {
        {"negative divisor", {3, 3, -3, {1, -2, 1, 0, -4, 0, 1, 2, 1}}, false, 96, 64},
        {"divisor beyond 2^16", {3, 3, 70001, {3000, 3000, 3000, 3000, 9000, 3000, 3000, 3000, 3000}}, false, 96, 64},
        {"32-bit sums, divisor 1000", {3, 3, 1000, {100, 200, -300, 400, 5000, 600, -700, 800, 900}}, false, 96, 64},
        {"64-bit sums", {3, 3, 1 << 24, big}, false, 96, 64},
        {"divisor 8", {2, 2, 8, {1, 2, 3, 4}}, false, 96, 64},
        {"4 x 4, divisor -1", {4, 4, -1, {0, 1, 0, 0, 1, -4, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1}}, false, 96, 64},
        {"1 x 7 row", {1, 7, 7, {1, 1, 1, 1, 1, 1, 1}}, false, 96, 64},
        {"9 x 7 over 5 x 4", {9, 7, 3, std::vector<int>(63, 1)}, false, 5, 4},
        {"3 x 3 over one row", {3, 3, 4, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, false, 6, 1},
        {"median 3 x 3 over one row", {3, 3, 1, {}}, true, 6, 1},
        {"median 4 x 2", {4, 2, 1, {}}, true, 96, 64},
        {"median 7 x 5 over 4 x 3", {7, 5, 1, {}}, true, 4, 3},
        {"median 3 x 3 over 2 columns", {3, 3, 1, {}}, true, 2, 9},
    };
    Bytes const logo = filterFixture("logo.gray");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image.push_back(logo[static_cast<std::size_t>(y * kLogoWidth + x)]);
        Kernel const& k = c.kernel;
        ConvolveMatrix* own = c.median ? makeMedian(k.rows, k.cols) : makeMatrix(k);
        ForwardingMatrix forwarding(own);
        Bytes const expected = c.median ? medianModel(image, c.width, c.height, k.rows, k.cols)
                                        : convolutionModel(image, c.width, c.height, k);
        EXPECT_EQ(filtered(image, c.width, c.height, *own), expected);
        EXPECT_EQ(filtered(image, c.width, c.height, forwarding), expected);
    }
}

TEST_F(MatrixFilters, WindowReachAndEdges)
{
    struct Case {
        char const* what;
        std::function<MatrixInterface*()> make;
        int width, height;
        // Input pixels set (x, y, value) over zeros; output pixels expected non-zero.
        std::vector<std::array<int, 3>> input, output;
    };
    std::vector<int> ones16(16, 1);
    std::vector<std::array<int, 3>> flat;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            flat.push_back({x, y, 90});
    std::vector<Case> const cases = {
        // Corners sum four cells, edges six, and all divide by 9.
        {"box at corners", [] { return new ConvolveMatrix(ConvolveMatrix::kBlur); }, 3, 3, flat,
         {{0, 0, 40}, {1, 0, 60}, {2, 0, 40}, {0, 1, 60}, {1, 1, 90}, {2, 1, 60}, {0, 2, 40}, {1, 2, 60}, {2, 2, 40}}},
        // Flat areas give 0, the bright pixel's own negative sum clamps to 0, its four neighbours
        // see it once.
        {"laplacian", [] { return new ConvolveMatrix(ConvolveMatrix::kLaplacian); }, 5, 5, {{2, 2, 10}},
         {{1, 2, 10}, {3, 2, 10}, {2, 1, 10}, {2, 3, 10}}},
        // Two rows above and below, one column either side: the impulse weighs -1 to its right.
        {"5 x 3 reach", [] { return new ConvolveMatrix(ConvolveMatrix::kVerticalEdges); }, 11, 11, {{5, 5, 100}},
         {{4, 3, 100}, {4, 4, 100}, {4, 5, 100}, {4, 6, 100}, {4, 7, 100}}},
        // One row above and two below, two columns left and one right.
        {"4 x 4 reach", [&] { return new ConvolveMatrix(4, 4, 1, ones16.data()); }, 11, 11, {{5, 5, 10}},
         [] {
             std::vector<std::array<int, 3>> v;
             for (int y = 3; y <= 6; ++y)
                 for (int x = 4; x <= 7; ++x)
                     v.push_back({x, y, 10});
             return v;
         }()},
        {"one pixel sharpened", [] { return new ConvolveMatrix(ConvolveMatrix::kSharpen); }, 1, 1, {{0, 0, 40}},
         {{0, 0, 200}}},
        {"one pixel clamped", [] { return new ConvolveMatrix(ConvolveMatrix::kSharpen); }, 1, 1, {{0, 0, 60}},
         {{0, 0, 255}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image(static_cast<std::size_t>(c.width * c.height), 0);
        for (auto const& p : c.input)
            image[static_cast<std::size_t>(p[1] * c.width + p[0])] = static_cast<unsigned char>(p[2]);
        Bytes expected(image.size(), 0);
        for (auto const& p : c.output)
            expected[static_cast<std::size_t>(p[1] * c.width + p[0])] = static_cast<unsigned char>(p[2]);
        std::unique_ptr<MatrixInterface> matrix(c.make());
        EXPECT_EQ(filtered(image, c.width, c.height, *matrix), expected);
    }
}

TEST_F(MatrixFilters, MatrixCells)
{
    // Flagged cells keep their values but leave the sum; the divisor stays.
    int weights[6] = {1, 2, 3, 4, 5, 6};
    ConvolveMatrix sum(2, 3, 2, weights);
    unsigned char const row[3] = {10, 20, 30};
    sum.setRow(0, row);
    sum.setRow(1, row);
    EXPECT_EQ(sum.value(), (10 + 40 + 90 + 40 + 100 + 180) / 2);
    sum.setToAbyss(1);
    EXPECT_EQ(sum.value(), 70);
    sum.setToAbyss(0, 2);
    EXPECT_EQ(sum.value(), 25);
    sum.setMember(1, 1, 7);
    EXPECT_EQ(sum.value(), 42);
    // The partial form loads columns first .. last from the start of the source; columns outside
    // the matrix are dropped with their bytes.
    unsigned char const two[2] = {100, 1};
    sum.setRow(0, 2, 3, two);
    EXPECT_EQ(sum.value(), (10 + 40 + 300 + 35) / 2);
    sum.setRow(0, -1, 0, two);
    EXPECT_EQ(sum.value(), (1 + 40 + 300 + 35) / 2);
    // Out-of-range cells are ignored.
    sum.setMember(2, 0, 9);
    sum.setMember(0, 3, 9);
    sum.setToAbyss(-1);
    sum.setToAbyss(0, -1);
    EXPECT_EQ(sum.value(), (1 + 40 + 300 + 35) / 2);

    // Toward zero, then clamped: -7 / 2 is -3, so 0; 600 / 2 is 300, so 255.
    int negative[1] = {-7};
    ConvolveMatrix minus(1, 1, 2, negative);
    minus.setMember(0, 0, 1);
    EXPECT_EQ(minus.value(), 0);
    int large[1] = {600};
    ConvolveMatrix plus(1, 1, 2, large);
    plus.setMember(0, 0, 1);
    EXPECT_EQ(plus.value(), 255);
    int flip[1] = {-1};
    ConvolveMatrix negated(1, 1, -1, flip);
    negated.setMember(0, 0, 77);
    EXPECT_EQ(negated.value(), 77);

    // The median of the loaded cells: element (m - 1) / 2.
    std::unique_ptr<ConvolveMatrix> median(makeMedian(2, 3));
    unsigned char const values[3] = {9, 1, 5};
    median->setRow(0, values);
    median->setRow(1, values);
    EXPECT_EQ(median->value(), 5);
    median->setToAbyss(1);
    EXPECT_EQ(median->value(), 5);
    median->setToAbyss(0, 2);
    EXPECT_EQ(median->value(), 1);
    median->setToAbyss(0);
    EXPECT_EQ(median->value(), 0);

    // Clones keep the kind and size but no cells.
    std::unique_ptr<MatrixInterface> copies[] = {std::unique_ptr<MatrixInterface>(sum.clone()),
                                                 std::unique_ptr<MatrixInterface>(median->clone())};
    for (auto& copy : copies) {
        EXPECT_EQ(copy->rows(), 2);
        EXPECT_EQ(copy->cols(), 3);
        EXPECT_EQ(copy->value(), 0);
        copy->setRow(0, values);
    }
    EXPECT_EQ(copies[0]->value(), (9 + 2 + 15) / 2);
    EXPECT_EQ(copies[1]->value(), 5);
}

// Matrices that cannot be used report 0 x 0 and answer 0; a filter over them, or over input it
// cannot read, is invalid and leaves the input to the caller.
TEST_F(MatrixFilters, UnusableMatricesAndInputs)
{
    int weights[4] = {1, 1, 1, 1};
    ConvolveMatrix unsized(ConvolveMatrix::kMedian);
    unsized.setMedianDimensions(0, 3);
    std::unique_ptr<ConvolveMatrix> matrices[] = {
        std::make_unique<ConvolveMatrix>(2, 2, 0, weights),
        std::make_unique<ConvolveMatrix>(0, 2, 1, weights),
        std::make_unique<ConvolveMatrix>(2, -1, 1, weights),
        std::make_unique<ConvolveMatrix>(2, 2, 1, nullptr),
        std::make_unique<ConvolveMatrix>(1 << 16, 1 << 16, 1, weights),
        std::make_unique<ConvolveMatrix>(static_cast<ConvolveMatrix::StockFilter>(26)),
        std::make_unique<ConvolveMatrix>(static_cast<ConvolveMatrix::StockFilter>(-1)),
        std::make_unique<ConvolveMatrix>(ConvolveMatrix::kMedian),
    };
    unsigned char const row[4] = {1, 2, 3, 4};
    for (auto const& matrix : matrices) {
        EXPECT_EQ(matrix->rows(), 0);
        EXPECT_EQ(matrix->cols(), 0);
        matrix->setRow(0, row);
        matrix->setMember(0, 0, 5);
        EXPECT_EQ(matrix->value(), 0);
        std::unique_ptr<MatrixInterface> copy(matrix->clone());
        EXPECT_EQ(copy->rows(), 0);
    }
    // setMedianDimensions sizes only a median.
    ConvolveMatrix blur(ConvolveMatrix::kBlur);
    blur.setMedianDimensions(5, 5);
    EXPECT_EQ(blur.rows(), 3);

    int destroyed = 0;
    auto offer = [&](DataModel const& model, MatrixInterface const* matrix) {
        auto* rows = new ImageRows(model, Size(4, 2), Bytes(64, 0), &destroyed);
        {
            MatrixFilter filter(rows, matrix);
            EXPECT_FALSE(filter.isValid());
            DataBuffer out(64);
            filter.getNextRow(out);
            EXPECT_EQ(filter.rowsRemaining(), 0);
        }
        EXPECT_EQ(destroyed, 0);
        delete rows;
        destroyed = 0;
    };
    for (auto const& matrix : matrices)
        offer(RgbGrayModel(), matrix.get());
    offer(RgbGrayModel(), nullptr);
    offer(RgbModel(), &blur);
    offer(BitonalModel(), &blur);
    offer(DataModel(DMA::kDataTypeUnsigned, DMA::kBits16, 16), &blur);

    // A plain 8-bit model is read as gray; the filter keeps its own copy of the matrix.
    Bytes const image = {10, 20, 30, 40, 50, 60};
    auto* plain = new ImageRows(DataModel(DMA::kDataTypeUnsigned, DMA::kBits8, 8), Size(3, 2), image);
    auto blurCopy = std::make_unique<ConvolveMatrix>(ConvolveMatrix::kBlur);
    MatrixFilter filter(plain, blurCopy.get());
    blurCopy.reset();
    ASSERT_TRUE(filter.isValid());
    EXPECT_EQ(pullImage(filter, 3), convolutionModel(image, 3, 2, stockKernels()[1]));
}

TEST_F(MatrixFilters, RowsArePulledOnceAndShortBuffersRefused)
{
    ConvolveMatrix blur(ConvolveMatrix::kBlur);
    auto* rows = new ImageRows(RgbGrayModel(), Size(12, 3), Bytes(36, 9));
    MatrixFilter filter(rows, &blur);
    EXPECT_EQ(filter.bytesPerRow(), 16);
    DataBuffer shortRow(12);
    EXPECT_VELL_THROW(filter.getNextRow(shortRow), ImageFilterException,
                      "ImageFilter::getNextRow: row buffer too small", ImageFilterException::kInvalidInput);
    DataBuffer row(16);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(filter.rowsRemaining(), 3 - y);
        filter.getNextRow(row);
    }
    EXPECT_EQ(rows->pulled(), 3);
    // Pulled past the end it reads and writes nothing.
    std::memset(row.dataPtr(), 7, 16);
    filter.getNextRow(row);
    EXPECT_EQ(rows->pulled(), 3);
    EXPECT_EQ(row.dataPtr()[0], 7);
    EXPECT_EQ(filter.rowsRemaining(), 0);
}

} // namespace
