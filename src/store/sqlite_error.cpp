/*
 * Sorts SQLite failures into classes by primary result code, so an extended code counts with its
 * family; disk_full also weighs the system's errno.
 */
#include "store/sqlite_error.h"

#include <cerrno>
#include <sqlite3.h>

bool SqliteError::is_operational() const {
    switch (primary_code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT:
    case SQLITE_PROTOCOL:
    case SQLITE_SCHEMA:
    // SQLite's generic code, also given for faulty SQL or a missing table, counts as operational
    // here.
    case SQLITE_ERROR:
        return true;
    default:
        return false;
    }
}

bool SqliteError::is_constraint() const {
    return primary_code() == SQLITE_CONSTRAINT;
}

bool SqliteError::disk_full(int code, int system_errno) {
    // The low byte is the primary code: 778, a failed write, gives 10, SQLITE_IOERR.
    const int primary = code & 0xff;
    if (primary == SQLITE_FULL) {
        return true;
    }
#if defined(EDQUOT)
    if (system_errno == EDQUOT) {
        return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
    }
#endif
    // Growing the shared-memory file or syncing on a full drive fails as I/O with ENOSPC.
    return system_errno == ENOSPC && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN);
}
