// Parameter description by analysis: the statement's parameter markers are matched
// with the columns they are compared with, assigned to or inserted into, and probe
// statements "SELECT those columns FROM the tables WHERE false " are written, whose
// result columns the back-end describes in place of the markers.
#pragma once

#include <cstdint>

#include "scrs/scr_analyse.h"

// The parameter-description record: an analysis record followed by the probes.
// Every string and the probe array are owned (s_alloc family) but null_text.
struct SCR_DESCSTMT {
    SCR_STMT stmt;           // text, rewritten, message, tree, kind, flags
    char **probes;           // probe_count probe statements, in parameter order
    int32_t probe_count;
    int32_t param_count;     // markers the probes account for
    char *marker_map;        // INSERT without a column list only: one character per
                             // VALUES item, '?' for a marker, 'X' otherwise; else null
    const char *null_text;   // written for a marker that has no column ("NULL");
                             // the caller's
};

// Empties the record (as SCR_Init, no probes, no map) and keeps null_text.
void SCR_DescAnalysisInit(SCR_DESCSTMT *rec, const char *null_text);

// Parses sql into rec as SCR_ParseStmt does (the earlier analysis released first) and
// writes the probes of its kind: SELECT, searched DELETE, searched and positioned
// UPDATE, INSERT; other kinds get none.  0, or kErrSyntax when the text does not
// parse, kErrMemory when memory runs out.  A walker that meets a shape it cannot
// describe stops there: fewer probes, and a param_count the caller's check against
// the statement's marker count then refuses.
//
// Names in probes: an identifier that is not a plain one (letters, digits, '_' and
// '$', not beginning with a digit or '$') is written folded to lower case and
// quoted, quotes doubled, so that a probe always reads as the one SELECT it is.
// Markers are never written into a probe.  The text and its names are read per
// character of the client charset `charset` (kScanCharsetMask bits).
int SCR_AnalyseParamSQL(SCR_DESCSTMT *rec, const char *sql, unsigned charset = 0);

// Frees the probes, the map and the analysis; null_text stays.  Null ignored.
void SCR_DescAnalysisFree(SCR_DESCSTMT *rec);
