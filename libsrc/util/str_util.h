// Small text utilities shared by the layers: argument splitting, keyword matching,
// trimming, comma lists, quoting, file-name extensions, error-number texts and the
// program's name.
#pragma once

#include <cstddef>

// ODBC's SQL_NTS: the text is NUL-terminated.
inline constexpr ptrdiff_t kStrNts = -3;

// Splits a command-style text into words: blanks and tabs separate words, single or
// double quotes group them (and are dropped), a backslash before ", ' or \ makes
// that character literal; any other backslash is kept.  "" or '' is an empty word.
// Words have no length limit.  On success *count is the number of words and
// *vector a NULL-terminated array of them (at least one null after the last word),
// all from s_alloc; free with argv_free.  A null text gives -1 with *count 0 and
// *vector null; otherwise 0.  Throws std::bad_alloc (nothing leaked).
int build_argv(const char *text, int *count, char ***vector);

// Frees each string up to the first null entry, then the vector; null is ignored.
void argv_free(char **vector);

// First position in text where pattern occurs, ignoring ASCII case; null when not
// found or either argument is null.  An empty pattern is found at the end of text.
const char *stristr(const char *text, const char *pattern);
char *stristr(char *text, const char *pattern);

// Skips white space at the start of text and compares word there ignoring ASCII
// case.  When the whole word matched and the text ends right after it, returns that
// end; when white space follows, returns the first character after it; otherwise
// null.  match_word_exact compares case-sensitively.  Null arguments give null.
const char *match_word(const char *word, const char *text);
const char *match_word_exact(const char *word, const char *text);

// First character of text that is not white space (text itself when null).
const char *trim_left(const char *text);
char *trim_left(char *text);

// Cuts trailing white space in place.  Returns the last character kept, or null for
// a null or empty text and for a text of white space only (which becomes empty).
char *trim_right(char *text);

// vsnprintf into buffer: the number of characters written, or -1 when the output
// did not fit (then cut at size - 1 characters and terminated when size > 0).
int bounded_printf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// 1-based position of the first item of a comma-separated list that, after its
// leading white space, begins with word followed by a comma or the end of the list
// (case-sensitive); 0 when none matches or an argument is null.
int strlist_position(const char *list, const char *word);

// Modes of filename_set_ext.
enum : int {
    kExtRemove = 0,  // remove the extension and its dot
    kExtReplace = 1, // remove it, then append "." and the new extension
    kExtDefault = 2, // append "." and the extension only when there is none
};
// Edits the extension of the file name in path (directories separated by '/'; the
// extension is the text after the last dot of the file name, a leading dot starts
// none).  Returns a per-thread buffer valid until this thread's next call, or null
// when path is null, extension is null in modes 1 and 2, the mode is unknown or the
// result would not fit a path buffer (4096 bytes with its NUL).
const char *filename_set_ext(const char *path, const char *extension, int mode);

// Message text of a C run-time error number ("Unknown error %u" for one the
// run-time does not know).  Returns a per-thread buffer, valid until this thread's
// next call.
const char *errno_text(int number);

// The functions below return or store null when memory runs out (they do not
// throw).  Lengths are byte counts or kStrNts; another negative length is taken as
// 0.  A counted text is copied only up to its first NUL.  Results are from s_alloc;
// the caller frees them with s_free.

// *out = copy of text (null text = empty text); returns 0.
int strdup_len(char **out, const char *text, ptrdiff_t length);
// As strdup_len, but when the text is at least two characters long and begins and
// ends with the same quote character (' or "), that pair is left out.
int strdup_unquoted(char **out, const char *text, ptrdiff_t length);
// quote + text + quote; a blank or NUL quote gives a plain copy.  Null text = "".
char *quote_text(const char *text, ptrdiff_t length, char quote);
// Text without one pair of surrounding quote characters, removed only when quote is
// not blank or NUL, the text is at least two characters long and begins and ends
// with it; otherwise a plain copy.  Null text = "".
char *unquote_text(const char *text, ptrdiff_t length, char quote);
