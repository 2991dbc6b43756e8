#ifndef VELL_EZXML_H
#define VELL_EZXML_H

// A small in-memory XML reader and writer. The reader parses a writable text in place into a tree
// of elements; the tree can be walked, built and changed, and written back out as text.
//
// Malformed text never fails a parse: the reader stops at the fault and returns the tree built so
// far. The error text stays empty for such a stop; it is set only when the reader stops because
// the text exceeds one of its limits (nesting depth, entity expansion) or memory runs out.

#include <cstddef>
#include <cstdint>

namespace Vell {

// One element.
struct ezxml {
    char* name;          // tag name
    char** attr;         // name, value, ..., null, then a flags string (one byte per attribute)
    char* txt;           // character content, never null
    std::size_t off;     // position in the parent's character content at which this element stands
    ezxml* next;         // next element with the same name under the same parent
    ezxml* sibling;      // first element of the next different name under the same parent
    ezxml* ordered;      // next element under the same parent in document order
    ezxml* child;        // first child in document order
    ezxml* parent;       // null for the root
    std::int16_t flags;  // EZXML_NAMEM, EZXML_TXTM, EZXML_DUP
};

typedef ezxml* ezxml_t;

// The root element of a document, with what the document owns.
struct ezxml_root {
    ezxml xml;            // the root element itself
    ezxml_t cur;          // the parser's current insertion point
    char* m;              // the text given to the parser
    std::size_t len;      // length of a mapped text; not used for strings
    char* u;              // UTF-8 copy of a UTF-16 text, or null
    char* s;              // start of the work area
    char* e;              // end of the work area
    char** ent;           // general entities: name (with its ';'), replacement, ..., null
    char*** attr;         // per element name: the name, then attribute name, default, type, ..., null
    char*** pi;           // per target: the target, the instructions, null, a position string
    std::int16_t standalone;
    char err[128];
};

typedef ezxml_root* ezxml_root_t;

// Element flags (ezxml::flags) and attribute flags (one byte per attribute in the flags string).
constexpr std::int16_t EZXML_NAMEM = 0x80;  // the name is owned
constexpr std::int16_t EZXML_TXTM = 0x40;   // the text (attribute: the value) is owned
constexpr std::int16_t EZXML_DUP = 0x20;    // the next ezxml_set_attr hands over its name and value

// The one empty attribute list that elements without attributes share.
extern char* EZXML_NIL[];

} // namespace Vell

extern "C" {

// Parses `len` bytes of `s` in place (the last byte is overwritten by a terminator and should be
// the text's own terminating 0). A text whose first byte is 0xFE or 0xFF is big- or little-endian
// UTF-16 and is parsed from a UTF-8 copy. `s` must stay alive and unchanged until ezxml_free.
// Returns the root, nameless for an empty text; null only when memory runs out.
Vell::ezxml_t ezxml_parse_str(char* s, std::size_t len);

// First child named `name`, or null.
Vell::ezxml_t ezxml_child(Vell::ezxml_t xml, char const* name);

// The element `idx` places further along the same-name chain, or null (also for a negative index).
Vell::ezxml_t ezxml_idx(Vell::ezxml_t xml, int idx);

// Follows pairs of (char const* name, int index) from `xml`, ended by a null or empty name or by a
// negative index (which ends the walk at the child found by the name before it). Null when a step
// fails.
Vell::ezxml_t ezxml_get(Vell::ezxml_t xml, ...);

// The attribute's value, else its default declared in the document type declaration, else null.
char const* ezxml_attr(Vell::ezxml_t xml, char const* attr);

// The null-terminated instructions stored for `target`, or an empty list.
char const** ezxml_pi(Vell::ezxml_t xml, char const* target);

// The document's error text; "" when the parse was not stopped by a limit, and for null.
char const* ezxml_error(Vell::ezxml_t xml);

// A new document root named `name` (not owned unless flagged EZXML_NAMEM). Null when memory runs out.
Vell::ezxml_t ezxml_new(char const* name);

// A new element named `name` under `xml` at offset `off`; null for a null parent or name, or when
// memory runs out.
Vell::ezxml_t ezxml_add_child(Vell::ezxml_t xml, char const* name, std::size_t off);

// Links `xml` (first unlinked from any parent it has) under `dest` at offset `off`. Returns `xml`;
// null, changing nothing, when either is null or `dest` lies within `xml`'s own subtree.
Vell::ezxml_t ezxml_insert(Vell::ezxml_t xml, Vell::ezxml_t dest, std::size_t off);

// Replaces the text (a null text is taken as ""), releasing an owned old one; clears EZXML_TXTM.
Vell::ezxml_t ezxml_set_txt(Vell::ezxml_t xml, char const* txt);

// Sets, adds or (with a null value) removes an attribute. With EZXML_DUP set on the element the
// name and value become owned by the element (a passed name already present is released); the flag
// is cleared afterwards, except when removing an attribute that does not exist. Null when memory
// runs out (the element is then unchanged).
Vell::ezxml_t ezxml_set_attr(Vell::ezxml_t xml, char const* name, char const* value);

// ORs `flag` into the element's flags; returns the element.
Vell::ezxml_t ezxml_set_flag(Vell::ezxml_t xml, std::int16_t flag);

// Unlinks the element and its subtree from its parent and siblings; releases nothing.
Vell::ezxml_t ezxml_cut(Vell::ezxml_t xml);

// The text of the element and its subtree, allocated with malloc; "" for null or nameless, null
// when memory runs out.
char* ezxml_toxml(Vell::ezxml_t xml);

// Releases the element and its subtree (an element still linked is cut first); for a document root
// also everything the document owns.
void ezxml_free(Vell::ezxml_t xml);

} // extern "C"

#endif
