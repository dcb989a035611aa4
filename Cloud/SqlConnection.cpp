#include "Cloud/SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace Cloud {

namespace {

constexpr auto kFileName = "vellora-cloud.sqlite";
// 2: tombstones keep what the deleting device left. 3: key boxes; a server that does not know them must not serve
// the data, since it would take plain records into a sealed account. 4: one-time sign-in codes; tokens have labels.
constexpr int kSchemaVersion = 4;

// Written for both databases: %ID% is a key that is never reused, %INT% a 64-bit integer.
// Fields are stored as the JSON text the device sent; NULL fields mark a tombstone, which keeps the record's name
// and type for the change feed. Zone and user ids are never reused, so they also serve as the incarnations that
// change tokens carry.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users(id %ID%, name TEXT NOT NULL UNIQUE,"
    " counter %INT% NOT NULL DEFAULT 0, created TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens(hash TEXT PRIMARY KEY,"
    " user_id %INT% NOT NULL REFERENCES users(id) ON DELETE CASCADE, created TEXT NOT NULL, label TEXT)",
    "CREATE INDEX IF NOT EXISTS tokens_by_user ON tokens(user_id)",
    "CREATE TABLE IF NOT EXISTS zones(id %ID%,"
    " user_id %INT% NOT NULL REFERENCES users(id) ON DELETE CASCADE, owner TEXT NOT NULL, name TEXT NOT NULL,"
    " last_change %INT% NOT NULL, UNIQUE(user_id, owner, name))",
    "CREATE TABLE IF NOT EXISTS zone_deletions(user_id %INT% NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " owner TEXT NOT NULL, name TEXT NOT NULL, change %INT% NOT NULL, PRIMARY KEY(user_id, owner, name))",
    "CREATE TABLE IF NOT EXISTS records(zone_id %INT% NOT NULL REFERENCES zones(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, type TEXT NOT NULL, change %INT% NOT NULL, created TEXT, modified TEXT, fields TEXT,"
    " tombstone TEXT, PRIMARY KEY(zone_id, name))",
    "CREATE INDEX IF NOT EXISTS records_by_change ON records(zone_id, change)",
    "CREATE TABLE IF NOT EXISTS key_boxes(user_id %INT% PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
    " box TEXT NOT NULL, changed TEXT NOT NULL)",
    // Times in milliseconds since 1970; used is NULL until the code is traded for a token.
    "CREATE TABLE IF NOT EXISTS link_codes(hash TEXT PRIMARY KEY,"
    " user_id %INT% NOT NULL REFERENCES users(id) ON DELETE CASCADE, created %INT% NOT NULL,"
    " expires %INT% NOT NULL, used %INT%)",
    "CREATE INDEX IF NOT EXISTS link_codes_by_user ON link_codes(user_id)",
};

