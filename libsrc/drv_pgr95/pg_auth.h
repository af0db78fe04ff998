// Answers to the server's authentication requests during start-up: clear-text
// password, crypt(3) with a 2-byte salt, and md5 with a 4-byte salt.  Passwords never
// reach a log or trace; intermediate buffers are wiped.
#pragma once

#include <cstddef>
#include <cstdint>

struct PgSession;

// Authentication request codes of protocol 2.0.
inline constexpr int32_t kPgAuthOk = 0;
inline constexpr int32_t kPgAuthClearText = 3;
inline constexpr int32_t kPgAuthCrypt = 4;
inline constexpr int32_t kPgAuthMd5 = 5;

// Bytes of salt that follow the request code: 2 for crypt, 4 for md5, else 0.
size_t pg_auth_salt_length(int32_t code);

// Answers request `code` with the session's password (salt: pg_auth_salt_length
// bytes).  0 when answered (or nothing to send); 1 after reporting the refusal text
// for an unsupported method, or a failure of the crypt routine.  A failed send is
// not checked here: the next read then fails.
int pg_auth_answer(PgSession *s, int32_t code, const unsigned char *salt);

// "md5" + hex(md5(hex(md5(password + user)) + salt)): 35 characters and a NUL.
void pg_md5_password(const char *password, const char *user, const unsigned char salt[4],
                     char out[36]);
