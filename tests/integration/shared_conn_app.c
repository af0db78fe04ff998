/* A plain C application whose threads share one connection, through the driver
 * manager at its default threading level (no Threading line in odbcinst.ini: the
 * driver manager lets every call through and the driver serialises them).
 *
 * Usage: shared_conn_app MODE CONNECT [ITERATIONS], CONNECT a connect string.
 *   share    four threads, each allocating a statement, executing `select 1`,
 *            fetching its row and freeing the statement, ITERATIONS times;
 *   handoff  one thread executes a query on a statement and fetches part of it, a
 *            second thread fetches the rest and frees the statement, ITERATIONS
 *            times, while two threads run the `share` loop on the same connection;
 *   cancel   one thread runs `select pg_sleep(30)`; two threads run the `share` loop
 *            behind it; once the server shows the query running (watched over a
 *            second connection), SQLCancel from the main thread ends it;
 *   needdata the main thread executes an INSERT whose parameter is given at execution
 *            time (SQL_NEED_DATA); while that exchange is open two threads run the
 *            `share` loop and one executes on the statement in need of data, which
 *            ODBC refuses (HY010); then the main thread sends the value;
 *   storm    three threads each allocate a statement, execute a short query, fetch
 *            its rows, read its diagnostics and free it, ITERATIONS times, while the
 *            main thread cancels their statements at random: through the driver
 *            manager only while no other call of that statement is inside it
 *            (unixODBC's SQLCancel clears the statement's records without its lock),
 *            and with the driver's own SQLCancel (DRIVER, the library the driver
 *            manager loaded, found by SQL_DRIVER_HSTMT) at any moment, while the
 *            statement's call runs, waits or frees it, or once it is gone and its
 *            handle names another thread's statement.  Every call either does its
 *            work or fails as a cancel that reached its statement makes it fail.
 * Usage for storm: shared_conn_app storm CONNECT ITERATIONS DRIVER.
 * Prints one "name=value" line per finding; exit status 0 when every call did what it
 * should, else 1 with "failed=" lines naming the call and its diagnostics. */
#include <dlfcn.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "diag_lines.h"

enum { kShareThreads = 4, kBackgroundThreads = 2, kHandoffRows = 6 };

static SQLHENV env;
static SQLHDBC dbc;
static int iterations = 200;
static pthread_mutex_t printLock = PTHREAD_MUTEX_INITIALIZER;
static int failures = 0;  /* under printLock */
static long busy = 0;     /* executions refused with IM921, under printLock */

/* One line per failed call, with its diagnostics; 0 always. */
static int Failed(const char *call, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
    pthread_mutex_lock(&printLock);
    ++failures;
    printf("failed=%s rc=%d\n", call, (int)rc);
    PrintDiagLines(type, handle);
    pthread_mutex_unlock(&printLock);
    return 0;
}

#define CHECK(call, type, handle)                                   \
    do {                                                            \
        const SQLRETURN rc_ = (call);                               \
        if (!SQL_SUCCEEDED(rc_)) return Failed(#call, rc_, type, handle); \
    } while (0)

/* The first SQLSTATE of a handle ("" when there is none). */
static void FirstState(SQLSMALLINT type, SQLHANDLE handle, char out[6]) {
    SQLINTEGER native;
    SQLSMALLINT length;
    SQLCHAR text[256];
    out[0] = '\0';
    SQLGetDiagRec(type, handle, 1, (SQLCHAR *)out, &native, text, sizeof text, &length);
}

/* Allocates a statement, runs `select 1`, reads its one row and frees the statement.
 * 1 when the row read 1.  Without several active statements (MASE) an execution
 * while another thread's statement still has its row on the wire is refused with
 * IM921: that is counted in `busy`, not as a failure. */
static int SelectOne(void) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc);
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    int ok = 0;
    char state[6] = "";
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)"select 1", SQL_NTS);
    if (rc == SQL_ERROR) FirstState(SQL_HANDLE_STMT, stmt, state);
    if (strcmp(state, "IM921") == 0) {
        pthread_mutex_lock(&printLock);
        ++busy;
        pthread_mutex_unlock(&printLock);
    } else if (!SQL_SUCCEEDED(rc)) Failed("SQLExecDirect(select 1)", rc, SQL_HANDLE_STMT, stmt);
    else if (!SQL_SUCCEEDED(rc = SQLFetch(stmt))) Failed("SQLFetch", rc, SQL_HANDLE_STMT, stmt);
    else if (!SQL_SUCCEEDED(rc = SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator)))
        Failed("SQLGetData", rc, SQL_HANDLE_STMT, stmt);
    else if ((rc = SQLFetch(stmt)) != SQL_NO_DATA) Failed("SQLFetch after the row", rc, SQL_HANDLE_STMT, stmt);
    else ok = value == 1;
    rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (!SQL_SUCCEEDED(rc)) return Failed("SQLFreeHandle(SQL_HANDLE_STMT)", rc, SQL_HANDLE_STMT, stmt);
    return ok;
}

