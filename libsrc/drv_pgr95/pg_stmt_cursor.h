// What the back-end's statements ask of the scrollable-cursor layer: the analysis of
// a statement's text into probe queries that describe its parameters, and the column
// attributes that layer knows from its own analysis of a result.
#pragma once

#include <cstdint>

struct ColAttr;
struct ColumnDesc;
struct PgStmtRec;

// Probe SELECTs that each return one column per parameter they cover ("NULL" stands
// in for the parameters), built from the analysis of a statement's text.
struct PgParamProbes {
    char **texts;        // `count` C-heap texts
    uint16_t count;
    uint16_t paramsFound;
    char *markerMap;     // one character per probe column, '?' for a parameter; or null
};

// Analyses `sql` (the statement's source text) into probes.  0; kErrSyntax when the
// text cannot be parsed; kErrNotSupported while the cursor layer is not there.  The caller releases the
// probes with PgCursorFreeProbes in every case.
int PgCursorAnalyseParams(const char *sql, PgParamProbes *probes);
void PgCursorFreeProbes(PgParamProbes *probes);

// Completes the attributes of result column `column` (from 1) of an analysed
// statement: names of `desc` and the key-column (1053) and row-version (1055) entries
// of `matrix` (stride `stride`, `attrCount` attribute rows).  0.
int PgCursorColAttribs(PgStmtRec *stmt, uint16_t column, ColumnDesc *desc, uint16_t stride,
                       uint16_t attrCount, ColAttr *matrix);
