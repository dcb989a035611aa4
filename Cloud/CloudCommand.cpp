#include "Cloud/CloudCommand.h"

#include "Cloud/ChangeListener.h"
#include "Cloud/CloudServer.h"
#include "Cloud/SqlConnection.h"
#include "Cloud/UserDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

namespace Cloud {

namespace {

constexpr auto kUsage = "usage: vellora-cloud serve [--listen ADDRESS:PORT] [--rate-limit PER_SECOND/BURST]\n"
                        "       vellora-cloud user add NAME      (prints a new device token)\n"
                        "       vellora-cloud user list\n"
                        "       vellora-cloud user remove NAME\n"
                        "       vellora-cloud token revoke NAME|TOKEN\n"
                        "Every command takes --data DIR (SQLite; default: $XDG_DATA_HOME/vellora-cloud) or\n"
                        "--database postgresql://USER:PASSWORD@HOST:PORT/DATABASE (several servers on one database).\n";

struct Options
{
    QStringList words;
    QString data;
    QString database;
    QString listen = QStringLiteral("127.0.0.1:8470");
    QString rateLimit = QStringLiteral("20/60");
};

void say(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
}

int fail(const QString &text)
{
    say(stderr, QStringLiteral("vellora-cloud: ") + text);
    return 1;
}

QString defaultDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/vellora-cloud");
}

// Everything that is not an option is a word of the command.
std::optional<Options> parse(const QStringList &arguments, QString &error)
{
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        QString *target = argument == QLatin1String("--data")         ? &options.data
                          : argument == QLatin1String("--database")   ? &options.database
                          : argument == QLatin1String("--listen")     ? &options.listen
                          : argument == QLatin1String("--rate-limit") ? &options.rateLimit
                                                                      : nullptr;
        if (target) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a value").arg(argument);
                return std::nullopt;
            }
            *target = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("unknown option %1").arg(argument);
            return std::nullopt;
        } else {
            options.words.append(argument);
        }
    }
    return options;
}

// "127.0.0.1:8470" or "[::1]:8470".
std::optional<std::pair<QHostAddress, quint16>> parseListen(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QHostAddress address;
    if (!ok || port > 65535 || !address.setAddress(host))
        return std::nullopt;
    return std::pair(address, quint16(port));
}

std::optional<CloudServer::Limits> parseRateLimit(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    bool rateOk = false;
    bool burstOk = false;
    if (parts.size() != 2)
        return std::nullopt;
    const double rate = parts[0].toDouble(&rateOk);
    const double burst = parts[1].toDouble(&burstOk);
    if (!rateOk || !burstOk || rate <= 0 || burst < 1)
        return std::nullopt;
    return CloudServer::Limits{rate, burst};
}

