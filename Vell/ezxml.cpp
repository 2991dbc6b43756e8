/*
 * Turns XML text into a tree of element records, lets C callers search and edit that tree, and
 * writes it back as text. Parsing works inside the caller's buffer: names and texts are terminated
 * and decoded where they lie, and move to the heap when they no longer fit, so flag bits record
 * what a record must free. The document's top element is embedded in a larger root record that
 * also holds entities, attribute defaults, processing instructions and the error text. Children
 * hang in three linked chains that the parser and the editing calls must keep consistent.
 * Exceptions stay inside; the exported functions turn them into null results or an error text,
 * keeping the tree built so far.
 */
#include "Vell/ezxml.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vell {

// Shared empty list. Code compares against its address to tell a list that was never allocated
// from a heap list that happens to be empty, so it must not be freed, reallocated or written, and
// it has no flags string after its null.
char* EZXML_NIL[] = {nullptr};

namespace {

// Marks a record allocated as an ezxml_root; private, so ezxml_set_flag never sets it.
constexpr std::int16_t kRootRecord = 0x0100;

// Deeper documents stop with the tree built so far.
constexpr std::size_t kMaxDepth = 10000;

// Bytes that entity replacement may produce beyond the text's own length (and the work of checking
// entities for loops); a billion-laughs document stops here.
constexpr std::size_t kEntityAllowance = std::size_t(1) << 23;

// First size of the output buffer in bytes; the writer doubles it until the text fits.
constexpr std::size_t kWriterStart = 1024;

// These messages are copied into the err array of the root record, cut to its size if need be.
char const kDepthError[] = "element nesting too deep";
char const kEntityError[] = "entity expansion too large";
char const kMemoryError[] = "out of memory";

// Shared read-only texts; nothing ever writes through these pointers.
char kEmptyText[] = "";
char kTypeCdata[] = " ";
char kTypeTokens[] = "*";

// Entity names carry their ';' in the root's list. The parser strips it when it builds its lookup
// map, where "lt;" becomes "lt".
char kLtName[] = "lt;";
// The value is itself a character reference, not the bare character. Expanding "&lt;" therefore
// scans "&#60;" and emits '<' as finished output, which is not scanned again.
char kLtValue[] = "&#60;";
char kGtName[] = "gt;";
char kGtValue[] = "&#62;";
char kQuotName[] = "quot;";
char kQuotValue[] = "&#34;";
char kAposName[] = "apos;";
char kAposValue[] = "&#39;";
char kAmpName[] = "amp;";
char kAmpValue[] = "&#38;";

// Alternating names and values, which fill the first ten places of a root's entity list. They
// point at static arrays, so freeing must start after them.
char* const kPredefinedEntities[] = {kLtName,   kLtValue,   kGtName,  kGtValue,  kQuotName,
                                     kQuotValue, kAposName, kAposValue, kAmpName, kAmpValue};
constexpr std::size_t kPredefinedEntries = sizeof(kPredefinedEntities) / sizeof(kPredefinedEntities[0]);

// ---------------------------------------------------------------------------------------------
// Memory: plain malloc, since callers release written texts with free and the lists are C arrays.

void* allocate(std::size_t bytes)
{
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    void* p = std::malloc(bytes != 0 ? bytes : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* reallocate(void* old, std::size_t bytes)
{
    // On failure realloc leaves the old block alive, and the exception leaves it with whoever held
    // it. Callers must keep their old pointer until this returns.
    void* p = std::realloc(old, bytes != 0 ? bytes : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

template <class T>
T* allocateArray(std::size_t count)
{
    // Without this test the multiplication could wrap round and yield a block far smaller than the
    // count suggests.
    if (count > static_cast<std::size_t>(-1) / sizeof(T))
        throw std::bad_alloc();
    return static_cast<T*>(allocate(count * sizeof(T)));
}

template <class T>
T* reallocateArray(T* old, std::size_t count)
{
    if (count > static_cast<std::size_t>(-1) / sizeof(T))
        throw std::bad_alloc();
    return static_cast<T*>(reallocate(old, count * sizeof(T)));
}

// Takes exactly `n` bytes, so `s` needs no terminator of its own; the copy gets one and is
// released with free.
char* copyText(char const* s, std::size_t n)
{
    char* copy = allocateArray<char>(n + 1);
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Holds a malloc block until it is handed to a record or C list, so an exception on the way frees
// it.
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// ---------------------------------------------------------------------------------------------
// Small helpers.

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A null name counts as an empty one, so elements created without a name can still be compared and
// linked.
bool sameName(char const* a, char const* b)
{
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

bool isRootRecord(ezxml const* e) { return e != nullptr && (e->flags & kRootRecord) != 0; }

// The document root above `e` when there is one (a cut subtree has none).
ezxml_root* documentRoot(ezxml* e)
{
    // The climb costs one step per level. The cast below relies on the element lying at the very
    // start of its ezxml_root, and on the flag that newRoot sets.
    while (e->parent != nullptr)
        e = e->parent;
    return isRootRecord(e) ? reinterpret_cast<ezxml_root*>(e) : nullptr;
}

// Number of entries before the terminating null of a list.
template <class T>
std::size_t listLength(T* const* list)
{
    std::size_t n = 0;
    while (list[n] != nullptr)
        ++n;
    return n;
}

// Writes `cp` as UTF-8 (up to six bytes for values to 0x7FFFFFFF); returns the byte count.
std::size_t encodeUtf8(std::uint32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    // The byte count follows from the size of the value. For 0x20AC it is 3: the loop writes AC,
    // then 82, and the remaining 2 joins lead byte E0, giving E2 82 AC.
    std::size_t n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4 : cp < 0x4000000 ? 5 : 6;
    // Indexed by the byte count; places 0 and 1 are fillers because single bytes returned earlier.
    static unsigned char const lead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Runs from the last byte to the second, taking six bits each time, so what is left in `cp` at
    // the end belongs in the lead byte.
    for (std::size_t i = n - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    out[0] = static_cast<char>(lead[n] | cp);
    return n;
}

// The value of a character reference "&#...;" starting at `s` (at the '&'), and its end.
// False when it is not a well-formed reference to a character from 1 to 0x7FFFFFFF.
bool parseCharRef(char const* s, char const* end, std::uint32_t& value, char const*& after)
{
    // Callers have already seen "&#", so reading starts behind it. Only a lowercase 'x' selects
    // hexadecimal.
    char const* q = s + 2;
    bool hex = false;
    if (q < end && *q == 'x') {
        hex = true;
        ++q;
    }
    // Wider than the result so that one more digit cannot wrap. A saturated 0x80000000 times 16
    // plus 15 still fits, and is saturated again, so digit strings of any length stay too large.
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; q < end; ++q, ++digits) {
        char c = *q;
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x7FFFFFFF)
            v = 0x80000000;  // saturate: too large for any character
    }
    if (digits == 0 || q == end || *q != ';' || v == 0 || v > 0x7FFFFFFF)
        return false;
    value = static_cast<std::uint32_t>(v);
    after = q + 1;
    return true;
}

// Decides by exclusion: whatever is not a delimiter, blank or null belongs to the name, bytes of
// multi-byte characters included.
bool isRefNameChar(char c)
{
    switch (c) {
    case ';': case '&': case '%': case '<': case '>': case '"': case '\'': case '\0':
    case ' ': case '\t': case '\n': case '\r':
        return false;
    default:
        return true;
    }
}

// The name of an entity reference at `s` (at the '&' or '%'): true with the name and the end of
// the reference when a name is followed by ';'.
bool parseEntityRef(char const* s, char const* end, std::string_view& name, char const*& after)
{
    char const* q = s + 1;
    while (q < end && isRefNameChar(*q))
        ++q;
    // Rejects an empty name as in "&;", and a name that runs into the end or another delimiter
    // before its ';'.
    if (q == s + 1 || q == end || *q != ';')
        return false;
    name = std::string_view(s + 1, static_cast<std::size_t>(q - s - 1));
    after = q + 1;
    return true;
}

// Calls `f` with the name of every general entity reference in `value`.
template <class F>
void forEachReference(char const* value, F&& f)
{
    // The names passed to `f` are views into `value` and live only as long as it does.
    char const* end = value + std::strlen(value);
    for (char const* s = value; (s = static_cast<char const*>(std::memchr(s, '&', static_cast<std::size_t>(end - s)))) != nullptr;) {
        std::string_view name;
        char const* after;
        if ((s + 1 < end && s[1] == '#') || !parseEntityRef(s, end, name, after)) {
            // After a numeric or malformed reference the search moves by one byte only, so in
            // "&a&b;" the reference to b is still found.
            ++s;
            continue;
        }
        f(name);
        s = after;
    }
}

// Collapses runs of spaces to one and removes leading and trailing ones; returns the new length.
std::size_t collapseSpaces(char* s, std::size_t n)
{
    // `out` never overtakes `i`, so the work can be done in place. " a  b " becomes "a b" with
    // length 3: the leading blank finds `out` at 0, and the trailing one stays pending and is
    // never written.
    std::size_t out = 0;
    bool pendingSpace = false;
    for (std::size_t i = 0; i < n; ++i) {
        // Looks for plain spaces alone, since decoding has already turned literal tabs and line
        // ends into them. A tab written as a character reference survives.
        if (s[i] == ' ') {
            pendingSpace = out > 0;
            continue;
        }
        if (pendingSpace)
            s[out++] = ' ';
        pendingSpace = false;
        s[out++] = s[i];
    }
    s[out] = '\0';
    return out;
}

bool startsWith(char const* p, char const* end, char const* literal)
{
    // The remaining length is tested first, so the comparison does not read beyond `end`.
    std::size_t n = std::strlen(literal);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, literal, n) == 0;
}

char* findText(char* p, char* end, char const* literal)
{
    std::size_t n = std::strlen(literal);
    // Jumps from one occurrence of the first character to the next and compares the whole literal
    // there. A match must lie entirely before `end`.
    while (static_cast<std::size_t>(end - p) >= n) {
        char* c = static_cast<char*>(std::memchr(p, literal[0], static_cast<std::size_t>(end - p)));
        if (c == nullptr || static_cast<std::size_t>(end - c) < n)
            return nullptr;
        if (std::memcmp(c, literal, n) == 0)
            return c;
        p = c + 1;
    }
    return nullptr;
}

char* skipSpace(char* p, char* end)
{
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

// Stops at '>' as well as at blanks, because the last word of a declaration may touch its closing
// bracket.
char* skipToken(char* p, char* end)
{
    while (p < end && !isSpace(*p) && *p != '>')
        ++p;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Records.

ezxml* newElement(char* name)
{
    // The name is stored as a pointer, not copied, and no ownership flag is set. The new record
    // belongs to no parent until it is linked.
    ezxml* e = static_cast<ezxml*>(allocate(sizeof(ezxml)));
    e->name = name;
    e->attr = EZXML_NIL;
    e->txt = kEmptyText;
    e->off = 0;
    e->next = e->sibling = e->ordered = e->child = e->parent = nullptr;
    e->flags = 0;
    return e;
}

ezxml_root* newRoot(char* name)
{
    // Zeroing the whole record gives null links and buffers and an empty, terminated error text;
    // the fields that need other starting values are set after it.
    ezxml_root* root = static_cast<ezxml_root*>(allocate(sizeof(ezxml_root)));
    std::memset(root, 0, sizeof(ezxml_root));
    root->xml.name = name;
    root->xml.attr = EZXML_NIL;
    root->xml.txt = kEmptyText;
    root->xml.flags = kRootRecord;
    // The single null in the shared list is read here as an empty list of lists, so loops over
    // attr and pi need no null test of the list itself.
    root->attr = reinterpret_cast<char***>(EZXML_NIL);
    root->pi = reinterpret_cast<char***>(EZXML_NIL);
    try {
        // The record has no owner yet, so it has to be released by hand if the entity list cannot
        // be allocated.
        root->ent = allocateArray<char*>(kPredefinedEntries + 1);
    } catch (...) {
        std::free(root);
        throw;
    }
    std::memcpy(root->ent, kPredefinedEntities, sizeof(kPredefinedEntities));
    root->ent[kPredefinedEntries] = nullptr;
    root->cur = &root->xml;
    return root;
}

// Frees a list laid out as name, value, name, value, null, flags string. One flag byte per pair
// says which of its two texts the list owns; the others belong to a parse buffer or to the caller.
void freeAttributes(char** attr)
{
    if (attr == nullptr || attr == EZXML_NIL)
        return;
    std::size_t n = listLength(attr);
    // The flags string sits right behind the null: with two attributes n is 4 and the string is at
    // index 5.
    unsigned char const* owned = reinterpret_cast<unsigned char const*>(attr[n + 1]);
    for (std::size_t i = 0; i < n; i += 2) {
        unsigned char f = owned != nullptr ? owned[i / 2] : 0;
        if (f & EZXML_NAMEM)
            std::free(attr[i]);
        if (f & EZXML_TXTM)
            std::free(attr[i + 1]);
    }
    std::free(attr[n + 1]);
    std::free(attr);
}

void freeRootExtras(ezxml_root* root)
{
    if (root->ent != nullptr) {
        // Starts behind the static predefined entries. Every entry added later is a heap block,
        // name and value alike.
        for (std::size_t i = kPredefinedEntries; root->ent[i] != nullptr; ++i)
            std::free(root->ent[i]);
        std::free(root->ent);
    }
    if (root->attr != reinterpret_cast<char***>(EZXML_NIL)) {
        for (std::size_t i = 0; root->attr[i] != nullptr; ++i) {
            char** list = root->attr[i];
            std::free(list[0]);
            // After the element's name come triples of attribute name, default value and type. The
            // value may be null, which free ignores, and the type points at a static text.
            for (std::size_t j = 1; list[j] != nullptr; j += 3) {
                std::free(list[j]);
                std::free(list[j + 1]);
            }
            std::free(list);
        }
        std::free(root->attr);
    }
    if (root->pi != reinterpret_cast<char***>(EZXML_NIL)) {
        for (std::size_t i = 0; root->pi[i] != nullptr; ++i) {
            char** list = root->pi[i];
            std::size_t n = listLength(list);
            // Targets and instructions point into the parse buffer, so just the position string
            // behind the null and the list itself are released.
            std::free(list[n + 1]);
            std::free(list);
        }
        std::free(root->pi);
    }
    // The UTF-8 copy of a UTF-16 document. Records lower in the tree may still point into it,
    // which is harmless while freeTree looks at their flags and links but not at their texts.
    std::free(root->u);
}

void freeRecord(ezxml* e)
{
    if (e->flags & EZXML_NAMEM)
        std::free(e->name);
    if (e->flags & EZXML_TXTM)
        std::free(e->txt);
    freeAttributes(e->attr);
    // The root's extra lists are reached through the record, so they go before the record itself.
    if (isRootRecord(e))
        freeRootExtras(reinterpret_cast<ezxml_root*>(e));
    std::free(e);
}

// Releases `top` and everything below it without recursion: each element's children are spliced
// into the work list in its place.
void freeTree(ezxml* top)
{
    // Cuts off the elements that follow `top` under its parent; otherwise they would join the work
    // list and be freed too.
    top->ordered = nullptr;
    ezxml* pending = top;
    while (pending != nullptr) {
        ezxml* e = pending;
        if (e->child != nullptr) {
            ezxml* last = e->child;
            while (last->ordered != nullptr)
                last = last->ordered;
            // If A has children B and C and is followed by D, the list becomes B, C, D. Each child
            // list is walked once, so the whole release is linear in the number of elements.
            last->ordered = e->ordered;
            pending = e->child;
        } else {
            pending = e->ordered;
        }
        freeRecord(e);
    }
}

// ---------------------------------------------------------------------------------------------
// Linking. Under a parent, `child` starts the document-order chain (`ordered`) and the chain of
// the first element of each name (`sibling`), which is kept in document order; `next` chains the
// elements of one name in document order.

// Puts `e`, already in the document-order chain of its parent, into the sibling chain that starts
// at `head` (which lacks `e`); returns the new head.
ezxml* linkFirstOfName(ezxml* parent, ezxml* head, ezxml* e)
{
    ezxml* before = nullptr;
    ezxml* s = head;
    // Walks both chains in step: whenever the document-order walk reaches `s`, that element lies
    // before `e`, and `s` moves on. At `e`, `before` and `s` are its neighbours among the first
    // elements of each name.
    for (ezxml* o = parent->child; o != nullptr && o != e; o = o->ordered) {
        if (o == s) {
            before = s;
            s = s->sibling;
        }
    }
    e->sibling = s;
    if (before == nullptr)
        return e;
    before->sibling = e;
    return head;
}

// Removes `e` from the sibling chain starting at `head`; returns the new head.
ezxml* unlinkSibling(ezxml* head, ezxml* e)
{
    // Leaves the `sibling` pointer of `e` as it was; the callers overwrite it afterwards.
    if (head == e)
        return e->sibling;
    for (ezxml* s = head; s != nullptr; s = s->sibling) {
        if (s->sibling == e) {
            s->sibling = e->sibling;
            break;
        }
    }
    return head;
}

ezxml* firstOfName(ezxml* head, char const* name)
{
    // Visits one element per distinct name, however often each name is repeated.
    ezxml* s = head;
    while (s != nullptr && !sameName(s->name, name))
        s = s->sibling;
    return s;
}

// Takes `e` with its subtree out of all three chains of its parent and leaves it standing alone.
// An element without a parent just has its links cleared.
void unlink(ezxml* e)
{
    ezxml* parent = e->parent;
    if (parent != nullptr) {
        // Kept before any change, because the first child starts the sibling chain as well and is
        // still needed once `child` has moved on.
        ezxml* head = parent->child;
        if (head == e) {
            parent->child = e->ordered;
        } else {
            for (ezxml* o = head; o != nullptr; o = o->ordered) {
                if (o->ordered == e) {
                    o->ordered = e->ordered;
                    break;
                }
            }
        }
        // Found by name through the sibling chain, so an element's name must still match the one
        // it was linked under.
        ezxml* first = firstOfName(head, e->name);
        if (first == e) {
            ezxml* sibHead = unlinkSibling(head, e);
            // The next element of the same name takes over as first, at its own place. Removing
            // the first a from a, b, a leaves b in the sibling chain, and the second a is put
            // after it. The returned head can be ignored: the first child in document order is
            // also the first of its name, so `child` already points there.
            if (e->next != nullptr)
                linkFirstOfName(parent, sibHead, e->next);
        } else {
            for (ezxml* s = first; s != nullptr; s = s->next) {
                if (s->next == e) {
                    s->next = e->next;
                    break;
                }
            }
        }
    }
    e->ordered = e->sibling = e->next = nullptr;
    e->parent = nullptr;
}

// Inserts `e` by its text offset; among equal offsets it goes last. This relies on the children
// already being sorted by offset, which the parser ensures by numbering them with a text length
// that does not shrink.
void link(ezxml* e, ezxml* parent, std::size_t off)
{
    e->next = e->sibling = e->ordered = nullptr;
    e->off = off;
    e->parent = parent;

    // Both lookups must come before the insertion. Once a new first child is in place, the old
    // sibling chain can no longer be reached through `child`.
    ezxml* head = parent->child;
    ezxml* first = firstOfName(head, e->name);

    if (head == nullptr || head->off > off) {
        e->ordered = head;
        parent->child = e;
    } else {
        ezxml* o = head;
        while (o->ordered != nullptr && o->ordered->off <= off)
            o = o->ordered;
        e->ordered = o->ordered;
        o->ordered = e;
    }

    // An earlier element of this name stays first, so the sibling chain is untouched and `e` only
    // joins the `next` chain.
    if (first != nullptr && first->off <= off) {
        ezxml* s = first;
        while (s->next != nullptr && s->next->off <= off)
            s = s->next;
        e->next = s->next;
        s->next = e;
        return;
    }
    // `e` is now the first of its name.
    ezxml* sibHead = head;
    // The former first of this name leaves the sibling chain and hangs behind `e` instead. Its
    // `sibling` pointer is cleared only after unlinkSibling has read it.
    if (first != nullptr)
        sibHead = unlinkSibling(sibHead, first);
    e->next = first;
    if (first != nullptr)
        first->sibling = nullptr;
    linkFirstOfName(parent, sibHead, e);
}

// ---------------------------------------------------------------------------------------------
// The parser.

struct Stop {
    // Thrown to abandon a parse at a limit. The text ends up in the root record, while the
    // elements built so far remain.
    char const* error;
};

// Reads one document in a single forward pass over a writable buffer. The methods return the
// position behind what they read, or null to end the parse there. `mOpen` is the stack of elements
// still open; the maps speed up lookups in the plain C lists of the root record, which must be
// kept in step with them.
class Parser {
public:
    // The budget grows with the input, so a long document may expand more than a short one, by its
    // own length.
    Parser(ezxml_root* root, char* begin, char* end)
        : mRoot(root), mBegin(begin), mEnd(end), mBudget(static_cast<std::size_t>(end - begin) + kEntityAllowance)
    {
        for (std::size_t i = 0; i < kPredefinedEntries; i += 2) {
            std::string_view name(mRoot->ent[i]);
            mEntities.emplace(name.substr(0, name.size() - 1), mRoot->ent[i + 1]);
        }
        // Counts pointers, not pairs, and leaves out the final null, for which the capacity has
        // one more place.
        mEntityCount = kPredefinedEntries;
        mEntityCapacity = kPredefinedEntries + 1;
    }

    void run();

private:
    // In text and attributes general references are replaced, and attributes also get blanks
    // turned into spaces. Entity values keep general references for later and replace parameter
    // references instead.
    enum class Mode { kText, kAttribute, kEntityValue };

    // `text` is terminated. When `owned` is true the receiver must free it or store it with an
    // ownership flag; otherwise it lies in the parse buffer.
    struct Decoded {
        char* text;
        std::size_t length;
        bool owned;
    };

    // Bookkeeping for one open element. It remembers the ends of the three child chains, so
    // appending a child needs no walk. The map keys are views of element names, which stay in the
    // parse buffer.
    struct Open {
        ezxml* element;
        std::size_t textLength = 0;
        std::size_t textCapacity = 0;  // 0 while the text is not a growable copy
        ezxml* lastChild = nullptr;
        ezxml* lastFirstOfName = nullptr;
        std::unordered_map<std::string_view, ezxml*> lastOfName;
        explicit Open(ezxml* e) : element(e) {}
    };

    // Where a target's list sits in the root's `pi` array and how many instructions it holds, so
    // adding one needs no search.
    struct PiTarget {
        std::size_t index;
        std::size_t count;
        std::size_t capacity;  // pointers in the list
    };

    // Like PiTarget, but for the default lists in the root's `attr` array.
    struct AttlistEntry {
        std::size_t index;
        std::size_t used;      // pointers in use, the name included
        std::size_t capacity;  // pointers in the list
    };

    char* startTag(char* p);
    char* endTag(char* p);
    char* processingInstruction(char* p, char* end);
    char* doctype(char* p);
    void internalSubset(char* p, char* end);
    bool entityDeclaration(char*& p, char* end);
    bool attlistDeclaration(char*& p, char* end);
    void characterData(char* p, char* end);
    void appendText(Open& open, char* s, std::size_t n, bool owned);
    void appendChild(Open& parent, ezxml* e);
    void storeInstruction(char* target, char* instruction, char position);
    void addEntity(std::string_view name, char* value);
    void addDefault(std::string_view element, std::string_view name, char* value, bool tokens);
    bool refersTo(char const* value, std::string_view self);
    Decoded decode(char* b, char* e, Mode mode, bool collapse);
    // Adds to one counter shared by expanded bytes, followed references and loop checks, so that
    // many small expansions are limited as well as one large one.
    void spend(std::size_t units)
    {
        mSpent += units;
        if (mSpent > mBudget)
            throw Stop{kEntityError};
    }

    ezxml_root* mRoot;
    char* mBegin;
    char* mEnd;
    std::vector<Open> mOpen;
    // Set once the top element has ended. A further start tag then ends the parse, while comments
    // and processing instructions are still read.
    bool mRootClosed = false;

    // Keys have no ';' and are views of the names stored in the root's entity list. Growing that
    // list moves the pointers, not the texts, so keys and values stay valid.
    std::unordered_map<std::string_view, char const*> mEntities;
    std::unordered_map<std::string, std::string> mParameterEntities;
    std::unordered_set<std::string> mForwardReferences;  // named in entity values before declared
    std::size_t mEntityCount;
    std::size_t mEntityCapacity;

    std::unordered_map<std::string_view, PiTarget> mPiTargets;
    std::size_t mPiCapacity = 0;

    std::unordered_map<std::string_view, AttlistEntry> mAttlists;
    // An attribute that was declared as CDATA is also entered, with false, so a mere entry means
    // that the attribute has been declared.
    std::unordered_map<std::string, bool> mTokenAttributes;  // "element\0attribute" -> not CDATA
    std::size_t mAttlistCapacity = 0;

    std::size_t mBudget;
    std::size_t mSpent = 0;

    // The unread rest of one replacement text. These form a stack during decoding, the innermost
    // entity on top, which replaces recursion.
    struct Source {
        char const* p;
        char const* end;
    };
    std::vector<Source> mSources;
};

// Handles one piece of markup per round, then the text up to the next '<'. Markup it does not
// recognise, or that is incomplete, ends the parse quietly with the tree as it stands.
void Parser::run()
{
    // Anything before the first '<' is ignored.
    char* p = static_cast<char*>(std::memchr(mBegin, '<', static_cast<std::size_t>(mEnd - mBegin)));
    if (p == nullptr)
        return;
    for (;;) {
        // `p` is at a '<' (which the character data before it may have overwritten).
        char* after;
        char c = p + 1 < mEnd ? p[1] : '\0';
        if (c == '/') {
            after = endTag(p);
        } else if (c == '?') {
            after = processingInstruction(p, mEnd);
        } else if (c == '!') {
            if (startsWith(p + 1, mEnd, "!--")) {
                // The search starts behind the opening "<!--", so its dashes cannot count as part
                // of the end mark.
                char* close = findText(p + 4, mEnd, "-->");
                if (close == nullptr)
                    return;
                after = close + 3;
            } else if (startsWith(p + 1, mEnd, "![CDATA[")) {
                char* content = p + 9;
                char* close = findText(content, mEnd, "]]>");
                if (close == nullptr)
                    return;
                *close = '\0';
                // CDATA content goes in undecoded, so '&' keeps its plain meaning. Outside the top
                // element it is dropped.
                if (!mOpen.empty())
                    appendText(mOpen.back(), content, static_cast<std::size_t>(close - content), false);
                after = close + 3;
            } else if (startsWith(p + 1, mEnd, "!DOCTYPE")) {
                after = doctype(p);
            } else {
                return;
            }
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
                   static_cast<unsigned char>(c) >= 0x80) {
            after = startTag(p);
        } else {
            return;
        }
        if (after == nullptr)
            return;
        // Tracks the innermost open element after each piece of markup, or the top record when
        // none is open.
        mRoot->cur = mOpen.empty() ? &mRoot->xml : mOpen.back().element;

        // The next '<' has to be found before the text is handled, because decoding may put the
        // text's terminator on that very byte.
        char* lt = static_cast<char*>(std::memchr(after, '<', static_cast<std::size_t>(mEnd - after)));
        characterData(after, lt != nullptr ? lt : mEnd);
        if (lt == nullptr)
            return;
        p = lt;
    }
}

// Works in two phases. The first only reads, so an incomplete tag adds no element; the second
// terminates names, decodes values and links the element. Returns null for a tag it cannot follow.
char* Parser::startTag(char* p)
{
    if (mRootClosed)
        return nullptr;
    char* nameEnd = p + 1;
    while (nameEnd < mEnd && !isSpace(*nameEnd) && *nameEnd != '/' && *nameEnd != '>')
        ++nameEnd;

    struct RawAttribute {
        char* name;
        char* nameEnd;
        char* value;  // null: no value given
        char* valueEnd;
    };
    std::vector<RawAttribute> raw;
    bool empty = false;
    char* q = nameEnd;
    for (;;) {
        q = skipSpace(q, mEnd);
        if (q == mEnd)
            return nullptr;
        if (*q == '>') {
            ++q;
            break;
        }
        if (*q == '/') {
            if (q + 1 < mEnd && q[1] == '>') {
                empty = true;
                q += 2;
                break;
            }
            return nullptr;
        }
        RawAttribute a{q, q, nullptr, nullptr};
        while (q < mEnd && !isSpace(*q) && *q != '=' && *q != '/' && *q != '>')
            ++q;
        // Covers a missing name, as in a stray '=', and a tag cut off by the end of the input.
        if (q == a.name || q == mEnd)
            return nullptr;
        a.nameEnd = q;
        q = skipSpace(q, mEnd);
        // Without '=' the attribute stays valueless, and the loop goes on with whatever follows
        // the blanks.
        if (q < mEnd && *q == '=') {
            q = skipSpace(q + 1, mEnd);
            if (q == mEnd || (*q != '"' && *q != '\''))
                return nullptr;
            char quote = *q;
            a.value = q + 1;
            // Looks for the matching quote alone, so '>' and '/' inside a value do not end the
            // tag.
            a.valueEnd = static_cast<char*>(std::memchr(a.value, quote, static_cast<std::size_t>(mEnd - a.value)));
            if (a.valueEnd == nullptr)
                return nullptr;
            q = a.valueEnd + 1;
        }
        raw.push_back(a);
    }

    // Tested before anything is written or linked. With the limit of 10000 open elements, the next
    // start tag stops the parse, even if it is an empty element.
    if (mOpen.size() >= kMaxDepth)
        throw Stop{kDepthError};

    // The whole tag is read: terminate the names and decode the values in place.
    *nameEnd = '\0';
    char* name = p + 1;
    std::size_t const count = raw.size();
    std::vector<char*> strings(2 * count);
    std::vector<bool> ownedValue(count, false);
    // Frees the decoded heap values if a later decode or allocation throws, until the finished
    // attribute list takes them over.
    struct Guard {
        std::vector<char*>& strings;
        std::vector<bool>& owned;
        bool armed = true;
        ~Guard()
        {
            if (armed)
                for (std::size_t i = 0; i < owned.size(); ++i)
                    if (owned[i])
                        std::free(strings[2 * i + 1]);
        }
    } guard{strings, ownedValue};

    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        RawAttribute const& a = raw[i];
        *a.nameEnd = '\0';
        strings[2 * i] = a.name;
        if (a.value == nullptr) {
            // An attribute without a value reads as empty text. It is shared, so its flag byte
            // must not mark it as owned.
            strings[2 * i + 1] = kEmptyText;
            continue;
        }
        bool collapse = false;
        // Building the key costs time for each attribute, so it is skipped while no attribute
        // declaration has been seen.
        if (!mTokenAttributes.empty()) {
            key.assign(name);
            // The null separates the two names, so that element "ab" with "c" differs from element
            // "a" with "bc". Input ends at its first null, so a name cannot contain one.
            key.push_back('\0');
            key.append(a.name, static_cast<std::size_t>(a.nameEnd - a.name));
            auto it = mTokenAttributes.find(key);
            collapse = it != mTokenAttributes.end() && it->second;
        }
        Decoded d = decode(a.value, a.valueEnd, Mode::kAttribute, collapse);
        strings[2 * i + 1] = d.text;
        ownedValue[i] = d.owned;
    }

    char** list = EZXML_NIL;
    if (count > 0) {
        // Two pointers per attribute plus the null and the flags string: two attributes take six.
        list = allocateArray<char*>(2 * count + 2);
        char* flags;
        try {
            flags = allocateArray<char>(count + 1);
        } catch (...) {
            std::free(list);
            throw;
        }
        for (std::size_t i = 0; i < 2 * count; ++i)
            list[i] = strings[i];
        list[2 * count] = nullptr;
        list[2 * count + 1] = flags;
        // A space is the base value because it is not zero, so the flags form a C string with one
        // character per attribute.
        for (std::size_t i = 0; i < count; ++i)
            flags[i] = static_cast<char>(ownedValue[i] ? (' ' | EZXML_TXTM) : ' ');
        flags[count] = '\0';
    }
    // From here the list owns the values; freeing them in the guard as well would release them
    // twice.
    guard.armed = false;

    ezxml* e;
    if (mOpen.empty()) {
        // The first element takes over the root record made before parsing, so the pointer
        // returned to the caller is the top element itself.
        e = &mRoot->xml;
        e->name = name;
        e->attr = list;
    } else {
        try {
            e = newElement(name);
        } catch (...) {
            freeAttributes(list);
            throw;
        }
        e->attr = list;
        // Linked before it is pushed, so if the stack cannot grow the element already belongs to
        // the tree and is freed with it.
        appendChild(mOpen.back(), e);
    }
    // An empty element is never put on the stack. If it is the top element, the document's content
    // ends with it.
    if (empty) {
        if (mOpen.empty())
            mRootClosed = true;
    } else {
        mOpen.emplace_back(e);
    }
    return q;
}

// Links `e` as the last child in all chains that concern it, without searching.
void Parser::appendChild(Open& parent, ezxml* e)
{
    e->parent = parent.element;
    // The offset counts decoded bytes of the parent's text so far. In <a>xy<b/>z</a> the text of a
    // becomes "xyz" and b gets offset 2.
    e->off = parent.textLength;
    if (parent.lastChild == nullptr)
        parent.element->child = e;
    else
        parent.lastChild->ordered = e;
    parent.lastChild = e;

    auto it = parent.lastOfName.find(std::string_view(e->name));
    if (it != parent.lastOfName.end()) {
        it->second->next = e;
        it->second = e;
        return;
    }
    // The first element of a new name also joins the sibling chain; appending at its end keeps
    // that chain in document order.
    if (parent.lastFirstOfName != nullptr)
        parent.lastFirstOfName->sibling = e;
    parent.lastFirstOfName = e;
    parent.lastOfName.emplace(std::string_view(e->name), e);
}

// Closes the innermost element, whose name must match exactly. Any mismatch returns null and so
// ends the parse, leaving the outer elements in the tree as they are.
char* Parser::endTag(char* p)
{
    char* name = p + 2;
    char* q = name;
    while (q < mEnd && !isSpace(*q) && *q != '>')
        ++q;
    std::size_t n = static_cast<std::size_t>(q - name);
    q = skipSpace(q, mEnd);
    if (q == mEnd || *q != '>' || mOpen.empty())
        return nullptr;
    char const* open = mOpen.back().element->name;
    // The name in the tag has no terminator, hence the two tests. "</ab>" against an open "abc"
    // passes the first but finds 'c' at index 2, and "</>" fails because an open name is not
    // empty.
    if (std::strncmp(open, name, n) != 0 || open[n] != '\0')
        return nullptr;
    mOpen.pop_back();
    if (mOpen.empty())
        mRootClosed = true;
    return q + 1;
}

void Parser::characterData(char* p, char* end)
{
    // Text outside the top element is skipped without being decoded.
    if (mOpen.empty() || p == end)
        return;
    Decoded d = decode(p, end, Mode::kText, false);
    appendText(mOpen.back(), d.text, d.length, d.owned);
}

// Adds a piece to an element's text. Child tags, comments and CDATA sections split the text into
// several pieces, but the record keeps a single string.
void Parser::appendText(Open& open, char* s, std::size_t n, bool owned)
{
    // Takes over a heap piece at once, so it is freed on every way out unless the record adopts
    // it.
    Owned<char> piece(owned ? s : nullptr);
    if (n == 0)
        return;
    ezxml* e = open.element;
    if (open.textLength == 0) {
        // The first piece is used where it lies.
        if (e->flags & EZXML_TXTM)
            std::free(e->txt);
        e->txt = s;
        e->flags = static_cast<std::int16_t>(owned ? (e->flags | EZXML_TXTM) : (e->flags & ~EZXML_TXTM));
        open.textLength = n;
        // Zero marks a text inside the parse buffer, which has markup behind it and so cannot grow
        // there.
        open.textCapacity = owned ? n + 1 : 0;
        piece.release();
        return;
    }
    std::size_t need = open.textLength + n + 1;
    // A second piece forces the move to the heap. Joining "ab" and "cd" needs 5 bytes and gets 64,
    // so a few more short pieces cost no allocation.
    if (open.textCapacity == 0) {
        std::size_t capacity = need < 64 ? 64 : 2 * need;
        char* copy = allocateArray<char>(capacity);
        std::memcpy(copy, e->txt, open.textLength);
        e->txt = copy;
        e->flags = static_cast<std::int16_t>(e->flags | EZXML_TXTM);
        open.textCapacity = capacity;
    } else if (need > open.textCapacity) {
        // At least doubling keeps the total copying proportional to the final length, even with
        // very many pieces.
        std::size_t capacity = need > 2 * open.textCapacity ? need : 2 * open.textCapacity;
        e->txt = reallocateArray<char>(e->txt, capacity);
        open.textCapacity = capacity;
    }
    std::memcpy(e->txt + open.textLength, s, n);
    open.textLength += n;
    e->txt[open.textLength] = '\0';
}

// Also called for the internal subset, where `end` is the end of that subset. Target and
// instruction are terminated in place and stay in the buffer undecoded.
char* Parser::processingInstruction(char* p, char* end)
{
    char* target = p + 2;
    char* close = findText(target, end, "?>");
    if (close == nullptr)
        return nullptr;
    char* targetEnd = target;
    while (targetEnd < close && !isSpace(*targetEnd))
        ++targetEnd;
    char* instruction = skipSpace(targetEnd, close);
    std::string_view targetName(target, static_cast<std::size_t>(targetEnd - target));
    // The XML declaration is not stored as an instruction; it is only searched for its standalone
    // setting.
    if (targetName == "xml") {
        char* s = findText(instruction, close, "standalone");
        if (s != nullptr) {
            s = skipSpace(s + 10, close);
            if (s < close && *s == '=') {
                s = skipSpace(s + 1, close);
                // Requires the same quote on both sides of yes. With `s` at the opening quote, the
                // word fills places 1 to 3 and place 4 must repeat the quote.
                if (s < close && (*s == '"' || *s == '\'') && startsWith(s + 1, close, "yes") && s + 4 < close &&
                    s[4] == *s)
                    mRoot->standalone = 1;
            }
        }
        return close + 2;
    }
    *targetEnd = '\0';
    *close = '\0';
    // The top element's name is set by its start tag, so an instruction inside that element also
    // counts as coming after it.
    storeInstruction(target, instruction, mRoot->xml.name != nullptr ? '>' : '<');
    return close + 2;
}

// Groups instructions by target: one list per target, each with a string of position marks beside
// it.
void Parser::storeInstruction(char* target, char* instruction, char position)
{
    auto it = mPiTargets.find(std::string_view(target));
    if (it == mPiTargets.end()) {
        std::size_t count = mPiTargets.size();
        // Room is needed for the new list and for the final null.
        if (count + 2 > mPiCapacity) {
            std::size_t capacity = count + 2 < 8 ? 8 : 2 * (count + 2);
            char*** lists = mPiCapacity == 0 ? allocateArray<char**>(capacity)
                                             : reallocateArray<char**>(mRoot->pi, capacity);
            // Terminated before it is stored in the root, so the array can be walked even if a
            // later allocation here fails.
            if (mPiCapacity == 0)
                lists[0] = nullptr;
            mRoot->pi = lists;
            mPiCapacity = capacity;
        }
        char** list = allocateArray<char*>(4);
        try {
            list[2] = allocateArray<char>(4);
        } catch (...) {
            std::free(list);
            throw;
        }
        list[0] = target;
        list[1] = nullptr;
        list[2][0] = '\0';
        mRoot->pi[count] = list;
        mRoot->pi[count + 1] = nullptr;
        try {
            it = mPiTargets.emplace(std::string_view(target), PiTarget{count, 0, 4}).first;
        } catch (...) {
            // The list is about to be freed, so it must not remain reachable from the root.
            mRoot->pi[count] = nullptr;
            std::free(list[2]);
            std::free(list);
            throw;
        }
    }
    PiTarget& t = it->second;
    char** list = mRoot->pi[t.index];
    char* positions = list[t.count + 2];
    // The list holds the target, the instructions, a null and the position string; the position
    // string holds one byte per instruction and its terminator.
    std::size_t needPointers = t.count + 4;
    // Counts the target, the old instructions, the new one, the null and the position string. The
    // first instruction fits the initial 4 places; the second needs 5 and raises the capacity to
    // 10.
    if (needPointers > t.capacity) {
        std::size_t capacity = 2 * needPointers;
        // The grown string is put back into the list before the list itself is reallocated. If
        // that second step throws, the root still points at a live block.
        positions = reallocateArray<char>(positions, capacity);
        list[t.count + 2] = positions;
        list = reallocateArray<char*>(list, capacity);
        mRoot->pi[t.index] = list;
        t.capacity = capacity;
    }
    // The string's pointer is held in a local because the new null goes into the very slot it used
    // to occupy.
    list[t.count + 3] = positions;
    list[t.count + 2] = nullptr;
    list[t.count + 1] = instruction;
    positions[t.count] = position;
    positions[t.count + 1] = '\0';
    ++t.count;
}

// Passes over the whole declaration twice: first to find its end, then to read the subset. A
// subset that stops early thus does not change where the document goes on.
char* Parser::doctype(char* p)
{
    // Find the extent first, so that parsing goes on after the declaration whatever its subset holds.
    char* q = p + 9;
    char* subset = nullptr;
    char* subsetEnd = nullptr;
    for (;;) {
        if (q >= mEnd)
            return nullptr;
        char c = *q;
        // Quoted identifiers may contain '>' or '[', so they are skipped as a whole.
        if (c == '"' || c == '\'') {
            q = static_cast<char*>(std::memchr(q + 1, c, static_cast<std::size_t>(mEnd - q - 1)));
            if (q == nullptr)
                return nullptr;
            ++q;
        } else if (c == '>') {
            return q + 1;
        } else if (c == '[') {
            subset = ++q;
            break;
        } else {
            ++q;
        }
    }
    // Quotes matter only inside a declaration; an apostrophe between declarations must not start a
    // literal. In <!ENTITY a "]>"> neither of the quoted characters ends anything.
    bool inDeclaration = false;
    for (;;) {
        if (q >= mEnd)
            return nullptr;
        char c = *q;
        if (inDeclaration) {
            if (c == '"' || c == '\'') {
                q = static_cast<char*>(std::memchr(q + 1, c, static_cast<std::size_t>(mEnd - q - 1)));
                if (q == nullptr)
                    return nullptr;
            } else if (c == '>') {
                inDeclaration = false;
            }
            ++q;
        } else if (startsWith(q, mEnd, "<!--")) {
            q = findText(q + 4, mEnd, "-->");
            if (q == nullptr)
                return nullptr;
            q += 3;
        } else if (startsWith(q, mEnd, "<?")) {
            q = findText(q + 2, mEnd, "?>");
            if (q == nullptr)
                return nullptr;
            q += 2;
        } else if (startsWith(q, mEnd, "<!")) {
            inDeclaration = true;
            q += 2;
        } else if (c == ']') {
            subsetEnd = q;
            break;
        } else {
            ++q;
        }
    }
    // Whatever stands between ']' and the next '>' is ignored.
    char* close = static_cast<char*>(std::memchr(subsetEnd, '>', static_cast<std::size_t>(mEnd - subsetEnd)));
    if (close == nullptr)
        return nullptr;
    // Called only when the declaration is known to be complete, since reading the subset writes
    // into the buffer.
    internalSubset(subset, subsetEnd);
    return close + 1;
}

// Reads entity and attribute declarations, stores processing instructions and skips the rest. A
// declaration that cannot be followed ends the subset, but what was declared before it stays in
// force.
void Parser::internalSubset(char* p, char* end)
{
    while (p < end) {
        p = skipSpace(p, end);
        if (p == end)
            return;
        if (startsWith(p, end, "<!ENTITY")) {
            p += 8;
            if (!entityDeclaration(p, end))
                return;
        } else if (startsWith(p, end, "<!ATTLIST")) {
            p += 9;
            if (!attlistDeclaration(p, end))
                return;
        } else if (startsWith(p, end, "<!--")) {
            char* close = findText(p + 4, end, "-->");
            if (close == nullptr)
                return;
            p = close + 3;
        } else if (startsWith(p, end, "<?")) {
            char* after = processingInstruction(p, end);
            if (after == nullptr)
                return;
            p = after;
        } else if (startsWith(p, end, "<!")) {
            // Another declaration: skipped, quoted literals included.
            p += 2;
            while (p < end && *p != '>') {
                if (*p == '"' || *p == '\'') {
                    char* close = static_cast<char*>(std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1)));
                    if (close == nullptr)
                        return;
                    p = close;
                }
                ++p;
            }
            if (p < end)
                ++p;
        } else {
            // Steps over other characters one at a time, so a parameter entity reference between
            // declarations is passed over without being expanded.
            ++p;
        }
    }
}

// After "<!ENTITY": reads one declaration up to its '>'. False ends the internal subset.
bool Parser::entityDeclaration(char*& p, char* end)
{
    char* q = skipSpace(p, end);
    bool parameter = false;
    if (q < end && *q == '%') {
        parameter = true;
        q = skipSpace(q + 1, end);
    }
    char* name = q;
    q = skipToken(q, end);
    std::string_view entity(name, static_cast<std::size_t>(q - name));
    q = skipSpace(q, end);
    // There has to be a name, and something after it.
    if (entity.empty() || q == end)
        return false;
    if (*q != '"' && *q != '\'') {
        // An external entity: not defined here.
        while (q < end && *q != '>') {
            if (*q == '"' || *q == '\'') {
                char* close = static_cast<char*>(std::memchr(q + 1, *q, static_cast<std::size_t>(end - q - 1)));
                if (close == nullptr)
                    return false;
                q = close;
            }
            ++q;
        }
        p = q < end ? q + 1 : q;
        return true;
    }
    char* value = q + 1;
    char* valueEnd = static_cast<char*>(std::memchr(value, *q, static_cast<std::size_t>(end - value)));
    if (valueEnd == nullptr)
        return false;
    // The position behind the declaration is settled before decoding, which may write a terminator
    // over the closing quote.
    q = static_cast<char*>(std::memchr(valueEnd + 1, '>', static_cast<std::size_t>(end - valueEnd - 1)));
    p = q != nullptr ? q + 1 : end;

    if (parameter) {
        // A parameter entity naming itself in its own value would be a loop.
        std::string_view raw(value, static_cast<std::size_t>(valueEnd - value));
        for (std::size_t at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', at + 1)) {
            std::string_view ref;
            char const* after;
            if (parseEntityRef(raw.data() + at, raw.data() + raw.size(), ref, after) && ref == entity)
                return false;
        }
        Decoded d = decode(value, valueEnd, Mode::kEntityValue, false);
        Owned<char> owned(d.owned ? d.text : nullptr);
        // Nor through others: their expansion leaves its reference in place.
        std::string_view decoded(d.text, d.length);
        // With a declared as "%b;" and then b as "%a;", decoding b gives "%b;" because b is not
        // yet known, and this loop catches it.
        for (std::size_t at = decoded.find('%'); at != std::string_view::npos; at = decoded.find('%', at + 1)) {
            std::string_view ref;
            char const* after;
            if (parseEntityRef(decoded.data() + at, decoded.data() + decoded.size(), ref, after) && ref == entity)
                return false;
        }
        // emplace does nothing if the name is present, so the first declaration binds here too.
        mParameterEntities.emplace(std::string(entity), std::string(d.text, d.length));
        return true;
    }
    Decoded d = decode(value, valueEnd, Mode::kEntityValue, false);
    Owned<char> owned(d.owned ? d.text : nullptr);
    // Refusing loops at declaration time is what lets decode expand entities without looking for
    // them.
    if (refersTo(d.text, entity))
        return false;
    if (mEntities.find(entity) != mEntities.end())
        return true;  // the first declaration binds
    // Remembers names used before their declaration, so that refersTo can skip its full search for
    // all others.
    forEachReference(d.text, [&](std::string_view name) {
        if (name != entity && mEntities.find(name) == mEntities.end())
            mForwardReferences.emplace(name);
    });
    // The stored value must be a heap block in either case, since the root frees it; a text that
    // stayed in the buffer is copied.
    char* stored = owned ? owned.release() : copyText(d.text, d.length);
    addEntity(entity, stored);
    return true;
}

// Whether `value`, through the entities it refers to, refers to `self`.
bool Parser::refersTo(char const* value, std::string_view self)
{
    bool direct = false;
    forEachReference(value, [&](std::string_view name) { direct = direct || name == self; });
    if (direct)
        return true;
    // Only an entity that refers to `self` before its declaration can close a loop.
    if (mForwardReferences.find(std::string(self)) == mForwardReferences.end())
        return false;
    // Depth-first walk with an explicit stack. If a is "&b;" and b is now declared as "&a;", the
    // walk goes from b's value to a's and finds b there.
    std::vector<char const*> todo{value};
    std::unordered_set<std::string_view> seen;
    bool found = false;
    while (!todo.empty() && !found) {
        char const* v = todo.back();
        todo.pop_back();
        // The extra one makes empty values cost something too.
        spend(std::strlen(v) + 1);
        forEachReference(v, [&](std::string_view name) {
            if (name == self) {
                found = true;
                return;
            }
            auto it = mEntities.find(name);
            // Undeclared names lead nowhere yet, and each declared one is followed once, however
            // many references name it.
            if (it != mEntities.end() && seen.insert(name).second)
                todo.push_back(it->second);
        });
    }
    return found;
}

// Takes ownership of `value`, and stores the name with a trailing ';' like the predefined ones.
void Parser::addEntity(std::string_view name, char* value)
{
    Owned<char> ownedValue(value);
    Owned<char> stored(allocateArray<char>(name.size() + 2));
    std::memcpy(stored.get(), name.data(), name.size());
    stored.get()[name.size()] = ';';
    stored.get()[name.size() + 1] = '\0';
    // Room for the name, the value and the null after them.
    if (mEntityCount + 3 > mEntityCapacity) {
        std::size_t capacity = 2 * (mEntityCount + 3);
        mRoot->ent = reallocateArray<char*>(mRoot->ent, capacity);
        mEntityCapacity = capacity;
    }
    // The last step that can throw, done before the list changes. On failure both texts are freed
    // and the list is as before; from here on they belong to the root.
    mEntities.emplace(std::string_view(stored.get(), name.size()), value);
    mRoot->ent[mEntityCount + 2] = nullptr;
    mRoot->ent[mEntityCount + 1] = ownedValue.release();
    mRoot->ent[mEntityCount] = stored.release();
    mEntityCount += 2;
}

// After "<!ATTLIST": reads one declaration up to its '>'. False ends the internal subset.
bool Parser::attlistDeclaration(char*& p, char* end)
{
    char* q = skipSpace(p, end);
    char* element = q;
    q = skipToken(q, end);
    std::string_view elementName(element, static_cast<std::size_t>(q - element));
    if (elementName.empty())
        return false;
    for (;;) {
        q = skipSpace(q, end);
        if (q == end)
            return false;
        if (*q == '>') {
            p = q + 1;
            return true;
        }
        char* name = q;
        q = skipToken(q, end);
        std::string_view attribute(name, static_cast<std::size_t>(q - name));
        // Defaults are written out as attributes, so their names must read back as such.
        if (attribute.find_first_of("=/") != std::string_view::npos)
            return false;
        q = skipSpace(q, end);
        if (q == end || *q == '>')
            return false;

        // The type: a keyword, an enumeration, or NOTATION with an enumeration.
        char* type = q;
        // The listed values are skipped, not recorded; the type counts as a token type either way.
        if (*q == '(') {
            q = static_cast<char*>(std::memchr(q, ')', static_cast<std::size_t>(end - q)));
            if (q == nullptr)
                return false;
            ++q;
        } else {
            q = skipToken(q, end);
            if (std::string_view(type, static_cast<std::size_t>(q - type)) == "NOTATION") {
                q = skipSpace(q, end);
                if (q == end || *q != '(')
                    return false;
                q = static_cast<char*>(std::memchr(q, ')', static_cast<std::size_t>(end - q)));
                if (q == nullptr)
                    return false;
                ++q;
            }
        }
        // All types but CDATA have their blanks collapsed, both in the default and in values read
        // from tags later.
        bool tokens = std::string_view(type, static_cast<std::size_t>(q - type)) != "CDATA";
        q = skipSpace(q, end);
        if (q == end)
            return false;

        // The default.
        bool hasValue = true;
        if (*q == '#') {
            char* keyword = q;
            q = skipToken(q, end);
            std::string_view k(keyword, static_cast<std::size_t>(q - keyword));
            // Recorded without a value, because the type still matters for decoding. A #FIXED
            // value is kept like an ordinary default.
            if (k == "#REQUIRED" || k == "#IMPLIED") {
                hasValue = false;
            } else if (k == "#FIXED") {
                q = skipSpace(q, end);
            } else {
                return false;
            }
        }
        char* stored = nullptr;
        if (hasValue) {
            if (q == end || (*q != '"' && *q != '\''))
                return false;
            char* value = q + 1;
            char* valueEnd = static_cast<char*>(std::memchr(value, *q, static_cast<std::size_t>(end - value)));
            if (valueEnd == nullptr)
                return false;
            q = valueEnd + 1;
            // Decoded now, so references resolve against the entities declared up to this point.
            // `q` has already passed the closing quote, which the terminator may overwrite.
            Decoded d = decode(value, valueEnd, Mode::kAttribute, tokens);
            stored = d.owned ? d.text : copyText(d.text, d.length);
        }
        addDefault(elementName, attribute, stored, tokens);
    }
}

// Takes ownership of `value`, which is null for an attribute declared without a default.
void Parser::addDefault(std::string_view element, std::string_view name, char* value, bool tokens)
{
    Owned<char> ownedValue(value);
    std::string key(element);
    key.push_back('\0');
    key.append(name);
    if (mTokenAttributes.find(key) != mTokenAttributes.end())
        return;  // the first declaration binds
    Owned<char> ownedName(copyText(name.data(), name.size()));

    auto it = mAttlists.find(element);
    if (it == mAttlists.end()) {
        std::size_t count = mAttlists.size();
        if (count + 2 > mAttlistCapacity) {
            std::size_t capacity = count + 2 < 8 ? 8 : 2 * (count + 2);
            char*** lists = mAttlistCapacity == 0 ? allocateArray<char**>(capacity)
                                                  : reallocateArray<char**>(mRoot->attr, capacity);
            if (mAttlistCapacity == 0)
                lists[0] = nullptr;
            mRoot->attr = lists;
            mAttlistCapacity = capacity;
        }
        // The root frees this name, so it is a copy, and the map key views that copy rather than
        // the parse buffer.
        Owned<char> elementName(copyText(element.data(), element.size()));
        Owned<char*> list(allocateArray<char*>(8));
        list.get()[0] = elementName.get();
        list.get()[1] = nullptr;
        // The map entry comes first because it may throw while both blocks still have owners; what
        // follows cannot fail.
        it = mAttlists.emplace(std::string_view(elementName.get(), element.size()), AttlistEntry{count, 1, 8}).first;
        elementName.release();
        mRoot->attr[count] = list.release();
        mRoot->attr[count + 1] = nullptr;
    }
    AttlistEntry& entry = it->second;
    char** list = mRoot->attr[entry.index];
    // One declaration adds three pointers and needs a null behind them. The initial 8 places hold
    // the name and two declarations; the third needs 11 and raises the capacity to 22.
    if (entry.used + 4 > entry.capacity) {
        std::size_t capacity = 2 * (entry.used + 4);
        list = reallocateArray<char*>(list, capacity);
        mRoot->attr[entry.index] = list;
        entry.capacity = capacity;
    }
    // Entered before the list is touched, so if this throws the list still ends at its old null.
    mTokenAttributes.emplace(std::move(key), tokens);

    list[entry.used + 3] = nullptr;
    list[entry.used + 2] = tokens ? kTypeTokens : kTypeCdata;
    list[entry.used + 1] = ownedValue.release();
    list[entry.used] = ownedName.release();
    entry.used += 3;
}

// Decodes [b, e) in place: line ends, character references, entity references (and, in entity
// values, parameter entity references), and whitespace in attribute values. The result stays in
// place unless entity replacement makes it longer than the source, when it moves to a heap copy.
// The byte at `e` may be overwritten by the terminator.
Parser::Decoded Parser::decode(char* b, char* e, Mode mode, bool collapse)
{
    // `out` is the end of the result written so far and must not pass `in`, or unread input would
    // be overwritten.
    char* out = b;
    char const* in = b;  // next unread byte of [b, e)
    Owned<char> heap;
    std::size_t heapLength = 0;
    std::size_t heapCapacity = 0;
    mSources.clear();

    // Appends bytes to the result, in place while they fit and on the heap for good once they do
    // not.
    auto emit = [&](char const* bytes, std::size_t n) {
        // Only bytes that come from a replacement text are charged; the document's own bytes are
        // free.
        if (!mSources.empty())
            spend(n);
        if (!heap) {
            // Fits while it covers nothing but bytes already read. "&#60;" reads 5 and writes 1,
            // leaving 4 spare; an entity "&x;" of ten bytes may not fit into its 3. Source and
            // target can overlap, hence memmove.
            if (n <= static_cast<std::size_t>(in - out)) {
                std::memmove(out, bytes, n);
                out += n;
                return;
            }
            heapLength = static_cast<std::size_t>(out - b);
            heapCapacity = 2 * (heapLength + n) + 64;
            heap.reset(allocateArray<char>(heapCapacity));
            std::memcpy(heap.get(), b, heapLength);
        }
        if (heapLength + n + 1 > heapCapacity) {
            std::size_t capacity = 2 * (heapLength + n + 1);
            // The old pointer is dead once this succeeds, so it is released, not freed. If it
            // throws, `heap` still owns the old block.
            char* grown = reallocateArray<char>(heap.get(), capacity);
            heap.release();
            heap.reset(grown);
            heapCapacity = capacity;
        }
        std::memcpy(heap.get() + heapLength, bytes, n);
        heapLength += n;
    };

    // Where scanning of the source itself resumes. `in` is moved ahead of it before each emit, so
    // that the bytes just consumed can be reused.
    char const* base = b;
    for (;;) {
        char const* s;
        char const* end;
        if (mSources.empty()) {
            s = base;
            end = e;
        } else {
            s = mSources.back().p;
            end = mSources.back().end;
        }
        // An exhausted replacement gives way to the text that referred to it; the end of the
        // source itself ends the loop.
        if (s == end) {
            if (mSources.empty())
                break;
            mSources.pop_back();
            continue;
        }
        // A run of bytes needing no change.
        char const* run = s;
        while (run < end) {
            char c = *run;
            if (c == '&' || c == '\r' || (c == '%' && mode == Mode::kEntityValue) ||
                (mode == Mode::kAttribute && isSpace(c)))
                break;
            ++run;
        }
        char const* next = run;
        if (run > s) {
            if (mSources.empty())
                in = run;
            emit(s, static_cast<std::size_t>(run - s));
        } else {
            char c = *s;
            char buffer[8];
            std::size_t n = 0;
            char const* pushed = nullptr;
            char const* pushedEnd = nullptr;
            // A CR LF pair yields one line end and a lone CR does too; in attributes each becomes
            // a single space.
            if (c == '\r') {
                next = s + 1;
                if (next < end && *next == '\n')
                    ++next;
                buffer[n++] = mode == Mode::kAttribute ? ' ' : '\n';
            } else if (isSpace(c)) {  // attribute values only
                next = s + 1;
                buffer[n++] = ' ';
            } else if (c == '&' && s + 1 < end && s[1] == '#') {
                std::uint32_t value;
                // The character goes out as finished text and is not scanned again, so "&#38;lt;"
                // gives "&lt;". In an entity value that result is stored, and is expanded when the
                // entity is used.
                if (parseCharRef(s, end, value, next)) {
                    n = encodeUtf8(value, buffer);
                } else {
                    next = s + 1;
                    buffer[n++] = c;
                }
            } else {
                // '&' outside entity values, '%' inside them.
                std::string_view name;
                bool referenced = false;
                // In entity values '&' fails this test and is copied, so a general reference there
                // is resolved only on use and may name an entity declared later.
                if ((c == '&') == (mode != Mode::kEntityValue) && parseEntityRef(s, end, name, next)) {
                    if (c == '&') {
                        auto it = mEntities.find(name);
                        if (it != mEntities.end()) {
                            pushed = it->second;
                            pushedEnd = pushed + std::strlen(pushed);
                            referenced = true;
                        }
                    } else {
                        auto it = mParameterEntities.find(std::string(name));
                        if (it != mParameterEntities.end()) {
                            pushed = it->second.data();
                            pushedEnd = pushed + it->second.size();
                            referenced = true;
                        }
                    }
                }
                // An unknown or malformed reference stays in the text as written: this copies its
                // first character, and the following rounds copy the rest.
                if (!referenced) {
                    next = s + 1;
                    buffer[n++] = c;
                }
            }
            if (mSources.empty())
                in = next;
            if (n > 0)
                emit(buffer, n);
            // Saves where the current text resumes before the push, since `back()` names the new
            // source afterwards.
            if (pushed != nullptr) {
                if (mSources.empty())
                    base = next;
                else
                    mSources.back().p = next;
                // Charged per reference, so long chains of entities with empty values use up the
                // budget too.
                spend(1);
                // References nest no deeper than elements.
                if (mSources.size() >= kMaxDepth)
                    throw Stop{kEntityError};
                mSources.push_back(Source{pushed, pushedEnd});
                continue;
            }
        }
        if (mSources.empty())
            base = next;
        else
            mSources.back().p = next;
    }

    if (heap) {
        if (heapLength + 1 > heapCapacity) {
            char* grown = reallocateArray<char>(heap.get(), heapLength + 1);
            heap.release();
            heap.reset(grown);
        }
        heap.get()[heapLength] = '\0';
        std::size_t length = collapse ? collapseSpaces(heap.get(), heapLength) : heapLength;
        return Decoded{heap.release(), length, true};
    }
    *out = '\0';
    std::size_t length = static_cast<std::size_t>(out - b);
    if (collapse)
        length = collapseSpaces(b, length);
    return Decoded{b, length, false};
}

// ---------------------------------------------------------------------------------------------
// UTF-16 to UTF-8.

// Converts the UTF-16 text after the two-byte mark into a new UTF-8 copy (unpaired surrogates
// become U+FFFD; a zero code unit or an odd last byte ends the text). Returns its length.
std::size_t convertUtf16(unsigned char const* s, std::size_t len, bool bigEndian, char*& out)
{
    // The mark takes two bytes, and integer division drops an odd last one: 7 bytes hold 2 units.
    std::size_t units = len >= 2 ? (len - 2) / 2 : 0;
    unsigned char const* p = s + 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        unsigned char const* u = p + 2 * i;
        return bigEndian ? (std::uint32_t(u[0]) << 8 | u[1]) : (std::uint32_t(u[1]) << 8 | u[0]);
    };
    if (units > (static_cast<std::size_t>(-1) - 1) / 3)
        throw std::bad_alloc();
    // Three bytes per unit suffice: a single unit needs at most three, and a surrogate pair needs
    // four for its two units. The block belongs to the root at once, through the reference
    // parameter.
    out = allocateArray<char>(units * 3 + 1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t cp = unit(i);
        if (cp == 0)
            break;
        if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t low = i + 1 < units ? unit(i + 1) : 0;
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half contributes ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 in
                // hexadecimal.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        n += encodeUtf8(cp, out + n);
    }
    out[n] = '\0';
    return n;
}

// ---------------------------------------------------------------------------------------------
// The writer.

class Writer {
public:
    Writer() : mText(allocateArray<char>(kWriterStart)), mLength(0), mCapacity(kWriterStart) { mText.get()[0] = '\0'; }

    void put(char const* s, std::size_t n)
    {
        // Grows until the piece fits, however long it is.
        if (mLength + n + 1 > mCapacity) {
            // The total needed includes the terminator that is written after each piece.
            std::size_t capacity = mCapacity;
            while (mLength + n + 1 > capacity) {
                if (capacity > static_cast<std::size_t>(-1) / 2)
                    throw std::bad_alloc();
                capacity *= 2;
            }
            char* grown = reallocateArray<char>(mText.get(), capacity);
            mText.release();
            mText.reset(grown);
            mCapacity = capacity;
        }
        std::memcpy(mText.get() + mLength, s, n);
        mLength += n;
        mText.get()[mLength] = '\0';
    }
    void put(char const* s) { put(s, std::strlen(s)); }

    // Copies runs of ordinary characters in one go and puts a replacement between them: a<b goes
    // out as "a", "&lt;" and "b".
    void escaped(char const* s, std::size_t n, bool attribute)
    {
        char const* end = s + n;
        while (s < end) {
            char const* run = s;
            char const* replacement = nullptr;
            for (; run < end; ++run) {
                switch (*run) {
                case '&': replacement = "&amp;"; break;
                case '<': replacement = "&lt;"; break;
                case '>': replacement = "&gt;"; break;
                // A bare CR would be read back as a line feed, and a line feed or tab in an
                // attribute as a space, so they are written as references.
                case '\r': replacement = "&#xD;"; break;
                case '"': replacement = attribute ? "&quot;" : nullptr; break;
                case '\n': replacement = attribute ? "&#xA;" : nullptr; break;
                case '\t': replacement = attribute ? "&#x9;" : nullptr; break;
                default: break;
                }
                if (replacement != nullptr)
                    break;
            }
            put(s, static_cast<std::size_t>(run - s));
            if (run == end)
                break;
            put(replacement);
            s = run + 1;
        }
    }

    // Hands the text to the caller, who frees it. If shrinking fails, the larger block is still
    // valid and is returned instead.
    char* release()
    {
        char* text = mText.release();
        char* shrunk = static_cast<char*>(std::realloc(text, mLength + 1));
        return shrunk != nullptr ? shrunk : text;
    }

private:
    Owned<char> mText;
    std::size_t mLength;
    std::size_t mCapacity;
};

// Writes the instructions with one position mark, target by target, so instructions of different
// targets may change their order relative to the document.
void writeInstructions(Writer& w, ezxml_root* root, char position)
{
    for (std::size_t i = 0; root->pi[i] != nullptr; ++i) {
        char** list = root->pi[i];
        std::size_t n = listLength(list);
        char const* positions = list[n + 1];
        // Place 0 is the target, so instruction `j` has its mark at `j` - 1.
        for (std::size_t j = 1; j < n; ++j) {
            if (positions[j - 1] != position)
                continue;
            if (position == '>')
                w.put("\n");
            w.put("<?");
            w.put(list[0]);
            if (list[j][0] != '\0') {
                w.put(" ");
                w.put(list[j]);
            }
            w.put("?>");
            if (position == '<')
                w.put("\n");
        }
    }
}

bool hasAttribute(ezxml const* e, char const* name)
{
    for (std::size_t i = 0; e->attr[i] != nullptr; i += 2)
        if (std::strcmp(e->attr[i], name) == 0)
            return true;
    return false;
}

// Writes elements with an explicit stack, so deep trees do not use up the call stack. It also
// writes out declared defaults, because the output contains no document type declaration to supply
// them.
class TreeWriter {
public:
    TreeWriter(Writer& w, ezxml_root* root) : mWriter(w)
    {
        if (root != nullptr && root->attr != reinterpret_cast<char***>(EZXML_NIL))
            for (std::size_t i = 0; root->attr[i] != nullptr; ++i)
                mDefaults.emplace(std::string_view(root->attr[i][0]), root->attr[i]);  // first binds
    }

    void write(ezxml* top)
    {
        // `pos` counts the bytes of the element's text already written, and `nextChild` is the
        // child to write next.
        struct Frame {
            ezxml* element;
            std::size_t length;
            std::size_t pos;
            ezxml* nextChild;
        };
        std::vector<Frame> frames;
        open(top);
        frames.push_back(Frame{top, std::strlen(top->txt), 0, top->child});
        while (!frames.empty()) {
            Frame& f = frames.back();
            if (f.nextChild != nullptr) {
                ezxml* c = f.nextChild;
                // Advanced now, because pushing a frame below may move the vector and leave `f`
                // dangling.
                f.nextChild = c->ordered;
                if (c->name == nullptr)
                    continue;
                // The parent's text up to the child's offset (offsets past the text end there).
                std::size_t to = c->off < f.length ? c->off : f.length;
                // With the text "xyz" and a child at offset 2, this writes "xy", then the child,
                // and "z" follows after the last child. Children at the same offset find nothing
                // left to write between them.
                if (to > f.pos) {
                    mWriter.escaped(f.element->txt + f.pos, to - f.pos, false);
                    f.pos = to;
                }
                open(c);
                frames.push_back(Frame{c, std::strlen(c->txt), 0, c->child});
                continue;
            }
            mWriter.escaped(f.element->txt + f.pos, f.length - f.pos, false);
            mWriter.put("</");
            mWriter.put(f.element->name);
            mWriter.put(">");
            frames.pop_back();
        }
    }

private:
    // Writes the start tag. An element without content gets a separate end tag as well, not the
    // short form.
    void open(ezxml* e)
    {
        mWriter.put("<");
        mWriter.put(e->name);
        for (std::size_t i = 0; e->attr[i] != nullptr; i += 2)
            attribute(e->attr[i], e->attr[i + 1]);
        auto it = mDefaults.find(std::string_view(e->name));
        if (it != mDefaults.end()) {
            char** list = it->second;
            // Many attributes are looked up through a set, so hostile documents stay linear.
            std::size_t count = listLength(e->attr) / 2;
            std::unordered_set<std::string_view> present;
            if (count > 8)
                for (std::size_t i = 0; e->attr[i] != nullptr; i += 2)
                    present.emplace(e->attr[i]);
            for (std::size_t j = 1; list[j] != nullptr; j += 3) {
                // Declared without a default, so there is nothing to write.
                if (list[j + 1] == nullptr)
                    continue;
                bool given = count > 8 ? present.count(std::string_view(list[j])) != 0 : hasAttribute(e, list[j]);
                if (!given)
                    attribute(list[j], list[j + 1]);
            }
        }
        mWriter.put(">");
    }

    void attribute(char const* name, char const* value)
    {
        mWriter.put(" ");
        mWriter.put(name);
        mWriter.put("=\"");
        mWriter.escaped(value, std::strlen(value), true);
        mWriter.put("\"");
    }

    Writer& mWriter;
    std::unordered_map<std::string_view, char**> mDefaults;
};

} // namespace
} // namespace Vell

using Vell::ezxml;
using Vell::ezxml_root;
using Vell::ezxml_t;

extern "C" {

// Parses `s` in place, so the buffer must be writable and outlive the tree, unless it is UTF-16,
// which is converted to a copy owned by the root. Returns null only when the root record cannot be
// allocated.
ezxml_t ezxml_parse_str(char* s, std::size_t len)
{
    ezxml_root* root;
    try {
        root = Vell::newRoot(nullptr);
    } catch (std::bad_alloc&) {
        return nullptr;
    }
    root->m = s;
    // Empty input still gives a root record, without a name.
    if (s == nullptr || len == 0)
        return &root->xml;

    try {
        char* begin;
        char* end;
        unsigned char first = static_cast<unsigned char>(s[0]);
        if (first == 0xFE || first == 0xFF) {
            std::size_t n = Vell::convertUtf16(reinterpret_cast<unsigned char const*>(s), len, first == 0xFE, root->u);
            begin = root->u;
            end = root->u + n;
        } else {
            // The last of the `len` bytes becomes the terminator and is not parsed: "<a/>" is
            // passed with a length of 5. The parser relies on a writable byte at `end`.
            s[len - 1] = '\0';
            begin = s;
            end = s + len - 1;
            char* nul = static_cast<char*>(std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)));
            // Content behind an embedded null is ignored.
            if (nul != nullptr)
                end = nul;
        }
        root->s = begin;
        root->e = end;
        Vell::Parser parser(root, begin, end);
        parser.run();
    } catch (Vell::Stop& stop) {
        // One byte fewer than the array is copied; the last one is still zero from newRoot, so the
        // text stays terminated.
        std::strncpy(root->err, stop.error, sizeof(root->err) - 1);
    } catch (std::bad_alloc&) {
        std::strncpy(root->err, Vell::kMemoryError, sizeof(root->err) - 1);
    }
    return &root->xml;
}

