// Buffered socket I/O of the protocol client (see pg_io.h).
#include "drv_pgr95/pg_io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_pgr95/pg_session.h"
#include "platform/process.h"
#include "platform/socket.h"

static char *AllocBuffer(size_t n) {
    char *p = static_cast<char *>(malloc(n));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void io_buf_free(PgSession *s) {
    if (s->out.data != nullptr) explicit_bzero(s->out.data, s->out.size);
    free(s->in.data);
    free(s->out.data);
    s->in = PgInBuf{};
    s->out = PgOutBuf{};
}

void io_buf_init(PgSession *s, size_t size) {
    io_buf_free(s);
    if (size < kIoBufMin) size = kIoBufMin;
    s->in.data = AllocBuffer(size);
    s->in.size = size;
    try {
        s->out.data = AllocBuffer(size);
    } catch (...) {
        io_buf_free(s);
        throw;
    }
    s->out.size = size;
}

bool io_get_string(PgInBuf *in, const char **p, size_t *len) {
    const char *from = in->data + in->cursor;
    const void *nul = memchr(from, '\0', in->end - in->cursor);
    if (nul == nullptr) return false;
    *p = from;
    *len = static_cast<size_t>(static_cast<const char *>(nul) - from);
    in->cursor += *len + 1;
    return true;
}

bool io_skip(PgInBuf *in, size_t n) {
    if (in->end - in->cursor < n) return false;
    in->cursor += n;
    return true;
}

namespace {

// Milliseconds left before the session's deadline: -1 without one, 0 once it passed.
int MsLeft(const PgSession *s) {
    if (s->deadlineMs <= 0) return -1;
    int64_t left = s->deadlineMs - static_cast<int64_t>(proc_tick_count());
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Makes room behind `end` for more input (see io_fill).  0, or -1 with errno.
int MakeRoom(PgSession *s) {
    PgInBuf *in = &s->in;
    if (in->data == nullptr || s->sock < 0) {
        errno = ENOTCONN;
        return -1;
    }
    // Keep only the unconsumed bytes, at the front.
    if (in->start > 0) {
        size_t keep = in->end - in->start;
        memmove(in->data, in->data + in->start, keep);
        in->cursor -= in->start;
        in->end = keep;
        in->start = 0;
    }
    if (in->end == in->size) {
        if (in->size >= kIoInMax) {
            errno = EMSGSIZE;
            return -1;
        }
        size_t grown = in->size > kIoInMax / 2 ? kIoInMax : in->size * 2;
        char *p = static_cast<char *>(realloc(in->data, grown));
        if (p == nullptr) throw std::bad_alloc();
        in->data = p;
        in->size = grown;
    }
    return 0;
}

// Receives what the socket holds behind `end` (the caller knows it is readable, or
// waits in recv).  0, or -1 with errno (0 for end of file).
int Receive(PgSession *s) {
    PgInBuf *in = &s->in;
    ssize_t got = SockRecv(s->sock, in->data + in->end, in->size - in->end, 0);
    if (got <= 0) {
        if (got == 0) errno = 0;  // end of file: no system error to report
        return -1;
    }
    in->end += static_cast<size_t>(got);
    pg_time_limit_arrived(s);
    return 0;
}

}  // namespace

int io_fill(PgSession *s) {
    if (MakeRoom(s) != 0) return -1;
    // The deadline is absolute but for a read-off's (PgReadOff), which each arrival
    // moves on (Receive).
    while (s->deadlineMs > 0) {
        int left = MsLeft(s);
        int r = left > 0 ? SockWaitReadable(s->sock, left) : 0;
        if (r < 0) return -1;
        if (r > 0) break;
        if (pg_time_limit_expired(s) != 0) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return Receive(s);
}

int io_fill_now(PgSession *s) {
    if (MakeRoom(s) != 0) return -1;
    int r = SockWaitReadable(s->sock, 0);
    if (r <= 0) return r;
    return Receive(s) == 0 ? 1 : -1;
}

int io_flush(PgSession *s) {
    if (s->out.pos == 0) return 0;
    // Past the deadline the server still gets a moment to take the bytes.
    int left = MsLeft(s);
    int rc = s->sock >= 0 ? SockSendAllWithin(s->sock, s->out.data, s->out.pos, left == 0 ? 1 : left)
                          : -1;
    if (rc != 0 && errno == ETIMEDOUT && s->limitKind == kPgLimitQuery) s->flags |= kPgTimedOut;
    s->out.pos = 0;
    return rc;
}

int io_write(PgSession *s, const void *bytes, size_t n) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        if (s->out.pos == s->out.size && io_flush(s) != 0) return -1;
        size_t room = s->out.size - s->out.pos;
        size_t take = n < room ? n : room;
        memcpy(s->out.data + s->out.pos, p, take);
        s->out.pos += take;
        p += take;
        n -= take;
    }
    return 0;
}

int io_putc(PgSession *s, char c) { return io_write(s, &c, 1); }

int io_puts(PgSession *s, const char *text, size_t limit) {
    size_t n = strlen(text);
    if (limit > 0 && n > limit - 1) n = limit - 1;
    if (io_write(s, text, n) != 0) return -1;
    return io_putc(s, '\0');
}

int io_put_int32(PgSession *s, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    return io_write(s, b, 4);
}

int io_send_packet(PgSession *s, const char *text) {
    size_t n = strlen(text);
    if (n > 0x7fffffff - 5) return -1;
    const size_t start = s->out.pos;
    int rc = io_put_int32(s, static_cast<int32_t>(n + 5));
    if (rc == 0) rc = io_puts(s, text, 0);
    if (rc == 0) rc = io_flush(s);
    // The packet carries a password: leave no copy of it in the buffer.  A packet that
    // fitted lies in the first start + n + 5 bytes; one that did not may be anywhere.
    const size_t end = start + n + 5;
    explicit_bzero(s->out.data, end < s->out.size ? end : s->out.size);
    s->out.pos = 0;
    return rc;
}
