// Buffered socket I/O of the protocol client.  The input side is one buffer with three
// offsets: `start` (first byte not yet consumed), `cursor` (tentative read position)
// and `end` (end of received data).  Getters move only the cursor and fail with "need
// more" instead of blocking; a reader consumes a message (start = cursor) only once it
// has read it whole, so it can be re-entered from the message start after io_fill.
#pragma once

#include <cstddef>
#include <cstdint>

struct PgSession;

// Input buffers begin at this size and grow by doubling up to kIoInMax bytes, which
// bounds what one message (a data row with all its values) may take.
inline constexpr size_t kIoBufSize = 65535;
inline constexpr size_t kIoBufMin = 1024;
inline constexpr size_t kIoInMax = size_t(1) << 31;

struct PgInBuf {
    char *data;     // owned (C heap); null until the socket connects
    size_t size;
    size_t start;
    size_t cursor;
    size_t end;
};

struct PgOutBuf {
    char *data;     // owned (C heap)
    size_t size;
    size_t pos;     // next byte to write
};

// Allocates the buffers (max(size, kIoBufMin) bytes each) and empties them.  Throws
// std::bad_alloc.  Any previous buffers are freed first.
void io_buf_init(PgSession *s, size_t size);
// Frees both buffers (wiping the output buffer, which may have held a password).
void io_buf_free(PgSession *s);

// ---- Input: getters (true = done; false = the bytes are not in the buffer yet) ----
// Pointers into the buffer stay valid until the next io_fill or io_consume.  The
// getters a row's values are read with are inline: they run for every value.
inline bool io_getc(PgInBuf *in, uint8_t *c) {
    if (in->cursor >= in->end) return false;
    *c = static_cast<uint8_t>(in->data[in->cursor++]);
    return true;
}
inline bool io_get_int16(PgInBuf *in, int16_t *v) {
    if (in->end - in->cursor < 2) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(in->data + in->cursor);
    *v = static_cast<int16_t>((p[0] << 8) | p[1]);
    in->cursor += 2;
    return true;
}
inline bool io_get_int32(PgInBuf *in, int32_t *v) {
    if (in->end - in->cursor < 4) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(in->data + in->cursor);
    *v = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                              (uint32_t(p[2]) << 8) | uint32_t(p[3]));
    in->cursor += 4;
    return true;
}
// n raw bytes: *p points at them inside the buffer.
inline bool io_get_bytes(PgInBuf *in, size_t n, const char **p) {
    if (in->end - in->cursor < n) return false;
    *p = in->data + in->cursor;
    in->cursor += n;
    return true;
}
// A NUL-terminated text: *p points at it, *len is its length without the NUL; the
// cursor moves past the NUL.
bool io_get_string(PgInBuf *in, const char **p, size_t *len);
// Skips n bytes.
bool io_skip(PgInBuf *in, size_t n);
// Accepts everything read so far (start = cursor) / goes back to the message start.
inline void io_consume(PgInBuf *in) { in->start = in->cursor; }
inline void io_rewind(PgInBuf *in) { in->cursor = in->start; }
// Drops every received byte (discards unread input).
inline void io_discard(PgInBuf *in) { in->start = in->cursor = in->end = 0; }

// Receives more bytes behind `end`, keeping the unconsumed bytes (moved to the front)
// and doubling the buffer when it is full.  Waits at most up to the session's deadline
// when one is set (see pg_time_limit_expired: a query limit's expiry sends a cancel and
// waits on through the grace period; pg_time_limit_arrived: bytes that arrive during a
// read-off move its request or query limit's deadline on).  Returns 0, or -1 on end of file, a receive
// error, a time-out (errno ETIMEDOUT) or a message that would outgrow kIoInMax (errno
// EMSGSIZE).  The cursor keeps its offset from `start`.
int io_fill(PgSession *s);
// Takes the bytes that have already arrived, without waiting: 1 when some were added,
// 0 when none had arrived, -1 on end of file or a receive error.
int io_fill_now(PgSession *s);

// ---- Output (each 0, or -1 when a send failed) ----
// Sends the buffered bytes and empties the buffer; a server that takes none of them
// until the session's deadline fails it (errno ETIMEDOUT).
int io_flush(PgSession *s);
int io_write(PgSession *s, const void *bytes, size_t n);
int io_putc(PgSession *s, char c);
// The text and its NUL; with limit > 0 at most limit - 1 bytes of the text.
int io_puts(PgSession *s, const char *text, size_t limit);
int io_put_int32(PgSession *s, int32_t v);
// A password packet: int32 length (text length + 5), the text, its NUL; flushed.
// The packet's bytes are wiped from the buffer after the send.
int io_send_packet(PgSession *s, const char *text);