ezxml_t ezxml_child(ezxml_t xml, char const* name)
{
    if (xml == nullptr || name == nullptr)
        return nullptr;
    // Gives the first child of that name; the others follow through `next`, as ezxml_idx does.
    return Vell::firstOfName(xml->child, name);
}

ezxml_t ezxml_idx(ezxml_t xml, int idx)
{
    if (idx < 0)
        return nullptr;
    // Index 0 is `xml` itself, and an index beyond the last element of the name gives null.
    for (; xml != nullptr && idx > 0; --idx)
        xml = xml->next;
    return xml;
}

// Follows a path of name and index pairs, each name needing its int. With "a", 1, "b", -1 it takes
// the second a and then its first b; a negative index ends the path at the first match.
ezxml_t ezxml_get(ezxml_t xml, ...)
{
    va_list ap;
    va_start(ap, xml);
    while (xml != nullptr) {
        char const* name = va_arg(ap, char const*);
        // A name of -1 ends the path as well; on 64-bit an int -1 may arrive with its upper half clear.
        std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(name);
        if (name == nullptr || bits == static_cast<std::uintptr_t>(-1) || bits == 0xFFFFFFFFu || name[0] == '\0')
            break;
        int idx = va_arg(ap, int);
        xml = ezxml_child(xml, name);
        if (idx < 0)
            break;
        xml = ezxml_idx(xml, idx);
    }
    va_end(ap);
    return xml;
}

