// Finds the file a loaded piece of code came from, and derives directories and prefixes from
// paths. Strings come from malloc and belong to the caller unless said otherwise.
#ifndef ZEBVELL_SESSION_BINRELOC_H
#define ZEBVELL_SESSION_BINRELOC_H

#ifdef __cplusplus
extern "C" {
#endif

// The path of the mapped file whose mapping (of code or of constant data) holds the address; null
// when none does.
char* br_locate(void* symbol);
// The prefix (br_extract_prefix) of the located path.
char* br_locate_prefix(void* symbol);
// The located prefix followed by the path, or the path alone when the prefix is "/".
char* br_prepend_prefix(void* symbol, char* path);
// Keeps the string for the calling thread, freeing the one kept before; it is freed when the
// thread ends (the process's first thread: at exit). Returns the string.
char* br_thread_local_store(char* str);
// The two strings joined; null counts as empty.
char* br_strcat(const char* str1, const char* str2);
// The directory part of a path ("." when it has none).
char* br_extract_dir(const char* path);
// The directory of the directory of a path ("/" at the top).
char* br_extract_prefix(const char* path);

#ifdef __cplusplus
}
#endif

#endif
