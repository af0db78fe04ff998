// The message list of a handle object.
#include "odbc/handles/error_node.h"

#include <mutex>
#include <new>
#include <string>

#include "odbc/handles/handle_header.h"
#include "util/error_table.h"
#include "util/utalloc.h"

void ErrorListPost(ErrorNode **head, const char *text, int32_t nativeCode,
                   int64_t rowNumber) noexcept {
    if (head == nullptr || text == nullptr) return;
    SPtr<ErrorNode> node;
    try {
        node.reset(static_cast<ErrorNode *>(s_alloc(1, sizeof(ErrorNode))));
        node->text = s_strdup(text);
    } catch (const std::bad_alloc &) {
        return;
    }
    node->next = nullptr;
    node->nativeCode = nativeCode;
    node->rowNumber = rowNumber;
    ErrorNode **tail = head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node.release();
}

char *ErrorListPop(ErrorNode **head, int32_t *nativeCode) noexcept {
    if (head == nullptr || *head == nullptr) return nullptr;
    ErrorNode *node = *head;
    *head = node->next;
    if (nativeCode != nullptr) *nativeCode = node->nativeCode;
    char *text = node->text;
    s_free(node);
    return text;
}

void ErrorListFree(ErrorNode **head) noexcept {
    if (head == nullptr) return;
    ErrorNode *node = *head;
    *head = nullptr;
    while (node != nullptr) {
        ErrorNode *next = node->next;
        s_free(node->text);
        s_free(node);
        node = next;
    }
}

int ErrorListCount(const ErrorNode *head) noexcept {
    int n = 0;
    for (; head != nullptr; head = head->next) ++n;
    return n;
}

void HandlePostError(HandleHeader *object, const char *text, int32_t nativeCode,
                     int64_t rowNumber) noexcept {
    std::scoped_lock hold(object->diagLock);
    ErrorListPost(&object->errorList, text, nativeCode, rowNumber);
    object->hasMessages.store(object->errorList != nullptr, std::memory_order_relaxed);
}

int HandleErrorCount(HandleHeader *object) noexcept {
    std::scoped_lock hold(object->diagLock);
    return ErrorListCount(object->errorList);
}

char *HandlePopError(HandleHeader *object, int32_t *nativeCode) noexcept {
    std::scoped_lock hold(object->diagLock);
    return ErrorListPop(&object->errorList, nativeCode);
}

// Every call clears its object's records, and most find none: then the lock is not
// taken.  A message posted before the call (by the call before it, or under HANDLES by
// SQLCancel) is seen in the flag; one posted by another thread while the call begins
// is as if posted just after the clear.
void HandleDropMessages(HandleHeader *object) noexcept {
    std::scoped_lock hold(object->diagLock);
    ErrorListFree(&object->errorList);
    object->hasMessages.store(false, std::memory_order_relaxed);
}

SQLRETURN FailAlone(HandleHeader *object, int code) noexcept {
    std::scoped_lock hold(object->diagLock);
    ErrorListFree(&object->errorList);
    object->hasMessages.store(false, std::memory_order_relaxed);
    return Fail(object, code);
}

void HandlePostCode(HandleHeader *object, int code, const char *detail) noexcept {
    try {
        std::string text = "[Driver]" + ErrorMessage(code);
        if (detail != nullptr) text += std::string(": ") + detail;
        text += std::string("[SQLSTATE:") + ErrorSqlState(code) + "]";
        HandlePostError(object, text.c_str(), 0);
    } catch (const std::bad_alloc &) {
        // As for every message: lost rather than fail the call that posts it.
    }
}