// Attributes given on the element come first, and of duplicates the first counts. Otherwise the
// declared default is returned, which is null if the declaration had no value.
char const* ezxml_attr(ezxml_t xml, char const* attr)
{
    if (xml == nullptr || attr == nullptr || xml->attr == nullptr)
        return nullptr;
    for (std::size_t i = 0; xml->attr[i] != nullptr; i += 2)
        if (std::strcmp(xml->attr[i], attr) == 0)
            return xml->attr[i + 1];
    // Defaults live in the root record, so an element cut out of its document no longer finds
    // them.
    ezxml_root* root = Vell::documentRoot(xml);
    if (root == nullptr || xml->name == nullptr)
        return nullptr;
    for (std::size_t i = 0; root->attr[i] != nullptr; ++i) {
        char** list = root->attr[i];
        if (std::strcmp(list[0], xml->name) != 0)
            continue;
        for (std::size_t j = 1; list[j] != nullptr; j += 3)
            if (std::strcmp(list[j], attr) == 0)
                return list[j + 1];
        return nullptr;
    }
    return nullptr;
}

char const** ezxml_pi(ezxml_t xml, char const* target)
{
    char const** none = const_cast<char const**>(Vell::EZXML_NIL);
    if (xml == nullptr || target == nullptr)
        return none;
    ezxml_root* root = Vell::documentRoot(xml);
    if (root == nullptr)
        return none;
    // The result starts behind the target and ends at the list's null; for an unknown target it is
    // the shared empty list, not null.
    for (std::size_t i = 0; root->pi[i] != nullptr; ++i)
        if (std::strcmp(root->pi[i][0], target) == 0)
            return const_cast<char const**>(root->pi[i] + 1);
    return none;
}

