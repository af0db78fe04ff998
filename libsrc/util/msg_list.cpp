// Record helpers: release of message lists and request texts.
#include "util/msg_list.h"

#include <cstdlib>

void MessageListFree(MessageList *list)
{
    if (!list)
        return;
    if (list->texts) {
        // Each text is freed before the array holding the only pointers to it; rows is freed even
        // when texts is null.
        for (uint32_t i = 0; i < list->count; ++i)
            std::free(list->texts[i]);
        std::free(list->texts);
    }
    std::free(list->rows);
    list->texts = nullptr;
    list->rows = nullptr;
    list->count = 0;
}

void RequestFree(RequestTexts *request)
{
    if (!request)
        return;
    std::free(request->source);
    std::free(request->rewritten);
    // Nulled so that a second call frees nothing twice.
    request->source = nullptr;
    request->rewritten = nullptr;
}
