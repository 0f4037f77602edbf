#include "store/sqlite_error.h"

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
    case SQLITE_ERROR:
        return true;
    default:
        return false;
    }
}

bool SqliteError::is_constraint() const {
    return primary_code() == SQLITE_CONSTRAINT;
}