/* The `share` loop of one thread; its count of rows that read 1 is its result. */
static void *ShareLoop(void *unused) {
    (void)unused;
    long rows = 0;
    for (int i = 0; i < iterations; ++i) rows += SelectOne();
    return (void *)rows;
}

static long Join(pthread_t *threads, int count) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
        void *rows = NULL;
        pthread_join(threads[i], &rows);
        total += (long)rows;
    }
    return total;
}

static int Share(void) {
    pthread_t threads[kShareThreads];
    for (int i = 0; i < kShareThreads; ++i) pthread_create(&threads[i], NULL, ShareLoop, NULL);
    printf("share_rows=%ld\n", Join(threads, kShareThreads));
    return 0;
}

/* handoff: a statement passes from the thread that executed it to one that reads on. */
static pthread_mutex_t handLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t handed = PTHREAD_COND_INITIALIZER;
static SQLHSTMT inHand = SQL_NULL_HSTMT;
static int handsOver = 0;  /* statements given, -1 when the giver stopped */

static int ReadRow(SQLHSTMT stmt, int expected) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    CHECK(SQLFetch(stmt), SQL_HANDLE_STMT, stmt);
    CHECK(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator), SQL_HANDLE_STMT, stmt);
    return value == expected;
}

static void Give(SQLHSTMT stmt) {
    pthread_mutex_lock(&handLock);
    while (inHand != SQL_NULL_HSTMT) pthread_cond_wait(&handed, &handLock);
    inHand = stmt;
    if (stmt != SQL_NULL_HSTMT) ++handsOver; else handsOver = -1;
    pthread_cond_broadcast(&handed);
    pthread_mutex_unlock(&handLock);
}

static void *Giver(void *unused) {
    (void)unused;
    long good = 0;
    for (int i = 0; i < iterations; ++i) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
            Failed("SQLAllocHandle(giver)", SQL_ERROR, SQL_HANDLE_DBC, dbc);
            break;
        }
        char sql[64];
        snprintf(sql, sizeof sql, "select generate_series(1, %d)", kHandoffRows);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
        if (!SQL_SUCCEEDED(rc)) {
            Failed("SQLExecDirect(giver)", rc, SQL_HANDLE_STMT, stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            continue;
        }
        good += ReadRow(stmt, 1) && ReadRow(stmt, 2);
        Give(stmt);
    }
    Give(SQL_NULL_HSTMT);
    return (void *)good;
}

