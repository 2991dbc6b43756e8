// A file path of the MrSID decoder: joined from up to three parts, with lazy native and wide copies.
#ifndef DORORODIRE_LT_FILESPEC_H
#define DORORODIRE_LT_FILESPEC_H

namespace DororoDire {

// The path is UTF-8 text, or null for an empty specification; a specification may also hold the
// path of length 0, which differs from the empty one. The native encoding is UTF-8, so the native
// copy is a plain copy; wide characters are UTF-32.
//
// Joining: each further part is appended after the text so far with any run of '/' and '\' at its
// end replaced by one '/' (a '/' is added when there is none); separators at the start of a part
// stay. A third part without a second is ignored, and a missing first part makes the empty
// specification. Arguments may point into this specification's own texts.
//
// Path arithmetic counts '/' and '\' as separators. A suffix is the text after a '.' that follows
// the last separator, so "d.x/c" has none.
//
// One process-wide mutex, not recursive, guards making and dropping the two copies and replacing
// the path; no operation calls another locking operation while it holds it, and the copy
// constructor does not lock. Memory exhaustion throws LTUtilException with 8, except in w_str,
// which returns null.
class LTFileSpec {
public:
    LTFileSpec();
    LTFileSpec(LTFileSpec const& other);
    LTFileSpec(char const* p1, char const* p2 = nullptr, char const* p3 = nullptr);
    LTFileSpec(wchar_t const* p1, wchar_t const* p2 = nullptr, wchar_t const* p3 = nullptr);
    LTFileSpec(LTFileSpec const& p1, LTFileSpec const& p2, LTFileSpec const& p3 = LTFileSpec());
    LTFileSpec(LTFileSpec const& p1, LTFileSpec const& p2, char const* p3);
    LTFileSpec(LTFileSpec const& p1, LTFileSpec const& p2, wchar_t const* p3);
    LTFileSpec(LTFileSpec const& p1, char const* p2, char const* p3 = nullptr);
    LTFileSpec(LTFileSpec const& p1, wchar_t const* p2, wchar_t const* p3 = nullptr);
    ~LTFileSpec();

    LTFileSpec& operator=(LTFileSpec const& other);

    // Two empty specifications are equal; otherwise the paths compare byte for byte.
    bool operator==(LTFileSpec const& other) const;
    bool operator!=(LTFileSpec const& other) const;

    void setUTF8(char const* p1, char const* p2 = nullptr, char const* p3 = nullptr);
    void set(char const* p1, char const* p2 = nullptr, char const* p3 = nullptr);
    // Each part is converted strictly, up to its first character that is not well formed.
    void setWide(wchar_t const* p1, wchar_t const* p2 = nullptr, wchar_t const* p3 = nullptr);

    // Owned by the specification; null for an empty one. Valid until the path changes.
    char const* n_str() const;
    wchar_t const* w_str() const;

    // The path begins with '/'.
    bool absolute() const;
    // "." when nothing is left, or "/" for a path of separators only.
    LTFileSpec dirname() const;
    // Texts inside the path, "" for an empty specification.
    char const* basename() const;
    char const* getSuffix() const;
    // Null stands for the empty suffix; a path without a suffix gains '.' and the suffix.
    void replaceSuffix(char const* suffix);
    void removeSuffix();

private:
    // Takes `path` (new[], may be null) as the path under the mutex and drops the copies.
    void replacePath(char* path);

    char* mPath;
    mutable char* mNative;
    mutable wchar_t* mWide;
};

} // namespace DororoDire

#endif