char const* ezxml_error(ezxml_t xml)
{
    if (xml == nullptr)
        return "";
    ezxml_root* root = Vell::documentRoot(xml);
    // Points into the root record, so it lives as long as that record does; without an error the
    // text is empty.
    return root != nullptr ? root->err : "";
}

ezxml_t ezxml_new(char const* name)
{
    try {
        // The name is not copied. It must outlive the record, or be handed over by setting
        // EZXML_NAMEM if it came from malloc.
        return &Vell::newRoot(const_cast<char*>(name))->xml;
    } catch (std::bad_alloc&) {
        return nullptr;
    }
}

// The offset is a byte position in the parent's text. As with ezxml_new, the name stays the
// caller's unless it is flagged as owned.
ezxml_t ezxml_add_child(ezxml_t xml, char const* name, std::size_t off)
{
    if (xml == nullptr || name == nullptr)
        return nullptr;
    ezxml* child;
    try {
        child = Vell::newElement(const_cast<char*>(name));
    } catch (std::bad_alloc&) {
        return nullptr;
    }
    Vell::link(child, xml, off);
    return child;
}

ezxml_t ezxml_insert(ezxml_t xml, ezxml_t dest, std::size_t off)
{
    if (xml == nullptr || dest == nullptr)
        return nullptr;
    // Also catches `xml` being `dest` itself. It runs before the element is unlinked, so a refused
    // call changes nothing.
    for (ezxml* a = dest; a != nullptr; a = a->parent)
        if (a == xml)
            return nullptr;  // would make the element its own ancestor
    Vell::unlink(xml);
    Vell::link(xml, dest, off);
    return xml;
}

