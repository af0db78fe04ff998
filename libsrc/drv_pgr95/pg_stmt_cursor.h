// What the back-end's statements ask of the scrollable-cursor layer beside the
// parameter-description analysis (scrs/scr_param_desc.h): the column attributes that
// layer knows from its own analysis of a result.
#pragma once

#include <cstdint>

struct ColAttr;
struct ColumnDesc;
struct PgStmtRec;

// Completes the attributes of result column `column` (from 1) of an analysed
// statement: names of `desc` and the key-column (1053), expression (1055) and base
// column name entries of `matrix` (stride `stride`, `attrCount` attribute rows).
// Defined by the cursor layer (scrs/sc_select_list.cpp).  0.
int PgCursorColAttribs(PgStmtRec *stmt, uint16_t column, ColumnDesc *desc, uint16_t stride,
                       uint16_t attrCount, ColAttr *matrix);
