// How each descriptor field's value is held, for the calls that read fields into a
// buffer of their own and pass them on (the descriptor copy, the column attributes).
#pragma once

#include <cstdint>

// A 16-bit, 32-bit or 64-bit integer, a pointer, or a text; kUnknown for an
// identifier that is not a field.
enum class FieldWidth : uint8_t { kUnknown, kInt16, kInt32, kInt64, kPointer, kText };
FieldWidth DescFieldWidth(int16_t field);
