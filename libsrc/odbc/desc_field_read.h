// Descriptor fields as the record calls, the descriptor copy and the column
// attributes read them: the width of each field's value, text output in either
// character width, and the one function through which those calls read a single
// field.
#pragma once

#include <sql.h>

#include <cstdint>

struct DescObj;

// How a descriptor field's value is held: a 16-bit, 32-bit or 64-bit integer, a
// pointer, or a text.  kFieldUnknown for an identifier that is not a field.
enum class FieldWidth : uint8_t { kUnknown, kInt16, kInt32, kInt64, kPointer, kText };
FieldWidth DescFieldWidth(int16_t field);

// Writes a UTF-8 text into an application buffer of `bytes` bytes: as it is for width
// 'A', as UTF-16 for 'W' (bytes / 2 units).  The text is cut to fit and terminated
// when the buffer has room for a terminator; *length (when given) receives the whole
// text's length in bytes of the output form.  A null buffer only measures.  Returns
// true when the text was cut.  A null text is the empty text.
bool TextOut(const char *text, SQLPOINTER buffer, int64_t bytes, int64_t *length, char width);

// Reads one descriptor field (record 0 for header fields) into `value` at the field's
// width (texts by `width`, `bufferLength` in bytes); *length (when given) receives the
// value's length in bytes.  Returns an ODBC return code with the error code on the
// descriptor; SQL_NO_DATA for a record above the count.
SQLRETURN DescReadField(DescObj *desc, int16_t record, int16_t field, SQLPOINTER value,
                        SQLINTEGER bufferLength, int64_t *length, char width);
