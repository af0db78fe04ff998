// The scroll core: position bookkeeping, the scroll fetch with its orientation
// arithmetic, bookmarks and row statuses of the current rowset, and the filtered
// information lookup.  Called by the call layer and the statement functions on the
// cursor state embedded in their statement object.
#include <algorithm>
#include <climits>
#include <cstring>

#include "drv_pgr95/backend_iface.h"
#include "drv_pgr95/rowset.h"
#include "scrs/scs.h"
#include "util/error_code.h"

namespace {

// Cursors that know absolute row numbers: pure keyset-driven and static.
bool KnowsRows(const SCS *scs) {
    return scs->cursorType == kCursorStatic ||
           (scs->cursorType == kCursorKeyset && scs->keysetSize == 0);
}

// Entries of the current rowset: the rows it was fetched with (a rowset size set since
// takes effect at the next fetch), or the rowset size without one.
uint32_t RowsetEntries(const SCS *scs) {
    const int32_t n = scs->rowset != nullptr ? scs->rowset->size : scs->rowsetSize;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Dynamic and mixed cursors, whose fetch interprets orientation and offset itself.
bool DynamicOrMixed(const SCS *scs) {
    return scs->cursorType == kCursorDynamic ||
           (scs->cursorType == kCursorKeyset && scs->keysetSize > 0);
}

uint32_t DirectionBit(uint16_t orientation) {
    switch (orientation) {
        case kFetchNext: return 0x01;
        case kFetchFirst: return 0x02;
        case kFetchLast: return 0x04;
        case kFetchPrior: return 0x08;
        case kFetchAbsolute: return 0x10;
        case kFetchRelative: return 0x20;
        case kFetchBookmark: return 0x80;
        default: return 0;
    }
}

int NoRows(SCS *scs, int32_t where, uint32_t *fetched) {
    SC_SetCurRow(scs, where);
    if (fetched != nullptr) *fetched = 0;
    return kErrNoDataFound;
}

bool IsIntegerInfo(uint16_t type) {
    switch (type) {
        case 8: case 26: case 28: case 43: case 44: case 72: case 78: case 79: case 80: case 82:
        case 83: case 93: case 99:
            return true;
        default:
            return false;
    }
}

bool IsTextInfo(uint16_t type) { return type == 11 || type == 17 || type == 29 || type == 47; }

}  // namespace

int SC_SetCurRow(SCS *scs, int32_t n) {
    if (n == kPosBeforeFirst || n == kPosAfterLast) {
        scs->position = n;
        scs->rowsetStart = n;
        return kErrNone;
    }
    if (n == kPosAllRows) {
        scs->position = n;
        return kErrNone;
    }
    if (n < 0 || (scs->rowCount != -1 && n > scs->rowCount)) return kErrRowValue;
    scs->position = n;
    return kErrNone;
}

int SC_ResetPos(SCS *scs) {
    scs->rowCount = -1;
    return SC_SetCurRow(scs, kPosBeforeFirst);
}

void SC_FreeRowset(SCS *scs) { RowsetFree(&scs->rowset); }

int SC_GetInfo(const BackendIface *iface, uint32_t backendConn, uint16_t infoType, void *buf,
               int16_t bufLen, int16_t *len) {
    if (iface == nullptr || iface->ops == nullptr || iface->ops->DRV_GetInfo == nullptr)
        return kErrArgumentValue;
    if (IsIntegerInfo(infoType)) {
        int32_t v = 0;
        uint16_t l = 0;
        int rc = iface->ops->DRV_GetInfo(backendConn, kPropInfoInt + infoType, &v, sizeof v, &l);
        if (rc != kErrNone) return rc;
        if (bufLen < 4) return kErrArgumentValue;
        if (buf != nullptr) std::memcpy(buf, &v, sizeof v);
        if (len != nullptr) *len = 4;
        return kErrNone;
    }
    if (IsTextInfo(infoType)) {
        char text[256] = {};
        uint16_t l = 0;
        int rc = iface->ops->DRV_GetInfo(backendConn, kPropInfoText + infoType, text, sizeof text,
                                         &l);
        if (rc != kErrNone) return rc;
        text[sizeof text - 1] = '\0';
        const size_t n = std::strlen(text);
        if (len != nullptr) *len = static_cast<int16_t>(n);
        if (bufLen <= 0) return kErrTruncated;
        if (n >= static_cast<size_t>(bufLen)) {
            // Cut: the text that fits and always a terminator.
            if (buf != nullptr) {
                std::memcpy(buf, text, static_cast<size_t>(bufLen) - 1);
                static_cast<char *>(buf)[bufLen - 1] = '\0';
            }
            return kErrTruncated;
        }
        if (buf != nullptr) std::memcpy(buf, text, n + 1);
        return kErrNone;
    }
    return kErrOptionType;
}

int SC_ScrollClassify(int32_t start, int32_t target, int32_t rowsetSize, int32_t rowCount) {
    (void)start;
    const int64_t t = target;
    if (rowCount == -1 && t > start) return kScrollForward;
    if (rowCount != -1 && t > rowCount) return kScrollAfterEnd;
    // Before the first row whatever the row count: a result shorter than a rowset
    // has its rowset run past the end too, but a target below 1 is no row to fetch at.
    if (t <= 1 - int64_t{rowsetSize}) return kScrollBeforeStart;
    if (t < 1) return kScrollFirstRowset;
    if (rowCount != -1 && t > int64_t{rowCount} - rowsetSize + 1) return kScrollPastEnd;
    return kScrollInside;
}

int32_t SC_FirstRowFromEnd(int32_t target, int32_t rowCount, int32_t rowsetSize) {
    if (target > 0) return target - 1;
    if (target == 0) return rowCount > rowsetSize ? rowCount - rowsetSize : 0;
    const int64_t first = int64_t{rowCount} + target;
    if (first >= 0) return static_cast<int32_t>(first);
    return -int64_t{target} <= rowsetSize ? 0 : -1;
}

int SC_ScrollTarget(uint16_t orientation, int32_t offset, int32_t start, int32_t rowCount,
                    int32_t rowsetSize, int32_t prevRowsetSize, int32_t *target) {
    if (start == kPosAfterLast) start = rowCount + 1;
    int64_t t = 0;
    int verdict = kScrollForward;
    auto classify = [&](int64_t v) {
        // Targets beyond an i32 lie outside any result: clamp them to its edges.
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN + 1) v = INT32_MIN + 1;
        t = v;
        return SC_ScrollClassify(start, static_cast<int32_t>(v), rowsetSize, rowCount);
    };
    switch (orientation) {
        case kFetchNext: verdict = classify(int64_t{start} + prevRowsetSize); break;
        case kFetchFirst: t = 1; verdict = kScrollInside; break;
        case kFetchLast:
            // A result shorter than a rowset: its first rowset.
            t = rowCount == -1 ? 0 : std::max<int64_t>(1, int64_t{rowCount} - rowsetSize + 1);
            verdict = kScrollInside;
            break;
        case kFetchPrior:
            verdict = classify(int64_t{start} - rowsetSize);
            if (verdict == kScrollFirstRowset) verdict = kScrollClamped;
            break;
        case kFetchAbsolute:
            if (offset == 0) {
                verdict = kScrollBeforeStart;
            } else if (offset < 0 && rowCount == -1) {
                t = offset;
                verdict = kScrollForward;
            } else if (offset < 0) {
                // Counted back past the first row: by no more than a rowset, the first
                // rowset (with a warning), else before the start.
                verdict = classify(int64_t{rowCount} + offset + 1);
                if (verdict == kScrollFirstRowset)
                    verdict = -int64_t{offset} > rowsetSize ? kScrollBeforeStart : kScrollClamped;
            } else {
                verdict = classify(offset);
            }
            break;
        case kFetchRelative:
            verdict = classify(int64_t{start} + offset);
            // Moving back past the first row lands on the first rowset only from a
            // later rowset start and by no more than a rowset; before the start (0)
            // the cursor stays there.
            if (verdict == kScrollFirstRowset && (start <= 1 || -int64_t{offset} > rowsetSize))
                verdict = kScrollBeforeStart;
            if (verdict == kScrollFirstRowset) verdict = kScrollClamped;
            break;
        default: break;
    }
    if (target != nullptr) *target = static_cast<int32_t>(t);
    return verdict;
}