QString statement(const char *text, SqlConnection::Kind kind)
{
    const bool sqlite = kind == SqlConnection::Kind::sqlite;
    return QString::fromLatin1(text)
        .replace(QLatin1String("%ID%"),
                 sqlite ? QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT") : QLatin1String("BIGSERIAL PRIMARY KEY"))
        .replace(QLatin1String("%INT%"), sqlite ? QLatin1String("INTEGER") : QLatin1String("BIGINT"));
}

QString newEpoch()
{
    return QString::number(QRandomGenerator::system()->generate(), 36);
}

QString describe(const QSqlError &error)
{
    // PostgreSQL's DETAIL may quote a row ("Failing row contains (…)"), which holds what a device sent: the message
    // goes to the log, which never shows a record's fields or a key box.
    QStringList lines = error.text().split(QLatin1Char('\n'));
    lines.removeIf([](const QString &line) { return line.trimmed().startsWith(QLatin1String("DETAIL:")); });
    const QString text = lines.join(QLatin1Char('\n')).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Why a path could not be given these permissions, or nothing when it was.
std::optional<QString> setPermissions(const QString &path, QFile::Permissions permissions)
{
    QFile file(path);
    if (file.setPermissions(permissions))
        return std::nullopt;
    return file.errorString();
}

} // namespace

SqlConnection::SqlConnection(Kind kind, QString connectionName, QString path)
    : m_kind(kind), m_connectionName(std::move(connectionName)), m_path(std::move(path))
{
}

SqlConnection::~SqlConnection()
{
    m_statements.clear();
    {
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString SqlConnection::sqlitePath(const QString &folder)
{
    return QDir(folder).filePath(QLatin1String(kFileName));
}

std::variant<std::unique_ptr<SqlConnection>, QString> SqlConnection::openSqlite(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make the folder %1").arg(folder);
    // The users' data is theirs alone: a folder that cannot be made private is not used.
    if (const auto why = setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QStringLiteral("cannot make the folder %1 private: %2").arg(folder, *why);
    return openSqliteFile(sqlitePath(folder));
}

std::variant<std::unique_ptr<SqlConnection>, QString> SqlConnection::openSqliteFile(const QString &path)
{
    const QString name = QStringLiteral("vellora-cloud-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<SqlConnection> connection(new SqlConnection(Kind::sqlite, name, path));
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!database.isValid())
        return QStringLiteral("the SQLite driver of Qt is missing (Debian package libqt6sql6-sqlite)");
    database.setDatabaseName(path);
    // Another process (a command beside the server) may hold the write lock for a moment.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!database.open())
        return QStringLiteral("cannot open %1: %2").arg(path, describe(database.lastError()));
    if (const auto why = setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("cannot make the database %1 private: %2").arg(path, *why);
    try {
        const auto mode = connection->value(QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!mode || mode->toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return QStringLiteral("%1 cannot use write-ahead logging").arg(path);
        connection->configure();
        connection->makeSchema();
    } catch (const StoreFailure &failure) {
        return QStringLiteral("cannot prepare %1: %2").arg(path, failure.message);
    }
    return connection;
}

void SqlConnection::makeSchema()
{
    beginWrite();
    try {
        // Several server processes may start at once on one PostgreSQL database.
        if (m_kind == Kind::postgresql)
            run(QStringLiteral("SELECT pg_advisory_xact_lock(8470)"));
        run(statement(kSchema[0], m_kind));
        const auto version = value(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'"));
        if (version && version->toInt() > kSchemaVersion)
            throw StoreFailure{QStringLiteral("the database was made by a newer vellora-cloud")};
        for (const char *text : kSchema)
            run(statement(text, m_kind));
        if (version && version->toInt() < 2)
            run(QStringLiteral("ALTER TABLE records ADD COLUMN tombstone TEXT"));
        if (version && version->toInt() < 4)
            run(QStringLiteral("ALTER TABLE tokens ADD COLUMN label TEXT"));
        run(QStringLiteral("INSERT INTO meta(key, value) VALUES ('schema', ?)"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
            {QString::number(kSchemaVersion)});
        run(QStringLiteral("INSERT INTO meta(key, value) VALUES ('epoch', ?) ON CONFLICT(key) DO NOTHING"),
            {newEpoch()});
        m_epoch = value(QStringLiteral("SELECT value FROM meta WHERE key = 'epoch'")).value_or(QVariant()).toString();
        commit();
    } catch (const StoreFailure &) {
        rollback();
        throw;
    }
}

QSqlQuery SqlConnection::run(const QString &sql, const QVariantList &binds)
{
    if (m_inTransaction || m_kind != Kind::postgresql || !m_reopensItself)
        return execute(sql, binds);
    try {
        return execute(sql, binds);
    } catch (const StoreFailure &) {
        reopen();
        return execute(sql, binds);
    }
}

void SqlConnection::reopen()
{
    // Compiled statements belong to the connection that compiled them.
    m_statements.clear();
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    database.close();
    if (!database.open())
        throw StoreFailure{describe(database.lastError())};
    configure();
}

void SqlConnection::configure()
{
    if (m_kind == Kind::postgresql) {
        // Notices ("already exists, skipping") would only clutter the server's log.
        execute(QStringLiteral("SET client_min_messages TO WARNING"), {});
        return;
    }
    // SQLite keeps these per connection: a connection opened again needs them again.
    execute(QStringLiteral("PRAGMA synchronous=FULL"), {});
    execute(QStringLiteral("PRAGMA foreign_keys=ON"), {});
}

QSqlQuery SqlConnection::execute(const QString &sql, const QVariantList &binds)
{
    // PostgreSQL prepares only queries, not BEGIN or CREATE: statements without values run as they are.
    if (binds.isEmpty()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (!query.exec(sql))
            throw StoreFailure{describe(query.lastError())};
        return query;
    }
    // Statements with values repeat for every record of a request: each is compiled once per connection, and a
    // query object is made only then.
    auto cached = m_statements.find(sql);
    if (cached == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw StoreFailure{describe(query.lastError())};
        cached = m_statements.insert(sql, query);
    }
    QSqlQuery &statement = *cached;
    for (qsizetype i = 0; i < binds.size(); ++i)
        statement.bindValue(int(i), binds[i]);
    if (!statement.exec())
        throw StoreFailure{describe(statement.lastError())};
    // The copy shares the compiled statement with the cache, which is the point; Qt marks the copy deprecated.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return statement;
    QT_WARNING_POP
}

void SqlConnection::finishStatements()
{
    for (QSqlQuery &statement : m_statements)
        statement.finish();
}

std::optional<QVariant> SqlConnection::value(const QString &sql, const QVariantList &binds)
{
    QSqlQuery query = run(sql, binds);
    if (!query.next()) {
        if (query.lastError().isValid())
            throw StoreFailure{describe(query.lastError())};
        return std::nullopt;
    }
    const QVariant found = query.value(0);
    // A statement left on its row would hold SQLite's read snapshot open outside a transaction, and later reads on
    // this connection would not see what other processes wrote since (a token revoked by the command line).
    query.finish();
    return found;
}

void SqlConnection::begin(const QString &sql)
{
    if (m_reopenPending) {
        reopen();
        m_reopenPending = false;
    }
    run(sql);
    m_inTransaction = true;
}

void SqlConnection::beginWrite()
{
    // SQLite takes its one write lock here; PostgreSQL locks the user's counter row (lockSuffix()).
    begin(m_kind == Kind::sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

void SqlConnection::beginRead()
{
    // One snapshot for all the statements of a read, as SQLite gives by itself.
    begin(m_kind == Kind::sqlite ? QStringLiteral("BEGIN")
                                 : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
}

QString SqlConnection::lockSuffix() const
{
    return m_kind == Kind::postgresql ? QStringLiteral(" FOR UPDATE") : QString();
}

std::variant<std::unique_ptr<SqlConnection>, QString> SqlConnection::openPostgresql(const QString &address,
                                                                                     const QString &password)
{
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
        return QStringLiteral("--database takes postgresql://USER:PASSWORD@HOST:PORT/DATABASE");
    const QString name = QStringLiteral("vellora-cloud-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString shown = url.toString(QUrl::RemovePassword);
    std::unique_ptr<SqlConnection> connection(new SqlConnection(Kind::postgresql, name, shown));
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!database.isValid())
        return QStringLiteral("the PostgreSQL driver of Qt is missing (Debian package libqt6sql6-psql)");
    QUrlQuery query(url);
    // A socket folder may come as ?host=/run/postgresql, the way PostgreSQL's own tools take it.
    database.setHostName(query.hasQueryItem(QStringLiteral("host")) ? query.queryItemValue(QStringLiteral("host"))
                                                                    : url.host());
    query.removeAllQueryItems(QStringLiteral("host"));
    if (url.port() > 0)
        database.setPort(url.port());
    if (!url.userName().isEmpty())
        database.setUserName(url.userName());
    if (!password.isEmpty())
        database.setPassword(password);
    else if (!url.password().isEmpty())
        database.setPassword(url.password());
    const QString databaseName = url.path().mid(1);
    if (!databaseName.isEmpty())
        database.setDatabaseName(databaseName);
    QStringList options;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        options << key + QLatin1Char('=') + value;
    database.setConnectOptions(options.join(QLatin1Char(';')));
    if (!database.open())
        return QStringLiteral("cannot open %1: %2").arg(shown, describe(database.lastError()));
    try {
        connection->configure();
        connection->makeSchema();
    } catch (const StoreFailure &failure) {
        return QStringLiteral("cannot prepare %1: %2").arg(shown, failure.message);
    }
    return connection;
}

qint64 SqlConnection::sizeInBytes()
{
    if (m_kind == Kind::sqlite) {
        const QFileInfo file(m_path);
        return file.exists() ? file.size() + QFileInfo(m_path + QStringLiteral("-wal")).size() : -1;
    }
    try {
        return value(QStringLiteral("SELECT pg_database_size(current_database())")).value_or(-1).toLongLong();
    } catch (const StoreFailure &) {
        return -1;
    }
}

std::optional<QString> SqlConnection::backup(const QString &file)
{
    if (m_kind != Kind::sqlite)
        return QStringLiteral("back up a PostgreSQL database with pg_dump");
    if (QFileInfo::exists(file))
        return QStringLiteral("%1 exists already").arg(file);
    try {
        // A consistent copy while the server keeps serving; written in full before it returns.
        run(QStringLiteral("VACUUM INTO ?"), {QFileInfo(file).absoluteFilePath()});
    } catch (const StoreFailure &failure) {
        QFile::remove(file);
        return failure.message;
    }
    return std::nullopt;
}

std::optional<QString> SqlConnection::startNewEpoch()
{
    try {
        write([&] {
            run(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'epoch'"), {newEpoch()});
            return true;
        });
        m_epoch = value(QStringLiteral("SELECT value FROM meta WHERE key = 'epoch'")).value_or(QVariant()).toString();
        // Leaves one self-contained file behind, which can be renamed into place.
        run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        run(QStringLiteral("PRAGMA journal_mode=DELETE"));
    } catch (const StoreFailure &failure) {
        return failure.message;
    }
    return std::nullopt;
}

void SqlConnection::announceChange(qint64 user)
{
    if (m_kind == Kind::postgresql)
        run(QStringLiteral("SELECT pg_notify(?, ?)"), {QLatin1String(kChangeChannel), QString::number(user)});
}

QSqlDriver *SqlConnection::driver() const
{
    return QSqlDatabase::database(m_connectionName, false).driver();
}

void SqlConnection::commit()
{
    finishStatements();
    // A failed commit is not tried again: the transaction it would have ended is gone with its connection.
    execute(QStringLiteral("COMMIT"), {});
    m_inTransaction = false;
}

void SqlConnection::rollback()
{
    const bool begun = std::exchange(m_inTransaction, false);
    finishStatements();
    {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        if (query.exec(QStringLiteral("ROLLBACK")) || !begun)
            return;
        qWarning("vellora-cloud: the database did not roll back (%s); opening it again",
                 qPrintable(describe(query.lastError())));
    }
    // A transaction left open would fail every later request: closing the connection ends it, and a new one starts
    // without it.
    try {
        reopen();
    } catch (const StoreFailure &failure) {
        qWarning("vellora-cloud: cannot open the database again: %s", qPrintable(failure.message));
        m_reopenPending = true;
    }
}

} // namespace Cloud