static void *Taker(void *unused) {
    (void)unused;
    long good = 0;
    for (;;) {
        pthread_mutex_lock(&handLock);
        while (inHand == SQL_NULL_HSTMT && handsOver >= 0) pthread_cond_wait(&handed, &handLock);
        SQLHSTMT stmt = inHand;
        inHand = SQL_NULL_HSTMT;
        pthread_cond_broadcast(&handed);
        pthread_mutex_unlock(&handLock);
        if (stmt == SQL_NULL_HSTMT) break;
        int ok = 1;
        for (int row = 3; row <= kHandoffRows; ++row) ok = ok && ReadRow(stmt, row);
        SQLRETURN rc = SQLFetch(stmt);
        if (rc != SQL_NO_DATA) ok = Failed("SQLFetch after the last row", rc, SQL_HANDLE_STMT, stmt);
        rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (!SQL_SUCCEEDED(rc)) ok = Failed("SQLFreeHandle(taker)", rc, SQL_HANDLE_STMT, stmt);
        good += ok;
    }
    return (void *)good;
}

static int Handoff(void) {
    pthread_t giver, taker, background[kBackgroundThreads];
    for (int i = 0; i < kBackgroundThreads; ++i) pthread_create(&background[i], NULL, ShareLoop, NULL);
    pthread_create(&giver, NULL, Giver, NULL);
    pthread_create(&taker, NULL, Taker, NULL);
    const long given = Join(&giver, 1);
    const long taken = Join(&taker, 1);
    printf("handoff_given=%ld\nhandoff_taken=%ld\n", given, taken);
    printf("background_rows=%ld\n", Join(background, kBackgroundThreads));
    return 0;
}

/* cancel: the long query and its result. */
static SQLHSTMT sleeper = SQL_NULL_HSTMT;
static SQLRETURN sleepResult = SQL_SUCCESS;

static void *Sleep(void *unused) {
    (void)unused;
    sleepResult = SQLExecDirect(sleeper, (SQLCHAR *)"select pg_sleep(30) as qv_shared_cancel", SQL_NTS);
    return NULL;
}

/* Waits until the server shows the long query running, asking over `watch`. */
static int WaitUntilRunning(SQLHDBC watch) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, watch, &stmt), SQL_HANDLE_DBC, watch);
    for (;;) {
        SQLINTEGER count = 0;
        SQLLEN indicator = 0;
        CHECK(SQLExecDirect(stmt,
                            (SQLCHAR *)"select count(*) from pg_stat_activity where state = 'active' "
                                       "and query like 'select pg_sleep(30) as qv_shared_cancel%'",
                            SQL_NTS),
              SQL_HANDLE_STMT, stmt);
        CHECK(SQLFetch(stmt), SQL_HANDLE_STMT, stmt);
        CHECK(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, &indicator), SQL_HANDLE_STMT, stmt);
        CHECK(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt);
        if (count > 0) break;
        usleep(20000);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return 1;
}

static int Cancel(const char *connect) {
    SQLHDBC watch = SQL_NULL_HDBC;
    CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &watch), SQL_HANDLE_ENV, env);
    CHECK(SQLDriverConnect(watch, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, watch);
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &sleeper), SQL_HANDLE_DBC, dbc);

    pthread_t sleeping, background[kBackgroundThreads];
    pthread_create(&sleeping, NULL, Sleep, NULL);
    if (!WaitUntilRunning(watch)) return 1;
    /* The background threads' calls now wait behind the long query. */
    for (int i = 0; i < kBackgroundThreads; ++i) pthread_create(&background[i], NULL, ShareLoop, NULL);
    const SQLRETURN cancelled = SQLCancel(sleeper);
    printf("cancel_rc=%d\n", (int)cancelled);
    if (!SQL_SUCCEEDED(cancelled)) Failed("SQLCancel", cancelled, SQL_HANDLE_STMT, sleeper);
    Join(&sleeping, 1);
    char state[6];
    FirstState(SQL_HANDLE_STMT, sleeper, state);
    printf("sleep_rc=%d\nsleep_state=%s\n", (int)sleepResult, state);
    printf("background_rows=%ld\n", Join(background, kBackgroundThreads));
    SQLFreeHandle(SQL_HANDLE_STMT, sleeper);
    SQLDisconnect(watch);
    SQLFreeHandle(SQL_HANDLE_DBC, watch);
    return 0;
}