int SC_FetchRowset(SCS *scs, uint16_t orientation, int32_t target, uint32_t *fetched) {
    const BackendOps *ops = scs->iface->ops;
    uint32_t n = 0;
    int rc;
    if (ops->DRV_FetchScroll != nullptr)
        rc = ops->DRV_FetchScroll(scs->backendStmt, &scs->rowset, target, &n, &scs->rowCount,
                                  orientation);
    else if (ops->DRV_ExtendedFetch != nullptr)
        rc = ops->DRV_ExtendedFetch(scs->backendStmt, &scs->rowset, target, &n, &scs->rowCount);
    else
        rc = kErrNotCapable;
    if (fetched != nullptr) *fetched = n;
    return rc;
}

int SC_FetchScroll(SCS *scs, uint16_t orientation, int32_t offset, uint32_t *fetched) {
    if (fetched != nullptr) *fetched = 0;
    SC_FreeRowset(scs);
    if (!(scs->flags & SCS_ROWSET_RESIZED)) scs->fetchRowsetSize = scs->rowsetSize;
    if (scs->cursorType == kCursorForwardOnly && orientation != kFetchNext) return kErrFetchType;
    if (scs->fetchDirections == 0) {
        int32_t mask = 0;
        if (SC_GetInfo(scs->iface, scs->backendConn, 8, &mask, sizeof mask, nullptr) == kErrNone)
            scs->fetchDirections = static_cast<uint32_t>(mask);
    }
    if (!(scs->fetchDirections & DirectionBit(orientation))) return kErrFetchType;
    if (scs->rowsetStart == kPosUnknown && KnowsRows(scs) && orientation != kFetchFirst &&
        orientation != kFetchLast && orientation != kFetchAbsolute &&
        orientation != kFetchBookmark)
        return kErrFetchType;

    // Orientations that depend on where the cursor stands, the same for every cursor:
    // before the start NEXT is FIRST and PRIOR finds nothing; after the end NEXT finds
    // nothing and PRIOR is LAST (the first rowset, with a warning, when the result is
    // shorter than a rowset); RELATIVE towards the result is ABSOLUTE, away from it (or
    // 0) finds nothing.
    const bool before = scs->position == kPosBeforeFirst;
    const bool after = scs->position == kPosAfterLast;
    bool priorFromAfter = false;
    if (orientation == kFetchNext && before) orientation = kFetchFirst;
    if (orientation == kFetchNext && after) return NoRows(scs, kPosAfterLast, fetched);
    if (orientation == kFetchPrior && before) return NoRows(scs, kPosBeforeFirst, fetched);
    if (orientation == kFetchPrior && after) {
        orientation = kFetchLast;
        priorFromAfter = true;
    }
    if (orientation == kFetchRelative && (before || after)) {
        if ((after && offset < 0) || (before && offset > 0))
            orientation = kFetchAbsolute;
        else
            return NoRows(scs, scs->position, fetched);
    }
    if (orientation == kFetchBookmark) {
        if (DynamicOrMixed(scs)) return kErrFetchType;
        // A rowset that would start before the first row leaves the cursor before it.
        if (offset <= 0) return NoRows(scs, kPosBeforeFirst, fetched);
        orientation = kFetchAbsolute;
    }
    if (orientation == kFetchAbsolute && offset == 0) return NoRows(scs, kPosBeforeFirst, fetched);

    int32_t target = offset;
    bool clamped = false;
    if (scs->cursorType == kCursorForwardOnly) {
        int64_t t = int64_t{scs->rowsetStart > 0 ? scs->rowsetStart : 0} + scs->fetchRowsetSize;
        target = t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
    } else if (KnowsRows(scs)) {
        int verdict = SC_ScrollTarget(orientation, offset, scs->rowsetStart, scs->rowCount,
                                      scs->rowsetSize, scs->fetchRowsetSize, &target);
        if (verdict == kScrollBeforeStart) return NoRows(scs, kPosBeforeFirst, fetched);
        if (verdict == kScrollAfterEnd) return NoRows(scs, kPosAfterLast, fetched);
        clamped = verdict == kScrollClamped;
        if (verdict == kScrollFirstRowset || clamped) {
            orientation = kFetchFirst;
            target = 1;
        }
    }
    scs->flags &= static_cast<uint16_t>(~SCS_ROWSET_RESIZED);

    uint32_t got = 0;
    int rc = SC_FetchRowset(scs, orientation, target, &got);
    if (fetched != nullptr) *fetched = got;
    if (rc == kErrBeforeStart) return NoRows(scs, kPosBeforeFirst, fetched);
    if (rc == kErrBeyondEnd) return NoRows(scs, kPosAfterLast, fetched);
    // A dynamic or mixed cursor's step back that ran past the first row fetched the
    // first rowset.
    if (rc == kErrFetchBeforeFirst) {
        clamped = true;
        rc = kErrNone;
    }
    if (rc != kErrNone) return rc;
    if (priorFromAfter && got < static_cast<uint32_t>(scs->rowsetSize)) clamped = true;
    SC_SetCurRow(scs, 1);
    // A target counted from the end becomes a row number now that the fetch told the
    // row count; counted back past the first row (by no more than a rowset, as rows
    // came) it fetched the first rowset.
    if (KnowsRows(scs) && target <= 0 && scs->rowCount >= 0) {
        if (orientation == kFetchAbsolute && -int64_t{target} > scs->rowCount) clamped = true;
        target = SC_FirstRowFromEnd(target, scs->rowCount, scs->rowsetSize) + 1;
    }
    scs->rowsetStart = DynamicOrMixed(scs) ? kPosUnknown : target;
    return clamped ? kErrFetchBeforeFirst : kErrNone;
}