int serve(SqlConnection &connection, const Options &options)
{
    const auto listen = parseListen(options.listen);
    if (!listen)
        return fail(QStringLiteral("--listen takes ADDRESS:PORT, such as 127.0.0.1:8470"));
    const auto limits = parseRateLimit(options.rateLimit);
    if (!limits)
        return fail(QStringLiteral("--rate-limit takes REQUESTS_PER_SECOND/BURST, such as 20/60"));
    CloudServer server(connection, *limits);
    std::unique_ptr<ChangeListener> listener;
    if (connection.kind() == SqlConnection::Kind::postgresql) {
        listener = std::make_unique<ChangeListener>(options.database);
        QString error;
        if (!listener->start(error))
            return fail(error);
        server.setChangesHeardFromDatabase(true);
        QObject::connect(listener.get(), &ChangeListener::userChanged, &server, &CloudServer::userChanged);
        QObject::connect(listener.get(), &ChangeListener::everyoneChanged, &server, &CloudServer::everyoneChanged);
    }
    const auto bound = server.listen(listen->first, listen->second);
    if (const auto *error = std::get_if<QString>(&bound))
        return fail(*error);
    const QString host = listen->first.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(listen->first.toString())
                             : listen->first.toString();
    say(stdout, QStringLiteral("vellora-cloud: listening on %1:%2, data in %3")
                    .arg(host)
                    .arg(std::get<quint16>(bound))
                    .arg(connection.path()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int userCommand(SqlConnection &connection, const QStringList &words)
{
    UserDirectory users(connection);
    const QString verb = words.value(1);
    const QString name = words.value(2);
    if (verb == QLatin1String("list") && words.size() == 2) {
        const auto list = users.users();
        if (const auto *failure = std::get_if<StoreFailure>(&list))
            return fail(failure->message);
        for (const UserDirectory::User &user : std::get<QList<UserDirectory::User>>(list))
            say(stdout, QStringLiteral("%1\t%2 tokens\t%3 zones\t%4 records\t%5 changes")
                            .arg(user.name)
                            .arg(user.tokens)
                            .arg(user.zones)
                            .arg(user.records)
                            .arg(user.changes));
        return 0;
    }
    if (words.size() != 3 || (verb != QLatin1String("add") && verb != QLatin1String("remove")))
        return fail(QStringLiteral("unknown command\n") + QLatin1String(kUsage));
    if (verb == QLatin1String("add")) {
        if (!UserDirectory::isValidName(name))
            return fail(QStringLiteral("a user name is 1 to 64 letters, digits and . _ @ -, starting with a letter "
                                       "or digit"));
        const auto token = users.addDevice(name);
        if (const auto *failure = std::get_if<StoreFailure>(&token))
            return fail(failure->message);
        say(stdout, std::get<QString>(token));
        return 0;
    }
    const auto removed = users.removeUser(name);
    if (const auto *failure = std::get_if<StoreFailure>(&removed))
        return fail(failure->message);
    const auto &counts = std::get<std::optional<UserDirectory::Removed>>(removed);
    if (!counts)
        return fail(QStringLiteral("there is no user named %1").arg(name));
    say(stdout, QStringLiteral("removed user %1: %2 zones, %3 records, %4 tokens")
                    .arg(name)
                    .arg(counts->zones)
                    .arg(counts->records)
                    .arg(counts->tokens));
    return 0;
}

int tokenCommand(SqlConnection &connection, const QStringList &words)
{
    if (words.size() != 3 || words[1] != QLatin1String("revoke"))
        return fail(QStringLiteral("unknown command\n") + QLatin1String(kUsage));
    const auto revoked = UserDirectory(connection).revoke(words[2]);
    if (const auto *failure = std::get_if<StoreFailure>(&revoked))
        return fail(failure->message);
    const qint64 count = std::get<qint64>(revoked);
    if (count == 0)
        return fail(QStringLiteral("no such user or token"));
    say(stdout, QStringLiteral("revoked %1 token%2").arg(count).arg(count == 1 ? "" : "s"));
    return 0;
}

} // namespace

int runCloudCommand(const QStringList &arguments)
{
    QString error;
    const auto options = parse(arguments, error);
    if (!options)
        return fail(error + QLatin1Char('\n') + QLatin1String(kUsage));
    const QString command = options->words.value(0);
    if (command.isEmpty() || command == QLatin1String("help")) {
        std::fputs(kUsage, command.isEmpty() ? stderr : stdout);
        return command.isEmpty() ? 2 : 0;
    }
    if (command != QLatin1String("serve") && command != QLatin1String("user") && command != QLatin1String("token"))
        return fail(QStringLiteral("unknown command %1\n").arg(command) + QLatin1String(kUsage));

    if (!options->database.isEmpty() && !options->data.isEmpty())
        return fail(QStringLiteral("give either --data or --database"));
    auto opened = options->database.isEmpty()
                      ? SqlConnection::openSqlite(options->data.isEmpty() ? defaultDataFolder() : options->data)
                      : SqlConnection::openPostgresql(options->database);
    if (const auto *failure = std::get_if<QString>(&opened))
        return fail(*failure);
    SqlConnection &connection = *std::get<std::unique_ptr<SqlConnection>>(opened);
    if (command == QLatin1String("serve"))
        return options->words.size() == 1 ? serve(connection, *options) : fail(QLatin1String(kUsage));
    if (command == QLatin1String("user"))
        return userCommand(connection, options->words);
    return tokenCommand(connection, options->words);
}

} // namespace Cloud
