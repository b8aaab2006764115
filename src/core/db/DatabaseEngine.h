#pragma once

// Which engine holds a connection's database: the file quento.qdf, or a PostgreSQL server.
enum class DatabaseEngine { SQLite, PostgreSQL };