int SC_RowBookmark(SCS *scs, uint32_t i, int32_t *bookmark) {
    if (bookmark == nullptr) return kErrArgumentValue;
    *bookmark = 0;
    if (!KnowsRows(scs)) return kErrNone;
    if (i >= RowsetEntries(scs)) return kErrArgumentValue;
    if (scs->position == kPosBeforeFirst || scs->position == kPosAfterLast ||
        scs->position == kPosAllRows)
        return kErrCursorState;
    if (SC_GetRowStatus(scs->rowset, static_cast<int32_t>(i) + 1) == kRowError)
        return kErrCursorPosition;
    *bookmark = static_cast<int32_t>(scs->rowsetStart + static_cast<int64_t>(i));
    return kErrNone;
}

int SC_GetBookmark(SCS *scs, uint32_t i, int32_t *bookmark) {
    if (bookmark == nullptr) return kErrArgumentValue;
    if (i >= RowsetEntries(scs)) return kErrArgumentValue;
    *bookmark = 0;
    if (scs->position == kPosBeforeFirst || scs->position == kPosAfterLast ||
        scs->position == kPosAllRows)
        return kErrCursorState;
    if (KnowsRows(scs)) return SC_RowBookmark(scs, i, bookmark);
    return kErrNotCapable;
}

int16_t SC_GetRowStatus(const Rowset *rowset, int32_t n) {
    if (rowset == nullptr || n < 1 || n > rowset->size || rowset->statuses == nullptr)
        return kRowError;
    return rowset->statuses[n - 1];
}

void SC_SetRowStatus(Rowset *rowset, int32_t n, int16_t status) {
    if (rowset == nullptr || n < 1 || n > rowset->size || rowset->statuses == nullptr) return;
    rowset->statuses[n - 1] = status;
}
