// The status data store: its life, push and pop sequences, type mismatches and missing records.

#include "MrSidTestSupport.h"

#include "mrsid/lt_fileSpec.h"
#include "mrsid/lt_utilStatusData.h"

#include <gtest/gtest.h>

#include <memory>

namespace StatusData_test {

using namespace DororoDire;

namespace {

// Each test starts and ends without a store.
class StatusData : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (LTUtilStatusData::isActive())
            LTUtilStatusData::terminate();
    }
};

TEST_F(StatusData, InactiveStoreIgnoresPushes)
{
    EXPECT_FALSE(LTUtilStatusData::isActive());
    LTUtilStatusData::pushBegin(50613);
    LTUtilStatusData::pushFileSpec(LTFileSpec("/data/missing.sid"));
    LTUtilStatusData::pushEnd();
    LTUtilStatusData::clear();
    unsigned int code = 99;
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 3070u);
    EXPECT_EQ(code, 99u);
    int i = 0;
    EXPECT_EQ(LTUtilStatusData::popInt32(i), 3070u);
    EXPECT_EQ(LTUtilStatusData::popEnd(), 3070u);
    EXPECT_EQ(LTUtilStatusData::terminate(), 3070u);

    EXPECT_EQ(LTUtilStatusData::initialize(), 0u);
    EXPECT_TRUE(LTUtilStatusData::isActive());
    EXPECT_EQ(LTUtilStatusData::initialize(), 3070u);
    EXPECT_EQ(LTUtilStatusData::terminate(), 0u);
    EXPECT_EQ(LTUtilStatusData::terminate(), 3070u);
    EXPECT_FALSE(LTUtilStatusData::isActive());
}

TEST_F(StatusData, EveryArgumentTypeRoundTrips)
{
    ASSERT_EQ(LTUtilStatusData::initialize(), 0u);
    LTUtilStatusData::pushBegin(50613);
    LTUtilStatusData::pushUint32(4000000000u);
    LTUtilStatusData::pushInt32(-7);
    LTUtilStatusData::pushDouble(0.1);
    {
        char text[] = "temporary";
        LTUtilStatusData::pushString(text);
        text[0] = 'X'; // the store holds its own copy
    }
    LTUtilStatusData::pushString(nullptr);
    LTUtilStatusData::pushFileSpec(LTFileSpec("/data/missing.sid"));
    LTUtilStatusData::pushEnd();

    unsigned int code = 0, u = 0;
    int i = 0;
    double d = 0;
    char* s = nullptr;
    char* none = reinterpret_cast<char*>(&code);
    LTFileSpec f;
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 0u);
    EXPECT_EQ(code, 50613u);
    EXPECT_EQ(LTUtilStatusData::popUint32(u), 0u);
    EXPECT_EQ(LTUtilStatusData::popInt32(i), 0u);
    EXPECT_EQ(LTUtilStatusData::popDouble(d), 0u);
    EXPECT_EQ(LTUtilStatusData::popString(s), 0u);
    std::unique_ptr<char[]> owned(s);
    EXPECT_EQ(LTUtilStatusData::popString(none), 0u);
    EXPECT_EQ(LTUtilStatusData::popFileSpec(f), 0u);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(d, 0.1);
    EXPECT_STREQ(s, "temporary");
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(f.n_str(), "/data/missing.sid");
    // No record left, and none before the next popBegin.
    EXPECT_EQ(LTUtilStatusData::popUint32(u), 3070u);
    EXPECT_EQ(LTUtilStatusData::popEnd(), 0u);
    EXPECT_EQ(LTUtilStatusData::popUint32(u), 3070u);
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 3070u); // the list was taken
}

TEST_F(StatusData, Sequences)
{
    ASSERT_EQ(LTUtilStatusData::initialize(), 0u);
    unsigned int code = 0, u = 0;
    int i = 0;

    // A pop of the wrong type drops that record; the next pop reads the one after.
    LTUtilStatusData::pushBegin(7);
    LTUtilStatusData::pushUint32(5);
    LTUtilStatusData::pushInt32(6);
    LTUtilStatusData::pushEnd();
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 0u);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(LTUtilStatusData::popInt32(i), 3071u);
    EXPECT_EQ(LTUtilStatusData::popInt32(i), 0u);
    EXPECT_EQ(i, 6);
    EXPECT_EQ(LTUtilStatusData::popEnd(), 0u);

    // A second pushBegin before pushEnd discards the first list.
    LTUtilStatusData::pushBegin(1);
    LTUtilStatusData::pushUint32(11);
    LTUtilStatusData::pushBegin(2);
    LTUtilStatusData::pushUint32(22);
    LTUtilStatusData::pushEnd();
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 0u);
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(LTUtilStatusData::popUint32(u), 0u);
    EXPECT_EQ(u, 22u);
    EXPECT_EQ(LTUtilStatusData::popEnd(), 0u);

    // clear() drops the completed list.
    LTUtilStatusData::pushBegin(3);
    LTUtilStatusData::pushEnd();
    LTUtilStatusData::clear();
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 3070u);

    // A new error replaces the one not read; popEnd drops what was not popped, and a popBegin
    // over a list being read replaces it.
    LTUtilStatusData::pushBegin(4);
    LTUtilStatusData::pushEnd();
    LTUtilStatusData::pushBegin(5);
    LTUtilStatusData::pushDouble(1.0);
    LTUtilStatusData::pushEnd();
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 0u);
    EXPECT_EQ(code, 5u);
    LTUtilStatusData::pushBegin(6);
    LTUtilStatusData::pushInt32(60);
    LTUtilStatusData::pushEnd();
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 0u);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(LTUtilStatusData::popInt32(i), 0u);
    EXPECT_EQ(i, 60);
    EXPECT_EQ(LTUtilStatusData::popEnd(), 0u);

    // terminate drops every list, whatever its state.
    LTUtilStatusData::pushBegin(8);
    LTUtilStatusData::pushString("left");
    LTUtilStatusData::pushEnd();
    LTUtilStatusData::pushBegin(9);
    EXPECT_EQ(LTUtilStatusData::terminate(), 0u);
    EXPECT_EQ(LTUtilStatusData::initialize(), 0u);
    EXPECT_EQ(LTUtilStatusData::popBegin(code), 3070u);
}

} // namespace

} // namespace StatusData_test
