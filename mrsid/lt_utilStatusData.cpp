// A process-wide store where a failing operation leaves the arguments of its error for a client.
#include "mrsid/lt_utilStatusData.h"

#include "mrsid/lt_utilException.h"

#include <cstring>
#include <deque>
#include <memory>
#include <new>

namespace DororoDire {

namespace {

// One argument of an error; the type code says which class holds it.
class Record {
public:
    explicit Record(unsigned int type) : mType(type) {}
    // Virtual because the lists delete their records through Record pointers, and RecordString
    // must then free its text.
    virtual ~Record() = default;
    unsigned int type() const { return mType; }

private:
    unsigned int mType;
};

// Code binds a record class to the number that pop compares before its cast, so each record class
// needs a code of its own. RecordStatus and RecordUint32 both hold an unsigned int and are told
// apart only by 2 and 3.
template <unsigned int Code, typename T>
class ValueRecord : public Record {
public:
    enum : unsigned int { TypeCode = Code };
    explicit ValueRecord(T v) : Record(Code), value(v) {}
    T value;
};

typedef ValueRecord<2, unsigned int> RecordStatus;
typedef ValueRecord<3, unsigned int> RecordUint32;
typedef ValueRecord<4, int> RecordInt32;
typedef ValueRecord<5, double> RecordDouble;

// Null stays null, distinct from an empty text. The copy includes the terminator, so "abc" takes 4
// bytes, and must be freed with delete[].
char* copyOfStatus(char const* s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t const size = std::strlen(s) + 1;
    char* copy = new char[size];
    std::memcpy(copy, s, size);
    return copy;
}

class RecordString : public Record {
public:
    enum : unsigned int { TypeCode = 6 };
    explicit RecordString(char const* s) : Record(TypeCode), value(copyOfStatus(s)) {}
    ~RecordString() override { delete[] value; }
    RecordString(RecordString const&) = delete;
    RecordString& operator=(RecordString const&) = delete;
    char* value;
};

class RecordFileSpec : public Record {
public:
    enum : unsigned int { TypeCode = 7 };
    explicit RecordFileSpec(LTFileSpec const& f) : Record(TypeCode), value(f) {}
    LTFileSpec value;
};

typedef std::deque<std::unique_ptr<Record>> RecordList;

// An error moves through three stages: pushBegin and the pushes fill building, pushEnd publishes
// it as current, and popBegin moves it to popping, where the pops consume it from the front. A new
// error can thus be recorded while an older one is still being read.
struct StatusDataManager {
    std::unique_ptr<RecordList> current;
    std::unique_ptr<RecordList> building;
    std::unique_ptr<RecordList> popping;
};

// Null while the store is inactive: pushes then do nothing and pops report absent data.
std::unique_ptr<StatusDataManager> s_manager;

// Runs `f`, turning exhausted memory into the library's exception.
template <typename F>
void orStatusOutOfMemory(F&& f)
{
    try {
        f();
    } catch (std::bad_alloc const&) {
        throw LTUtilException(LT_STS_OutOfMemory);
    }
}

template <typename R, typename... Args>
void push(Args&&... args)
{
    // Arguments pushed without an open pushBegin are dropped silently, so failing code need not
    // check whether a store exists.
    if (s_manager == nullptr || s_manager->building == nullptr)
        return;
    orStatusOutOfMemory([&] { s_manager->building->push_back(std::make_unique<R>(std::forward<Args>(args)...)); });
}

// Removes the next record to be popped and hands it to `deliver` when it has R's type code.
template <typename R, typename Deliver>
LT_STATUS pop(std::unique_ptr<RecordList> const& list, Deliver&& deliver)
{
    if (s_manager == nullptr || list == nullptr || list->empty())
        return LT_STS_UTIL_StatusDataAbsent;
    // A record of another type is discarded, not kept for a retry. With an int in front of a
    // double, popDouble fails once and a second popDouble gets the double.
    if (list->front()->type() != R::TypeCode) {
        list->pop_front();
        return LT_STS_UTIL_StatusDataType;
    }
    // Delivered before it goes, so that a failed copy leaves the record in place.
    deliver(static_cast<R&>(*list->front()));
    list->pop_front();
    return LT_STS_Success;
}

// The popping list of a store; the static null stands in without a store.
std::unique_ptr<RecordList> const& poppingList()
{
    static std::unique_ptr<RecordList> const none;
    return s_manager != nullptr ? s_manager->popping : none;
}

template <typename R, typename T>
LT_STATUS popValue(T& value)
{
    return pop<R>(poppingList(), [&](R& r) { value = r.value; });
}

} // namespace

LT_STATUS LTUtilStatusData::initialize()
{
    if (s_manager != nullptr)
        return LT_STS_UTIL_StatusDataAbsent;
    // Here exhausted memory surfaces as an exception, not as a returned status.
    orStatusOutOfMemory([] { s_manager = std::make_unique<StatusDataManager>(); });
    return LT_STS_Success;
}

bool LTUtilStatusData::isActive() { return s_manager != nullptr; }

LT_STATUS LTUtilStatusData::terminate()
{
    if (s_manager == nullptr)
        return LT_STS_UTIL_StatusDataAbsent;
    s_manager.reset();
    return LT_STS_Success;
}

void LTUtilStatusData::clear()
{
    if (s_manager != nullptr)
        s_manager->current.reset();
}

void LTUtilStatusData::pushBegin(unsigned int code)
{
    if (s_manager == nullptr)
        return;
    orStatusOutOfMemory([&] {
        // The new list is complete before the old state is touched, so running out of memory
        // leaves current and building as they were. The code goes in first because popBegin
        // expects it at the front.
        auto list = std::make_unique<RecordList>();
        list->push_back(std::make_unique<RecordStatus>(code));
        s_manager->current.reset();
        s_manager->building = std::move(list);
    });
}

void LTUtilStatusData::pushUint32(unsigned int value) { push<RecordUint32>(value); }
void LTUtilStatusData::pushInt32(int value) { push<RecordInt32>(value); }
void LTUtilStatusData::pushDouble(double value) { push<RecordDouble>(value); }
void LTUtilStatusData::pushString(char const* value) { push<RecordString>(value); }
void LTUtilStatusData::pushFileSpec(LTFileSpec const& value) { push<RecordFileSpec>(value); }

void LTUtilStatusData::pushEnd()
{
    if (s_manager == nullptr)
        return;
    // The move leaves building null, so later pushes are ignored until the next pushBegin.
    s_manager->current = std::move(s_manager->building);
}

LT_STATUS LTUtilStatusData::popBegin(unsigned int& code)
{
    if (s_manager == nullptr || s_manager->current == nullptr)
        return LT_STS_UTIL_StatusDataAbsent;
    // Taking the list empties current, so an error can be read only once, and whatever was left of
    // an earlier one in popping is deleted.
    s_manager->popping = std::move(s_manager->current);
    return pop<RecordStatus>(s_manager->popping, [&](RecordStatus& r) { code = r.value; });
}

LT_STATUS LTUtilStatusData::popUint32(unsigned int& value) { return popValue<RecordUint32>(value); }
LT_STATUS LTUtilStatusData::popInt32(int& value) { return popValue<RecordInt32>(value); }
LT_STATUS LTUtilStatusData::popDouble(double& value) { return popValue<RecordDouble>(value); }
LT_STATUS LTUtilStatusData::popFileSpec(LTFileSpec& value) { return popValue<RecordFileSpec>(value); }

LT_STATUS LTUtilStatusData::popString(char*& value)
{
    return pop<RecordString>(poppingList(), [&](RecordString& r) {
        // The caller receives its own array, to be freed with delete[], because the record deletes
        // its text when popped. A null text is delivered as null with success.
        orStatusOutOfMemory([&] { value = copyOfStatus(r.value); });
    });
}

LT_STATUS LTUtilStatusData::popEnd()
{
    if (s_manager == nullptr)
        return LT_STS_UTIL_StatusDataAbsent;
    // Drops arguments that were not popped; a client may stop reading early.
    s_manager->popping.reset();
    return LT_STS_Success;
}

} // namespace DororoDire
