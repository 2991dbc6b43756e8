/*
 * Checks which conversion stage, if any, is inserted when a row source of one colour model is
 * connected to a consumer that wants another. expectedTable() maps pairs of model codes to the
 * class expected in front of the consumer, and the first test walks all 169 pairs against it. It
 * also follows ownership: an accepted source is released with the sink, a refused one stays with
 * the caller. The remaining tests cover models that differ only in bits used, palettes that differ
 * in colours, and a stage that a filter's constructor inserts by itself.
 */
#include "Vell/BitonalModel.h"
#include "Vell/RgbGrayModel.h"
#include "Vell/RgbModel.h"
#include "Vell/RgbModel10.h"
#include "Vell/RgbModel16.h"
#include "Vell/RgbModel32f.h"
#include "Vell/RgbModel5b.h"
#include "Vell/RgbPaletteModel.h"

#include "ColorModelsSupport.h"
#include "RowFakes.h"
#include "TestSupport.h"

#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>

using namespace Vell;
using VellTest::FakeRows;

namespace {

// What connecting an input of each model (row) to a filter that wants each model (column)
// must insert, asking the source model first. Absent pairs do not connect.
std::map<std::pair<int, int>, std::type_index> expectedTable()
{
    // A connection that needs no conversion leaves the source itself as the input, so the class
    // found in front is the fake row source rather than a filter.
    std::type_index const same = typeid(FakeRows);
    std::map<std::pair<int, int>, std::type_index> table;
    auto add = [&](int source, std::initializer_list<int> wanted, std::type_index stage) {
        for (int w : wanted)
            table.emplace(std::make_pair(source, w), stage);
    };
    // Equal models connect directly, including the plain model 0, which has no other cell in the
    // table.
    for (int t = 0; t <= 12; ++t)
        add(t, {t}, same);

    add(1, {3}, typeid(RgbToGray));
    add(1, {8}, typeid(Rgb8ToRgb16f));
    add(1, {9}, typeid(Rgb8ToRgb32f));

    add(2, {1, 3}, typeid(ConvertPaletteTo));

    add(3, {1, 2, 4}, typeid(ConvertGrayTo));
    add(3, {6}, typeid(ConvertToRgb10));
    add(3, {7}, typeid(ConvertToRgb16i));
    add(3, {8}, typeid(ConvertToRgb16f));
    add(3, {9}, typeid(ConvertToRgb32f));

    add(4, {1, 2, 3}, typeid(ConvertBitonalTo));
    // From here on the stage depends on the target: each of these formats has its own filter that
    // reads bitonal input, while 1, 2 and 3 share the source's ConvertBitonalTo.
    add(4, {5}, typeid(ConvertToRgb5b));
    add(4, {6}, typeid(ConvertToRgb10));
    add(4, {7}, typeid(ConvertToRgb16i));
    add(4, {8}, typeid(ConvertToRgb16f));
    add(4, {9}, typeid(ConvertToRgb32f));

    add(5, {3}, typeid(Rgb5bToGray));
    add(5, {1}, typeid(Rgb5bToRgb8));
    add(5, {8}, typeid(Rgb5bToRgb16f));
    add(5, {9}, typeid(Rgb5bToRgb32f));

    add(6, {3}, typeid(Rgb10ToGray));
    add(6, {1}, typeid(Rgb10ToRgb8));
    add(6, {8}, typeid(Rgb10ToRgb16f));
    add(6, {9}, typeid(Rgb10ToRgb32f));

    add(7, {3}, typeid(Rgb16iToGray));
    add(7, {1}, typeid(Rgb16iToRgb8));
    // Integer 16-bit colour has no cell for 8 or 9, so it does not connect to either float format.
    add(7, {10}, typeid(ConvertToGray16i));

    add(8, {3}, typeid(Rgb16fToGray));
    add(8, {1}, typeid(Rgb16fToRgb8));
    add(8, {9}, typeid(Rgb16fToRgb32f));
    add(8, {11}, typeid(ConvertToGray16f));

    add(9, {3}, typeid(Rgb32fToGray));
    add(9, {1}, typeid(Rgb32fToRgb8));
    add(9, {8}, typeid(Rgb32fToRgb16f));
    add(9, {12}, typeid(ConvertToGray32f));

    add(10, {7, 3}, typeid(ConvertGray16iTo));
    add(11, {8, 3}, typeid(ConvertGray16fTo));
    add(12, {9, 3}, typeid(ConvertGray32fTo));
    return table;
}

TEST(ColorConversionTable, EveryPairConnectsExactlyAsTheTableSays)
{
    auto const table = expectedTable();
    for (int source = 0; source <= 12; ++source) {
        for (int wanted = 0; wanted <= 12; ++wanted) {
            SCOPED_TRACE("source " + std::to_string(source) + ", wanted " + std::to_string(wanted));
            auto const sourceModel = VellTest::defaultModel(source);
            auto const wantedModel = VellTest::defaultModel(wanted);
            int destroyed = 0;
            {
                VellTest::Sink sink;
                RowProviderInterface* p = new FakeRows(*sourceModel, Size(0, 0), &destroyed);
                // connectInput may replace p with the inserted stage, so the original pointer is
                // kept for comparing.
                RowProviderInterface* const given = p;
                bool const connected = sink.connectInput(p, *wantedModel);
                auto const cell = table.find({source, wanted});
                if (cell == table.end()) {
                    EXPECT_FALSE(connected);
                    EXPECT_EQ(p, given);
                    EXPECT_EQ(sink.numInputs(), 0);
                    // The sink took nothing, so the source still belongs to the test and has to be
                    // freed here.
                    delete p;
                    continue;
                }
                // These two stop the test on failure, since the lines below dereference what the
                // connection is meant to have produced.
                ASSERT_TRUE(connected);
                ASSERT_EQ(sink.numInputs(), 1);
                EXPECT_EQ(sink.input(0), p);
                EXPECT_EQ(std::type_index(typeid(*p)), cell->second);
                if (p != given) {
                    // The stage reads the input directly and delivers the wanted model.
                    auto* stage = dynamic_cast<ImageFilter*>(p);
                    ASSERT_NE(stage, nullptr);
                    EXPECT_EQ(stage->input(0), given);
                    EXPECT_EQ(stage->dataModel()->dataModelType(), wanted);
                }
                // A count still at 0 here shows that connecting did not drop the source; it goes
                // when the sink leaves scope.
                EXPECT_EQ(destroyed, 0);
            }
            EXPECT_EQ(destroyed, 1); // the sink released the whole chain
        }
    }
}

TEST(ColorConversionTable, ModelsDifferingOnlyInBitsUsedConnectUnchanged)
{
    struct Case {
        std::unique_ptr<DataModel> source;
        std::unique_ptr<DataModel> wanted;
    };
    // Each source is built with other arguments than the default model it is paired with, for
    // example 24 bits used against 32 for RgbModel.
    Case cases[] = {
        {std::make_unique<RgbModel>(24), std::make_unique<RgbModel>()},
        {std::make_unique<RgbModel10>(30), std::make_unique<RgbModel10>()},
        {std::make_unique<RgbModel16i>(64), std::make_unique<RgbModel16i>()},
        {std::make_unique<RgbModel16f>(48), std::make_unique<RgbModel16f>()},
        {std::make_unique<RgbModel32f>(96), std::make_unique<RgbModel32f>()},
        // 5-bit models compare equal whatever their bit fields.
        {std::make_unique<RgbModel5b>(RgbModelAttributes::kRgb, DataModelAttributes::kRedFirst,
                                      DataModelAttributes::kBitFields565),
         std::make_unique<RgbModel5b>()},
    };
    for (Case const& c : cases) {
        VellTest::Sink sink;
        RowProviderInterface* p = new FakeRows(*c.source, Size(0, 0));
        RowProviderInterface* const given = p;
        EXPECT_TRUE(sink.connectInput(p, *c.wanted));
        EXPECT_EQ(p, given);
    }
}

TEST(ColorConversionTable, PalettesWithOtherEntriesDoNotConnect)
{
    // Both palettes have two entries, so only the colours can tell them apart. No stage maps one
    // palette to another, so the connection is refused and the test has to delete p itself.
    RgbColor const red[2] = {RgbColor(255, 0, 0), RgbColor(0, 0, 0)};
    RgbPaletteModel const source(2, red);
    RgbPaletteModel const wanted(2);
    VellTest::Sink sink;
    RowProviderInterface* p = new FakeRows(source, Size(0, 0));
    EXPECT_FALSE(sink.connectInput(p, wanted));
    delete p;
}

TEST(ColorConversionTable, ChainsAreBuiltStageByStage)
{
    // A gray filter over a bitonal input gets the bitonal model's own conversion in front.
    RowProviderInterface* source = new FakeRows(BitonalModel(), Size(0, 0));
    // The constructor makes the connection itself: the filter wants gray and the source is
    // bitonal, so input(0) is a ConvertBitonalTo that in turn reads the source.
    ConvertGrayTo filter(source, DataModelAttributes::kRgbModel);
    auto* inserted = dynamic_cast<ConvertBitonalTo*>(filter.input(0));
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->dataModel()->dataModelType(), DataModelAttributes::kRgbGrayModel);
    EXPECT_EQ(inserted->input(0), source);

    // A bitonal input wanted as 16-bit integer RGB gets the target's own filter.
    VellTest::Sink sink;
    RowProviderInterface* p = new FakeRows(BitonalModel(), Size(0, 0));
    ASSERT_TRUE(sink.connectInput(p, RgbModel16i()));
    EXPECT_NE(dynamic_cast<ConvertToRgb16i*>(p), nullptr);
}

} // namespace