// Stores the pointer without copying. The old text is freed if the record owned it, and the new
// one counts as the caller's until EZXML_TXTM is set again.
ezxml_t ezxml_set_txt(ezxml_t xml, char const* txt)
{
    if (xml == nullptr)
        return nullptr;
    char* text = txt != nullptr ? const_cast<char*>(txt) : Vell::kEmptyText;
    // Setting the same pointer again must not free the text that is about to be kept.
    if ((xml->flags & Vell::EZXML_TXTM) && xml->txt != text)
        std::free(xml->txt);
    xml->flags = static_cast<std::int16_t>(xml->flags & ~Vell::EZXML_TXTM);
    xml->txt = text;
    return xml;
}

// Adds, replaces or, with a null value, removes an attribute. EZXML_DUP set beforehand means that
// name and value are malloc blocks handed over to the list; it is cleared after a change and so
// covers a single call.
ezxml_t ezxml_set_attr(ezxml_t xml, char const* name, char const* value)
{
    if (xml == nullptr || name == nullptr)
        return nullptr;
    bool const dup = (xml->flags & Vell::EZXML_DUP) != 0;
    char** attr = xml->attr;
    std::size_t n = Vell::listLength(attr);
    std::size_t l = 0;
    while (l < n && std::strcmp(attr[l], name) != 0)
        l += 2;

    if (l == n) {
        if (value == nullptr)
            return xml;  // removing what is not there changes nothing
        // Add: the list and its flags string grow by one entry.
        try {
            char** grown;
            char* flags;
            if (attr == Vell::EZXML_NIL) {
                grown = Vell::allocateArray<char*>(4);
                try {
                    flags = Vell::allocateArray<char>(2);
                } catch (...) {
                    std::free(grown);
                    throw;
                }
            } else {
                // The old entries, one new byte and the terminator. The result is stored back
                // before the second reallocation, so a failure there leaves a list that still
                // points at a live string.
                flags = Vell::reallocateArray<char>(attr[n + 1], n / 2 + 2);
                attr[n + 1] = flags;
                // The old `n` pointers, the new pair, the null and the flags string: going from
                // one attribute to two takes 6.
                grown = Vell::reallocateArray<char*>(attr, n + 4);
            }
            grown[n] = const_cast<char*>(name);
            grown[n + 1] = const_cast<char*>(value);
            grown[n + 2] = nullptr;
            grown[n + 3] = flags;
            flags[n / 2] = static_cast<char>(dup ? (' ' | Vell::EZXML_NAMEM | Vell::EZXML_TXTM) : ' ');
            flags[n / 2 + 1] = '\0';
            xml->attr = grown;
        } catch (std::bad_alloc&) {
            return nullptr;
        }
    } else {
        char* flags = attr[n + 1];
        if (dup && attr[l] != name)
            std::free(const_cast<char*>(name));  // the name present is kept
        if (value != nullptr) {
            // An owned old value is freed, unless the caller passes that very pointer back.
            if ((flags[l / 2] & Vell::EZXML_TXTM) && attr[l + 1] != value)
                std::free(attr[l + 1]);
            attr[l + 1] = const_cast<char*>(value);
            flags[l / 2] = static_cast<char>(dup ? (flags[l / 2] | Vell::EZXML_TXTM) : (flags[l / 2] & ~Vell::EZXML_TXTM));
        } else {
            if (flags[l / 2] & Vell::EZXML_TXTM)
                std::free(attr[l + 1]);
            if (flags[l / 2] & Vell::EZXML_NAMEM)
                std::free(attr[l]);
            // Close the gap in the names and values, the terminator and the flags string.
            std::memmove(attr + l, attr + l + 2, (n - l - 2) * sizeof(char*));
            // With two attributes and the first removed, one pair moves down, the null goes to
            // index 2 and the flags string to index 3. The block keeps its size, and even an
            // emptied list keeps its flags string for the next addition.
            attr[n - 2] = nullptr;
            attr[n - 1] = flags;
            std::memmove(flags + l / 2, flags + l / 2 + 1, n / 2 - l / 2);
        }
    }
    xml->flags = static_cast<std::int16_t>(xml->flags & ~Vell::EZXML_DUP);
    return xml;
}

