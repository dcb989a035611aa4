#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <variant>

namespace Cloud {

// The database could not do what was asked: a full disk, a lock held too long, a lost connection. The request may
// succeed later, so callers answer "try again" rather than blaming the request.
struct StoreFailure
{
    QString message;
    // The user was removed while the request waited for the database: its token no longer counts.
    bool userGone = false;
};

// One connection to the server's database, with the schema made, and the few ways the stores use it. Every query
// is checked; a failure throws StoreFailure, which the operation's transaction turns into a rollback.
class SqlConnection
{
public:
    enum class Kind { sqlite, postgresql };

    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // Opens DIR/vellora-cloud.sqlite, making the folder (0700) and the schema when missing; WAL with full sync.
    static std::variant<std::unique_ptr<SqlConnection>, QString> openSqlite(const QString &folder);
    static std::variant<std::unique_ptr<SqlConnection>, QString> openSqliteFile(const QString &path);
    static QString sqlitePath(const QString &folder);
    // Opens postgresql://USER:PASSWORD@HOST:PORT/DATABASE?OPTIONS and makes the schema when missing; a password given
    // apart (read from a file) stands for the address's own. Without either, libpq finds one itself ($PGPASSFILE).
    static std::variant<std::unique_ptr<SqlConnection>, QString> openPostgresql(const QString &address,
                                                                                const QString &password = {});

    Kind kind() const { return m_kind; }
    // Where the data is, for people: the file, or the database address without its password.
    const QString &path() const { return m_path; }
    // Added to the SELECT of a user's counter in a write: the row lock PostgreSQL needs (SQLite locks it all).
    QString lockSuffix() const;
    QSqlDriver *driver() const;

    // The life of the data since it was made or last restored from a backup. Tokens and change tags carry it, so
    // that those a device kept from another life are never taken for this one's.
    const QString &epoch() const { return m_epoch; }
    // The bytes the data takes on disk; -1 when that cannot be read.
    qint64 sizeInBytes();
    // Writes a consistent copy of the database to a new file while it is in use; the reason when it cannot.
    std::optional<QString> backup(const QString &file);
    // Gives the data a new life and leaves it in one file, ready to be moved into place by a restore.
    std::optional<QString> startNewEpoch();

    // Within a write: tells every server process listening on the database, once the write commits, that the
    // user's database changed. SQLite has one server process, which tells its devices itself.
    static constexpr auto kChangeChannel = "vellora_cloud_changes";
    void announceChange(qint64 user);

    // Outside a transaction, a statement that fails on PostgreSQL is tried once more on a fresh connection: the
    // database may have restarted since the last request, and nothing of a transaction can have been lost.
    QSqlQuery run(const QString &sql, const QVariantList &binds = {});
    // For a connection whose session holds more than its statements (a LISTEN): its owner opens it again itself.
    void setReopensItself(bool reopens) { m_reopensItself = reopens; }
    // The first column of the first row, or nothing when there is no row.
    std::optional<QVariant> value(const QString &sql, const QVariantList &binds = {});

    // Writers take the database's write lock at once, so that each user's change counter is read and raised by
    // one writer at a time and no reader ever sees a later change number before an earlier one.
    void beginWrite();
    void beginRead();
    void commit();
    void rollback(); // never throws: it runs while a failure is being handled

    // Runs work in a write transaction and commits once; a failure rolls everything back.
    template<typename Work> auto write(Work work) -> std::variant<decltype(work()), StoreFailure>
    {
        return transaction(true, work);
    }
    template<typename Work> auto read(Work work) -> std::variant<decltype(work()), StoreFailure>
    {
        return transaction(false, work);
    }

private:
    SqlConnection(Kind kind, QString connectionName, QString path);
    void makeSchema();
    void begin(const QString &sql);
    QSqlQuery execute(const QString &sql, const QVariantList &binds);
    void reopen();
    // What every new connection is told before its first statement.
    void configure();
    // Statements left open by a reader would keep the transaction from ending on some drivers.
    void finishStatements();

    template<typename Work> auto transaction(bool writing, Work &work) -> std::variant<decltype(work()), StoreFailure>
    {
        try {
            writing ? beginWrite() : beginRead();
            auto result = work();
            commit();
            return result;
        } catch (const StoreFailure &failure) {
            rollback();
            return failure;
        }
    }

    Kind m_kind;
    QString m_epoch;
    QHash<QString, QSqlQuery> m_statements;
    QString m_connectionName;
    QString m_path;
    bool m_inTransaction = false;
    bool m_reopensItself = true;
    bool m_reopenPending = false; // a connection that failed to roll back could not be opened again yet
};

} // namespace Cloud