/* needdata: calls between SQLExecute's SQL_NEED_DATA and the end of the exchange. */
static SQLHSTMT needing = SQL_NULL_HSTMT;
static char intruderState[6] = "";

static void *Intrude(void *unused) {
    (void)unused;
    const SQLRETURN rc = SQLExecDirect(needing, (SQLCHAR *)"select 1", SQL_NTS);
    if (rc == SQL_ERROR) FirstState(SQL_HANDLE_STMT, needing, intruderState);
    else Failed("SQLExecDirect on the statement in need of data", rc, SQL_HANDLE_STMT, needing);
    return NULL;
}

static int NeedData(void) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc);
    CHECK(SQLExecDirect(stmt, (SQLCHAR *)"create temporary table qv_need_data (t text)", SQL_NTS),
          SQL_HANDLE_STMT, stmt);
    SQLLEN atExecution = SQL_LEN_DATA_AT_EXEC(0);
    CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, (SQLPOINTER)1, 0,
                           &atExecution),
          SQL_HANDLE_STMT, stmt);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)"insert into qv_need_data values (?)", SQL_NTS);
    printf("needdata_rc=%d\n", (int)rc);
    if (rc != SQL_NEED_DATA) return Failed("SQLExecDirect(insert)", rc, SQL_HANDLE_STMT, stmt), 1;

    needing = stmt;
    pthread_t intruder, background[kBackgroundThreads];
    for (int i = 0; i < kBackgroundThreads; ++i) pthread_create(&background[i], NULL, ShareLoop, NULL);
    pthread_create(&intruder, NULL, Intrude, NULL);
    Join(&intruder, 1);
    printf("intruder_state=%s\n", intruderState);
    printf("background_rows=%ld\n", Join(background, kBackgroundThreads));

    SQLPOINTER token = NULL;
    CHECK(SQLParamData(stmt, &token) == SQL_NEED_DATA ? SQL_SUCCESS : SQL_ERROR, SQL_HANDLE_STMT, stmt);
    CHECK(SQLPutData(stmt, (SQLPOINTER) "sent late", SQL_NTS), SQL_HANDLE_STMT, stmt);
    CHECK(SQLParamData(stmt, &token), SQL_HANDLE_STMT, stmt);
    CHECK(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_HANDLE_STMT, stmt);
    char stored[32] = "";
    SQLLEN length = 0;
    CHECK(SQLExecDirect(stmt, (SQLCHAR *)"select t from qv_need_data", SQL_NTS), SQL_HANDLE_STMT, stmt);
    CHECK(SQLFetch(stmt), SQL_HANDLE_STMT, stmt);
    CHECK(SQLGetData(stmt, 1, SQL_C_CHAR, stored, sizeof stored, &length), SQL_HANDLE_STMT, stmt);
    printf("stored=%s\n", stored);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return 0;
}

/* storm: the statements of the working threads, each with the lock that keeps the
 * driver manager's SQLCancel from running beside another call of that statement. */
enum { kStormThreads = 3, kStormRows = 3 /* the rows of the storm's query */ };
typedef SQLRETURN(SQL_API *CancelFunction)(SQLHSTMT);
struct StormSlot {
    pthread_mutex_t lock;
    SQLHSTMT dm;      /* the driver manager's handle; null between statements */
    SQLHSTMT driver;  /* the driver's handle of the same statement (read at any time) */
    long cancels;     /* cancels sent through the driver manager to the slot's statements (atomic) */
};
static struct StormSlot slots[kStormThreads];
static int stormWorking = kStormThreads; /* under printLock */
static long stormRows = 0, stormCancelled = 0; /* under printLock */

/* The driver's own SQLCancel calls, by the handle they name.  The driver gives a
 * freed statement's handle to the next statement allocated, so a cancel sent to one
 * slot's statement that is gone reaches whichever statement holds that handle now,
 * another slot's too.  A clock orders the calls' starts and ends; handles are told
 * apart by their low 16 bits (two handles that share them only excuse more). */
