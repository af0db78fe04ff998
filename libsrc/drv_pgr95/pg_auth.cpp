// Authentication answers of the start-up exchange (see pg_auth.h).
#include "drv_pgr95/pg_auth.h"

#include <crypt.h>
#include <cstring>
#include <md5.h>
#include <memory>

#include "drv_pgr95/pg_io.h"
#include "drv_pgr95/pg_session.h"

// Tells the caller how many salt bytes follow the request code: crypt sends 2 and md5 sends 4,
// while every other code, including kPgAuthOk and kPgAuthClearText, gives 0.
size_t pg_auth_salt_length(int32_t code) {
    switch (code) {
    case kPgAuthCrypt: return 2;
    case kPgAuthMd5: return 4;
    default: return 0;
    }
}

// There are two MD5 rounds. The first hashes the password followed by the user name and
// hex-encodes the result into `inner`. The second hashes those hex characters followed by the 4
// salt bytes.
void pg_md5_password(const char *password, const char *user, const unsigned char salt[4],
                     char out[36]) {
    MD5_CTX ctx;
    uint8_t digest[MD5_DIGEST_LENGTH];
    char inner[2 * MD5_DIGEST_LENGTH + 1];

    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const uint8_t *>(password), strlen(password));
    MD5Update(&ctx, reinterpret_cast<const uint8_t *>(user), strlen(user));
    MD5Final(digest, &ctx);
    pg_hex_encode(digest, sizeof digest, inner);

    MD5Init(&ctx);
    // Hashes exactly the 32 hex characters rather than using strlen, so the length does not depend
    // on a terminator in `inner`.
    MD5Update(&ctx, reinterpret_cast<const uint8_t *>(inner), 2 * MD5_DIGEST_LENGTH);
    MD5Update(&ctx, salt, 4);
    MD5Final(digest, &ctx);
    // memcpy copies no NUL, because the hex digest is written straight after "md5", starting at
    // offset 3.
    memcpy(out, "md5", 3);
    pg_hex_encode(digest, sizeof digest, out + 3);

    // Wipes the context and buffers, which hold data derived from the password, before they leave
    // the stack.
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(&ctx, sizeof ctx);
}

int pg_auth_answer(PgSession *s, int32_t code, const unsigned char *salt) {
    // A session with no password answers as if its password were empty.
    const char *password = s->password ? s->password : "";
    switch (code) {
    // Authentication is already accepted, so nothing is sent.
    case kPgAuthOk:
        return 0;
    case kPgAuthClearText:
        // The packet's send result is ignored.
        io_send_packet(s, password);
        return 0;
    case kPgAuthCrypt: {
        // crypt_r takes the salt as text, so the two salt bytes are turned into a NUL-terminated
        // string.
        char saltText[3] = {static_cast<char>(salt[0]), static_cast<char>(salt[1]), '\0'};
        auto data = std::make_unique<crypt_data>();  // large: keep it off the stack
        // crypt_r needs its work area zeroed before it is first used.
        memset(data.get(), 0, sizeof(crypt_data));
        const char *hashed = crypt_r(password, saltText, data.get());
        int rc = 0;
        // crypt_r signals failure with null or a text that begins with '*'.
        if (hashed == nullptr || hashed[0] == '*')
            rc = pg_report_error(s, "crypt authentication failed: the server's salt was refused");
        else
            io_send_packet(s, hashed);
        // Wipes the hashing state after both success and failure, and before the unique_ptr frees
        // it.
        explicit_bzero(data.get(), sizeof(crypt_data));
        return rc;
    }
    case kPgAuthMd5: {
        char answer[36];
        // A null user name hashes as an empty one.
        pg_md5_password(password, s->user ? s->user : "", salt, answer);
        io_send_packet(s, answer);
        explicit_bzero(answer, sizeof answer);
        return 0;
    }
    // Any other request code, such as an unknown method, is refused with this text and the result
    // of pg_report_error.
    default:
        return pg_report_error(s, "unsupported authentication method requested by backend - "
                                  "supported methods are md5,crypt,plaintext");
    }
}
