#pragma once

// Stand-in for PostgreSQL's client header where no client library is built (Windows, for
// now). Qt's PostgreSQL driver is not built there either, so no connection ever hands out a
// server handle and none of these is reached: each answers as a failed call would.

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

typedef enum { PGRES_EMPTY_QUERY = 0, PGRES_COMMAND_OK, PGRES_TUPLES_OK, PGRES_FATAL_ERROR = 7 } ExecStatusType;

#define PG_DIAG_SQLSTATE 'C'

inline void PQclear(PGresult*) {}
inline PGresult* PQexec(PGconn*, const char*) { return nullptr; }
inline ExecStatusType PQresultStatus(const PGresult*) { return PGRES_FATAL_ERROR; }
inline char* PQerrorMessage(const PGconn*) { return const_cast<char*>("sin cliente de PostgreSQL"); }
inline char* PQresultErrorMessage(const PGresult*) { return const_cast<char*>("sin cliente de PostgreSQL"); }
inline char* PQresultErrorField(const PGresult*, int) { return nullptr; }
inline int PQntuples(const PGresult*) { return 0; }
inline int PQnfields(const PGresult*) { return 0; }
inline char* PQfname(const PGresult*, int) { return nullptr; }
inline int PQgetisnull(const PGresult*, int, int) { return 1; }
inline int PQgetlength(const PGresult*, int, int) { return 0; }
inline char* PQgetvalue(const PGresult*, int, int) { return const_cast<char*>(""); }
typedef void (*PQnoticeProcessor)(void* arg, const char* message);
inline PQnoticeProcessor PQsetNoticeProcessor(PGconn*, PQnoticeProcessor, void*) { return nullptr; }