static pthread_mutex_t driverCancelLock = PTHREAD_MUTEX_INITIALIZER;
static long driverCancelClock = 0; /* under driverCancelLock */
static struct {
    int running; /* calls under way */
    long last;   /* the clock when a call last began or ended */
} driverCancels[1 << 16];          /* under driverCancelLock */

static long DriverCancelClock(void) {
    pthread_mutex_lock(&driverCancelLock);
    const long now = driverCancelClock;
    pthread_mutex_unlock(&driverCancelLock);
    return now;
}

/* Marks a call of the driver's SQLCancel on `driver` beginning (+1) or ended (-1). */
static void DriverCancelMark(SQLHSTMT driver, int step) {
    pthread_mutex_lock(&driverCancelLock);
    const size_t at = (size_t)((uintptr_t)driver & 0xffff);
    driverCancels[at].running += step;
    driverCancels[at].last = ++driverCancelClock;
    pthread_mutex_unlock(&driverCancelLock);
}

/* 1 when a call of the driver's SQLCancel on `driver` was under way at some moment
 * after the clock read `since`. */
static int DriverCancelSince(SQLHSTMT driver, long since) {
    pthread_mutex_lock(&driverCancelLock);
    const size_t at = (size_t)((uintptr_t)driver & 0xffff);
    const int seen = driverCancels[at].running > 0 || driverCancels[at].last > since;
    pthread_mutex_unlock(&driverCancelLock);
    return seen;
}

/* What a statement's calls are judged against: the cancels that may reach it. */
struct StormWatch {
    struct StormSlot *slot;
    long cancelsBefore; /* slot->cancels before the statement was allocated */
    long clockBefore;   /* the driver cancels' clock before it was allocated */
    SQLHSTMT driver;
};

/* 1 when a call's failure is one that a cancel may cause: the call or the query it
 * waited for was cancelled (HY008: a cancel reaches whatever query runs on the
 * connection when it arrives, another thread's too), or, once a cancel reached this
 * statement, a refusal a cancel leaves behind: a cursor the cancel closed (HY010 from
 * the driver, 24000 from the driver manager) or the cancel's own records in place of
 * the call's (01S05, or none: a cancel on an idle statement is a call of its own, which
 * clears the statement's records). */
static int CancelledCall(const struct StormWatch *watch, const char *state, SQLRETURN rc) {
    if (rc != SQL_ERROR) return 0;
    if (strcmp(state, "HY008") != 0) {
        const int reached = __atomic_load_n(&watch->slot->cancels, __ATOMIC_ACQUIRE) != watch->cancelsBefore ||
                            DriverCancelSince(watch->driver, watch->clockBefore);
        const int leftByACancel = state[0] == '\0' || strcmp(state, "HY010") == 0 ||
                                  strcmp(state, "24000") == 0 || strcmp(state, "01S05") == 0;
        if (!reached || !leftByACancel) return 0;
    }
    pthread_mutex_lock(&printLock);
    ++stormCancelled;
    pthread_mutex_unlock(&printLock);
    return 1;
}

/* Reads every record of the statement, as an application reports its calls, and
 * keeps the first one's state in `first` ("" when there is none). */
static void ReadRecords(SQLHSTMT stmt, char first[6]) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT length;
    first[0] = '\0';
    for (SQLSMALLINT rec = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, rec, state, &native, text, sizeof text, &length));
         ++rec) {
        if (rec == 1) memcpy(first, state, 6);
    }
}

/* One call of a working thread under its slot's lock, its records read after it
 * under that lock too: the driver manager's SQLCancel frees a statement's records
 * without the statement's lock. */
#define STORM_CALL(slot, stmt, call, rc, state) \
    do {                                        \
        pthread_mutex_lock(&(slot)->lock);      \
        (rc) = (call);                          \
        ReadRecords(stmt, state);               \
        pthread_mutex_unlock(&(slot)->lock);    \
    } while (0)