ezxml_t ezxml_set_flag(ezxml_t xml, std::int16_t flag)
{
    // Only adds bits. The root mark is masked out because a plain element carrying it would be
    // treated as the larger root record.
    if (xml != nullptr)
        xml->flags = static_cast<std::int16_t>(xml->flags | (flag & ~Vell::kRootRecord));
    return xml;
}

ezxml_t ezxml_cut(ezxml_t xml)
{
    if (xml != nullptr)
        Vell::unlink(xml);
    return xml;
}

// Returns a malloc string for the caller to free, or null when memory runs out. A null or unnamed
// element gives an empty string.
char* ezxml_toxml(ezxml_t xml)
{
    try {
        Vell::Writer w;
        if (xml == nullptr || xml->name == nullptr)
            return w.release();
        ezxml_root* root = Vell::documentRoot(xml);
        // Processing instructions are written with the whole document only, not with a part of it.
        bool const document = root != nullptr && &root->xml == xml;
        if (document)
            Vell::writeInstructions(w, root, '<');
        Vell::TreeWriter(w, root).write(xml);
        if (document)
            Vell::writeInstructions(w, root, '>');
        return w.release();
    } catch (std::bad_alloc&) {
        return nullptr;
    }
}

void ezxml_free(ezxml_t xml)
{
    if (xml == nullptr)
        return;
    // Taken out first, so that the parent's chains do not keep pointing at freed records. A buffer
    // passed to ezxml_parse_str is not released here.
    if (xml->parent != nullptr)
        Vell::unlink(xml);
    Vell::freeTree(xml);
}

} // extern "C"
