// The front's file utility: one open file with reads, writes, seeks and sizes, and static
// operations that test, copy, move, delete and list files and directories and rework paths.
#ifndef ZEBVELL_SESSION_ZEBCOMMONFILE_H
#define ZEBVELL_SESSION_ZEBCOMMONFILE_H

#include "platform/ZebException.h"
#include "platform/ZebStringP.h"

#include <vector>

// Paths are wide text, converted to UTF-8 for the system; a null path or one that cannot be
// converted raises message 426. Failures are answered by the results, except those of Chmod
// (message 519). GetAbsolutePath and GetRelativePath answer in a buffer of the calling thread
// that the next call overwrites.
class ZebCommonFile {
public:
    enum OpenFlags : int {
        IDF_OPEN_READ = 1,
        IDF_OPEN_UPDATE = 2,
        IDF_CREATE_NEW = 4,
        IDF_CREATE_ALWAYS = 8,
        IDF_OPEN_ALWAYS = 16,
        IDF_OPEN_EXISTING = 32
    };
    enum ErrorCode : int {
        IDF_SUCCESS = 0,
        IDF_FAILURE = -1,
        IDF_FILE_NOT_FOUND = -2,
        IDF_PATH_NOT_FOUND = -3,
        IDF_TOO_MANY_OPEN_FILES = -4,
        IDF_ACCESS_DENIED = -5,
        IDF_READ_ONLY = -6
    };
    enum FilePos : int { IDF_FILE_BEGIN = 0, IDF_FILE_CURRENT = 1, IDF_FILE_END = 2 };

    static const int PATH_SIZE = 4096;

    ZebCommonFile();
    ZebCommonFile(const ZebCommonFile&) = delete;
    ZebCommonFile& operator=(const ZebCommonFile&) = delete;
    virtual ~ZebCommonFile();

    // Closes the file first. Without IDF_OPEN_READ the file opens for reading and writing;
    // IDF_CREATE_NEW creates it and fails when it exists, IDF_CREATE_ALWAYS creates or empties it.
    // The file is new when IDF_OPEN_UPDATE or IDF_CREATE_ALWAYS is given and it is emptied or did
    // not exist; a new file is created with IDF_OPEN_ALWAYS and refused with IDF_OPEN_EXISTING
    // (the error code then stays as it was). The first name opened stays the object's name.
    virtual bool OpenFile(const wchar_t* path, OpenFlags flags, ErrorCode& error);
    // True when an open file was closed; the object is read-only afterwards.
    virtual bool CloseFile();
    virtual bool IsOpen() const;
    virtual bool IsNew() const;
    virtual bool IsReadOnly() const;
    virtual const wchar_t* FileName() const;
    // With countRead: stores the bytes read and answers whether reading failed; without it,
    // true only when all count bytes were read.
    virtual bool ReadFile(void* buffer, unsigned long count, unsigned long* countRead = nullptr);
    // True when all count bytes were written.
    virtual bool WriteFile(const void* buffer, unsigned long count);
    virtual bool SetFilePointer(long offset, FilePos origin);
    virtual bool SetFilePointer64(long long offset, FilePos origin);
    virtual bool GetFilePointer(unsigned long& position);
    virtual bool GetFilePointer64(unsigned long long& position);
    // Leaves the position where it was.
    virtual bool GetFileSize(unsigned long& size);
    // The size is all ones on failure.
    virtual bool GetFileSize64(unsigned long long& size);
    // Moves the position to the new size and cuts or extends the file there.
    virtual bool SetFileSize(unsigned long size);
    virtual bool SetFileSize64(unsigned long long size);
    // Message 520 with the file's name, the text and the system's reason for the pending error
    // number, created but not thrown; null when no error is pending.
    virtual ZebException* LastErrorToException(const wchar_t* text);

    // True when the file can be opened for reading (a trailing backslash is taken as "/").
    static bool FileExists(const wchar_t* path);
    // One trailing "/" or backslash is ignored.
    static bool IsDirectory(const wchar_t* path);
    static bool Delete(const wchar_t* path, bool unused);
    // False when the source cannot be read whole, the destination cannot be written whole, or
    // both name the same file.
    static bool Copy(const wchar_t* from, const wchar_t* to);
    // Renames, or copies and then removes the source; the source stays unless the copy is whole.
    static bool Move(const wchar_t* from, const wchar_t* to);
    static bool MkDir(const wchar_t* path);
    static bool RmDir(const wchar_t* path);
    // Clears or sets the owner's write permission.
    static bool Chmod(const wchar_t* path, bool writable);
    // A name for a file that does not exist yet, "idf" and six characters, in the directory
    // (else in $TMPDIR, else in /tmp), as a new string the caller deletes with delete[].
    static bool GetTempFile(wchar_t** name, const wchar_t* directory);
    // Makes the path end in exactly one "/" in place of a trailing backslash.
    static void DelimitPath(ZebStringP& path);
    static bool IsAbsolutePath(const wchar_t* path);
    // The absolute form of an existing file or directory (directories end in "/"); the path
    // itself when it does not exist or cannot be resolved.
    static const wchar_t* GetAbsolutePath(const wchar_t* path);
    // The path of `to` relative to the directory `from`; `to` itself when either is not absolute
    // or not 2 to PATH_SIZE characters long, or when they are on different network hosts; null
    // when the result would be longer than PATH_SIZE.
    static const wchar_t* GetRelativePath(const wchar_t* from, const wchar_t* to);
    // False when the path does not exist; otherwise the name after the last separator, and the
    // directory before it when that is not empty.
    static bool GetFileDirectoryAndName(const wchar_t* path, ZebStringP& directory, ZebStringP& name);
    // Appends every entry of the directory, "." and ".." included.
    static void GetAllFiles(const wchar_t* directory, std::vector<ZebStringP>& files);
    // The names of the flags set, joined by "|", as a new string the caller deletes with delete[].
    static wchar_t* OpenFlagsToString(OpenFlags flags);
    // The exception for an error code of OpenFile, created but not thrown; null for success.
    static ZebException* ErrorCodeToException(ErrorCode error, const wchar_t* path, OpenFlags flags);
    // The absolute, resolved form of a directory in buffer (12289 bytes); null when it is none.
    static char* get_fulpath_folder(const char* path, char* buffer);

private:
    bool seek(long long offset, FilePos origin);
    bool position(unsigned long long& position);
    bool size(unsigned long long& size);
    bool resize(unsigned long long size);

    int m_fd;
    wchar_t* m_fileName;
    bool m_readOnly;
    bool m_new;
};

inline ZebCommonFile::OpenFlags operator|(ZebCommonFile::OpenFlags a, ZebCommonFile::OpenFlags b)
{
    return static_cast<ZebCommonFile::OpenFlags>(static_cast<int>(a) | static_cast<int>(b));
}

#endif