/* Failed() for a working thread's statement, with the state its call was judged by and
 * its records now, read under the slot's lock. */
static void StormFailed(struct StormSlot *slot, const char *call, SQLRETURN rc, const char *state, SQLHSTMT stmt) {
    pthread_mutex_lock(&slot->lock);
    pthread_mutex_lock(&printLock);
    printf("judged_state=%s\n", state);
    pthread_mutex_unlock(&printLock);
    Failed(call, rc, SQL_HANDLE_STMT, stmt);
    pthread_mutex_unlock(&slot->lock);
}

static void StormStatement(struct StormSlot *slot) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    struct StormWatch watch = {slot, __atomic_load_n(&slot->cancels, __ATOMIC_ACQUIRE), DriverCancelClock(),
                               SQL_NULL_HSTMT};
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        Failed("SQLAllocHandle(storm)", SQL_ERROR, SQL_HANDLE_DBC, dbc);
        return;
    }
    SQLHSTMT driver = stmt; /* SQL_DRIVER_HSTMT reads the driver manager's handle here */
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driver, sizeof driver, NULL)))
        Failed("SQLGetInfo(SQL_DRIVER_HSTMT)", SQL_ERROR, SQL_HANDLE_DBC, dbc);
    watch.driver = driver;
    pthread_mutex_lock(&slot->lock);
    slot->dm = stmt;
    __atomic_store_n(&slot->driver, driver, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&slot->lock);

    SQLRETURN rc;
    char state[6];
    long rows = 0;
    STORM_CALL(slot, stmt,
               SQLExecDirect(stmt, (SQLCHAR *)"select g, pg_sleep(0.001) from generate_series(1, 3) g", SQL_NTS),
               rc, state);
    if (!SQL_SUCCEEDED(rc) && !CancelledCall(&watch, state, rc)) StormFailed(slot, "SQLExecDirect(storm)", rc, state, stmt);
    while (SQL_SUCCEEDED(rc)) {
        STORM_CALL(slot, stmt, SQLFetch(stmt), rc, state);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            if (!CancelledCall(&watch, state, rc)) StormFailed(slot, "SQLFetch(storm)", rc, state, stmt);
            break;
        }
        SQLINTEGER value = 0;
        SQLLEN indicator = 0;
        STORM_CALL(slot, stmt, SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator), rc, state);
        if (SQL_SUCCEEDED(rc) && value != rows + 1) {
            StormFailed(slot, "SQLGetData(storm): a row out of its place", rc, state, stmt);
            rc = SQL_ERROR;
        } else if (SQL_SUCCEEDED(rc)) {
            ++rows;
        } else if (!CancelledCall(&watch, state, rc)) {
            StormFailed(slot, "SQLGetData(storm)", rc, state, stmt);
        }
    }
    /* A result ends early only where a cancel ended it. */
    if (rc == SQL_NO_DATA && rows != kStormRows) StormFailed(slot, "SQLFetch(storm): rows missing", rc, state, stmt);

    /* A free has no work a cancel could end: it succeeds whatever cancel comes while it
     * waits for its turn or runs. */
    pthread_mutex_lock(&slot->lock);
    rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (!SQL_SUCCEEDED(rc)) Failed("SQLFreeHandle(storm)", rc, SQL_HANDLE_STMT, stmt);
    slot->dm = SQL_NULL_HSTMT;
    pthread_mutex_unlock(&slot->lock);
    pthread_mutex_lock(&printLock);
    stormRows += rows;
    pthread_mutex_unlock(&printLock);
}

static void *StormLoop(void *arg) {
    struct StormSlot *slot = arg;
    for (int i = 0; i < iterations; ++i) StormStatement(slot);
    pthread_mutex_lock(&printLock);
    --stormWorking;
    pthread_mutex_unlock(&printLock);
    return NULL;
}

static int Storm(const char *driverPath) {
    /* The library the driver manager loaded, not a second copy. */
    void *library = dlopen(driverPath, RTLD_NOW | RTLD_NOLOAD);
    CancelFunction driverCancel = library != NULL ? (CancelFunction)dlsym(library, "SQLCancel") : NULL;
    if (driverCancel == NULL) {
        printf("failed=the driver's SQLCancel in %s\n", driverPath);
        return 1;
    }
    pthread_t threads[kStormThreads];
    for (int i = 0; i < kStormThreads; ++i) {
        pthread_mutex_init(&slots[i].lock, NULL);
        pthread_create(&threads[i], NULL, StormLoop, &slots[i]);
    }
    unsigned seed = 70;
    long throughManager = 0, throughDriver = 0;
    for (;;) {
        pthread_mutex_lock(&printLock);
        const int working = stormWorking;
        pthread_mutex_unlock(&printLock);
        if (working == 0) break;
        struct StormSlot *slot = &slots[rand_r(&seed) % kStormThreads];
        if (rand_r(&seed) % 2 == 0) {
            pthread_mutex_lock(&slot->lock);
            if (slot->dm != SQL_NULL_HSTMT) {
                __atomic_add_fetch(&slot->cancels, 1, __ATOMIC_ACQ_REL);
                SQLCancel(slot->dm);
                ++throughManager;
            }
            pthread_mutex_unlock(&slot->lock);
        } else {
            /* The statement may be running, waiting, being freed or gone. */
            SQLHSTMT driver = __atomic_load_n(&slot->driver, __ATOMIC_ACQUIRE);
            if (driver != SQL_NULL_HSTMT) {
                DriverCancelMark(driver, +1);
                driverCancel(driver);
                DriverCancelMark(driver, -1);
                ++throughDriver;
            }
        }
        usleep((useconds_t)(rand_r(&seed) % 500));
    }
    Join(threads, kStormThreads);
    /* The connection is as usable after the storm as before it. */
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLINTEGER value = 0;
    CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc);
    CHECK(SQLExecDirect(stmt, (SQLCHAR *)"select 1", SQL_NTS), SQL_HANDLE_STMT, stmt);
    CHECK(SQLFetch(stmt), SQL_HANDLE_STMT, stmt);
    CHECK(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, NULL), SQL_HANDLE_STMT, stmt);
    CHECK(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_HANDLE_DBC, dbc);
    printf("after_storm=%d\n", (int)value);
    printf("storm_rows=%ld\nstorm_cancelled=%ld\n", stormRows, stormCancelled);
    printf("storm_cancels_manager=%ld\nstorm_cancels_driver=%ld\n", throughManager, throughDriver);
    return 0;
}

int main(int argc, char **argv) {
    const int storm = argc > 1 && strcmp(argv[1], "storm") == 0;
    if (argc < 3 || argc > 4 + storm || (storm && argc != 5)) {
        fprintf(stderr,
                "usage: %s share|handoff|cancel|needdata CONNECT [ITERATIONS]\n"
                "       %s storm CONNECT ITERATIONS DRIVER\n",
                argv[0], argv[0]);
        return 2;
    }
    if (argc >= 4) iterations = atoi(argv[3]);
    const char *mode = argv[1], *connect = argv[2];
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 1;
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) return Failed("SQLDriverConnect", rc, SQL_HANDLE_DBC, dbc), 1;

    int result = 2;
    if (strcmp(mode, "share") == 0) result = Share();
    else if (strcmp(mode, "handoff") == 0) result = Handoff();
    else if (strcmp(mode, "cancel") == 0) result = Cancel(connect);
    else if (strcmp(mode, "needdata") == 0) result = NeedData();
    else if (storm) result = Storm(argv[4]);
    else fprintf(stderr, "unknown mode %s\n", mode);
    printf("busy=%ld\n", busy);

    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    fflush(stdout);
    return failures != 0 ? 1 : result;
}
