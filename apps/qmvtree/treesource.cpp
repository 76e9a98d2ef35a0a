/*
 * Opens the database a tree is read from, a SQLite file or a PostgreSQL server, and works out
 * which table in it forms a tree. A source text is either parsed into a TServerSource or taken as
 * a path, and OpenSource connects and puts the source's name before a failure. The catalog queries
 * of either database then fill the same TTableShape list, on which DetectTree and ChooseTreeTable
 * settle the key, parent and display columns. MeasureTree reads the chosen table and finds its
 * depth, orphans and cycles. Passwords typed at the prompt are remembered between calls.
 */
#include "apps/qmvtree/treesource.h"

#include "platform/core/exceptions.h"
#include "platform/sql/tsqlconnection.h"
#include "platform/sql/tsqltable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <tuple>
#include <vector>

namespace qmv {

namespace {

// ---------------------------------------------------------------- server sources

// What a server source says, every value as the user wrote it (unquoted).
struct TServerSource
{
    // Empty means the source did not say. ConnectTimeout stays text because it is only checked for
    // digits and then pasted into the driver's options.
    QString Host, DatabaseName, User, SslMode, ConnectTimeout;
    int Port = -1; // -1: the driver's default
};

// Completes a message that begins with "holds a password", both for user:password@ in a URL and
// for a password key.
const QString kPasswordAdvice = QStringLiteral(
    "a password is never taken from the command line, where other users of the machine see it and the shell "
    "history keeps it; give it in PGPASSWORD or QMV_PG_PASSWORD, in a password file (~/.pgpass or PGPASSFILE), "
    "or type it when asked");

const QString kPasswordSources = QStringLiteral(
    "the server asks for a password: give it in PGPASSWORD or QMV_PG_PASSWORD or in a password file (~/.pgpass or "
    "PGPASSFILE), or run the program in a terminal to be asked for it");

// Compared exactly, so "Require" is refused; the same list is printed in the error message.
const QStringList kSslModes{"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

bool IsUrl(const QString &s)
{
    return s.startsWith(QLatin1String("postgresql://")) || s.startsWith(QLatin1String("postgres://"));
}

bool IsKeywordString(const QString &s)
{
    // Only the start is tested, so a file named a=b.db counts as a server source, while ./a=b.db
    // does not, because '.' and '/' are outside the character class.
    static const QRegularExpression start(QStringLiteral("^\\s*[A-Za-z_]+\\s*="));
    return start.match(s).hasMatch();
}

// Sets one setting of S from KEY and VALUE; a problem is written into ERROR.
bool SetServerValue(TServerSource &s, const QString &key, const QString &value, QStringList &seen, QString &error)
{
    // Tested before the list of known keys, so the user gets the advice on where a password
    // belongs instead of "unknown key".
    if (key == QLatin1String("password")) {
        error = QStringLiteral("holds a password: ") + kPasswordAdvice;
        return false;
    }
    static const QStringList known{"host", "port", "dbname", "user", "sslmode", "connect_timeout"};
    if (!known.contains(key)) {
        error = QStringLiteral("unknown key '%1' (known: %2)").arg(key, known.join(QStringLiteral(", ")));
        return false;
    }
    if (seen.contains(key)) {
        error = QStringLiteral("'%1' is given twice").arg(key);
        return false;
    }
    seen << key;
    if (key == QLatin1String("host")) {
        if (value.contains(QLatin1Char(','))) {
            error = QStringLiteral("names several hosts ('%1'): give one").arg(value);
            return false;
        }
        s.Host = value;
    } else if (key == QLatin1String("port")) {
        bool ok = false;
        const int port = value.toInt(&ok);
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        // The digits test is needed beside toInt, which would also accept a signed number such as
        // "+5432".
        if (!ok || !digits.match(value).hasMatch() || port < 1 || port > 65535) {
            error = QStringLiteral("port '%1' is not a port number (1 to 65535)").arg(value);
            return false;
        }
        s.Port = port;
    } else if (key == QLatin1String("dbname")) {
        s.DatabaseName = value;
    } else if (key == QLatin1String("user")) {
        s.User = value;
    } else if (key == QLatin1String("sslmode")) {
        // These two reach the driver as options of its own: only values
        // known to be plain words go there.
        if (!kSslModes.contains(value)) {
            error = QStringLiteral("sslmode '%1' is none of %2").arg(value, kSslModes.join(QStringLiteral(", ")));
            return false;
        }
        s.SslMode = value;
    } else {
        // One to six digits and nothing else, because the text goes into the option string as it
        // stands, where a ';' would start another option.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
        if (!digits.match(value).hasMatch()) {
            error = QStringLiteral("connect_timeout '%1' is not a number of seconds").arg(value);
            return false;
        }
        s.ConnectTimeout = value;
    }
    return true;
}

// postgresql://[user@]host[:port][/dbname][?key=value&...]
bool ParseUrl(const QString &source, TServerSource &s, QString &error)
{
    QString rest = source.mid(source.indexOf(QLatin1String("://")) + 3);
    QString query;
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    QString path;
    if (const int slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        path = rest.mid(slash + 1);
        rest.truncate(slash);
    }
    QStringList seen;
    // Applied to the single parts after the splitting, so an encoded separator belongs to its
    // name: the user a%40b becomes a@b and does not end the user part early.
    const auto decode = [](const QString &part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    if (const int at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString userInfo = rest.left(at);
        rest = rest.mid(at + 1);
        // Looks at the text before decoding, so a user name with a colon can still be written with
        // %3A. An empty password, as in user:@host, is refused as well.
        if (userInfo.contains(QLatin1Char(':'))) {
            error = QStringLiteral("holds a password (user:password@): ") + kPasswordAdvice;
            return false;
        }
        if (!SetServerValue(s, QStringLiteral("user"), decode(userInfo), seen, error))
            return false;
    }
    QString host = rest, port;
    // An IPv6 address holds colons itself, so the split at the first colon below would cut it
    // apart. [::1]:5433 gives the host ::1 and the port 5433.
    if (rest.startsWith(QLatin1Char('['))) { // [IPv6]:port
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("host '%1' lacks its closing ']'").arg(rest);
            return false;
        }
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':'))) {
            error = QStringLiteral("unexpected '%1' after the host").arg(after);
            return false;
        }
        port = after.mid(1);
        // Tells "[::1]:" from "[::1]": the first announces a port and gives none, which is an
        // error, while the second leaves the port to the default.
        if (after.startsWith(QLatin1Char(':')) && port.isEmpty()) {
            error = QStringLiteral("port '' is not a port number (1 to 65535)");
            return false;
        }
    } else if (const int colon = rest.indexOf(QLatin1Char(':')); colon >= 0) {
        host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (port.isEmpty()) {
            error = QStringLiteral("port '' is not a port number (1 to 65535)");
            return false;
        }
    }
    if (!host.isEmpty() && !SetServerValue(s, QStringLiteral("host"), decode(host), seen, error))
        return false;
    if (!port.isEmpty() && !SetServerValue(s, QStringLiteral("port"), port, seen, error))
        return false;
    if (path.contains(QLatin1Char('/'))) {
        error = QStringLiteral("database name '%1' holds a '/'").arg(path);
        return false;
    }
    if (!path.isEmpty() && !SetServerValue(s, QStringLiteral("dbname"), decode(path), seen, error))
        return false;
    if (!query.isEmpty()) {
        for (const QString &pair : query.split(QLatin1Char('&'))) {
            const int eq = pair.indexOf(QLatin1Char('='));
            // Rejects a missing '=' (-1) and an empty key (0), and with them the empty pair that a
            // doubled or trailing '&' leaves. Only the first '=' splits, so a value may contain
            // more of them.
            if (eq <= 0) {
                error = QStringLiteral("parameter '%1' is not key=value").arg(pair);
                return false;
            }
            if (!SetServerValue(s, decode(pair.left(eq)), decode(pair.mid(eq + 1)), seen, error))
                return false;
        }
    }
    return true;
}

// key=value words separated by spaces; a value may be 'quoted', with \' and
// \\ inside.
bool ParseKeywords(const QString &source, TServerSource &s, QString &error)
{
    QStringList seen;
    // The one cursor of the whole parse: skipSpace and the loops below all move it forward, and
    // each turn of the outer loop consumes one key=value word.
    int i = 0;
    const int n = int(source.size());
    const auto skipSpace = [&] {
        while (i < n && source[i].isSpace())
            ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= n)
            return true;
        const int keyStart = i;
        while (i < n && source[i] != QLatin1Char('=') && !source[i].isSpace())
            ++i;
        const QString key = source.mid(keyStart, i - keyStart);
        // Spaces are allowed on both sides of '='. The price is that an empty value has to be
        // quoted: in "dbname= user=app" the database name becomes "user=app", while dbname=''
        // stays empty.
        skipSpace();
        if (i >= n || source[i] != QLatin1Char('=')) {
            error = QStringLiteral("'%1' is not key=value").arg(key);
            return false;
        }
        ++i;
        skipSpace();
        QString value;
        if (i < n && source[i] == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                // The escaped character is copied without being looked at, so \' does not end the
                // value. The bound check leaves a backslash at the very end as plain text, and the
                // value then fails for want of its quote.
                if (source[i] == QLatin1Char('\\') && i + 1 < n) {
                    value += source[i + 1];
                    i += 2;
                } else if (source[i] == QLatin1Char('\'')) {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += source[i++];
                }
            }
            // The loop also ends when the text runs out, so only this flag tells a finished value
            // from one whose quote was never closed.
            if (!closed) {
                error = QStringLiteral("the value of '%1' lacks its closing quote").arg(key);
                return false;
            }
        } else {
            while (i < n && !source[i].isSpace()) {
                if (source[i] == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                value += source[i++];
            }
        }
        if (!SetServerValue(s, key, value, seen, error))
            return false;
    }
}

// The caller must know already that SOURCE is a server source, since whatever is not a URL is read
// as keywords. On false, S may be half filled and only ERROR counts.
bool ParseServerSource(const QString &source, TServerSource &s, QString &error)
{
    return IsUrl(source) ? ParseUrl(source, s, error) : ParseKeywords(source, s, error);
}

// A server source that did not parse, shown without whatever may be a
// password in it.
QString MaskedSource(const QString &source)
{
    // Works on the raw text, because a source that failed to parse has no complete fields to build
    // a display name from.
    QString shown = source;
    if (IsUrl(source)) {
        static const QRegularExpression userInfo(QStringLiteral("^(postgres(?:ql)?://[^:@/?]*):[^@/]*@"));
        shown.replace(userInfo, QStringLiteral("\\1@"));
        static const QRegularExpression param(QStringLiteral("([?&]password=)[^&]*"));
        shown.replace(param, QStringLiteral("\\1***"));
    } else {
        static const QRegularExpression word(
            QStringLiteral("(password\\s*=\\s*)('(?:\\\\.|[^'\\\\])*'?|\\S*)"));
        shown.replace(word, QStringLiteral("\\1***"));
    }
    return shown;
}

// The source comes first, then PGUSER, then the account the process runs as. Used for the password
// prompt and the password file; the connection itself is given the user of the source, even when
// that is empty. The result is empty if the account cannot be looked up.
QString UserOrDefault(const TServerSource &s)
{
    if (!s.User.isEmpty())
        return s.User;
    if (const QString u = qEnvironmentVariable("PGUSER"); !u.isEmpty())
        return u;
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

// One field of a password file line; '\' escapes the next character.
QStringList PasswordFileFields(const QString &line)
{
    // Splits the whole line, starting with one empty field. Once five fields exist a colon is
    // ordinary text, so db:5432:*:app:a:b ends in the password a:b.
    QStringList fields{QString()};
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size())
            fields.last() += line[++i];
        else if (line[i] == QLatin1Char(':') && fields.size() < 5)
            fields << QString();
        else
            fields.last() += line[i];
    }
    return fields;
}

// The password of the password file for S, or empty. Raises EDatabaseError
// for a file others may read, as the standard client will not use one.
QString PasswordFromFile(const TServerSource &s, const QString &shown)
{
    // PGPASSFILE replaces the file in the home directory; the two are not searched one after the
    // other.
    QString file = qEnvironmentVariable("PGPASSFILE");
    if (file.isEmpty()) {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            return {};
        file = home + QStringLiteral("/.pgpass");
    }
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {}; // no password file is no password
    if (!S_ISREG(st.st_mode))
        throw EDatabaseError(QStringLiteral("%1: the password file %2 is not a regular file").arg(shown, file));
    // One group or other bit is enough, be it read, write or execute: mode 0640 is refused, 0600
    // and 0400 pass. The message prints the mode as four octal digits.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw EDatabaseError(
            QStringLiteral("%1: the password file %2 may be read by others (mode %3), so it is not used; "
                           "make it private with: chmod 600 %2")
                .arg(shown, file)
                .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EDatabaseError(QStringLiteral("%1: cannot read the password file %2: %3").arg(shown, file, f.errorString()));
    // A host that begins with '/' is the directory of a local socket, and like a missing host it
    // is looked up in the file as localhost.
    const QString host = s.Host.isEmpty() || s.Host.startsWith(QLatin1Char('/')) ? QStringLiteral("localhost") : s.Host;
    QString port = s.Port > 0 ? QString::number(s.Port) : qEnvironmentVariable("PGPORT");
    if (port.isEmpty())
        port = QStringLiteral("5432");
    const QString user = UserOrDefault(s);
    // A server takes the user's name for a database that is not named, so the lookup does the
    // same.
    const QString db = s.DatabaseName.isEmpty() ? user : s.DatabaseName;
    // In the order of the file's first four fields, since the loop below compares them index by
    // index.
    const QString wanted[4] = {host, port, db, user};
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = PasswordFileFields(line);
        // A short line is passed over without an error. More than five fields cannot come back, as
        // the fifth takes the rest of the line.
        if (fields.size() != 5)
            continue;
        bool match = true;
        for (int i = 0; i < 4 && match; ++i)
            match = fields[i] == QLatin1String("*") || fields[i] == wanted[i];
        // The first matching line wins, even if its password is empty, so a line with '*' hides
        // more exact lines below it.
        if (match)
            return fields[4];
    }
    return {};
}

// Passwords typed at the prompt, by source: asked once per process.
QHash<QString, QString> &TypedPasswords()
{
    // The key is the text of SourceDisplayName, which leaves out sslmode and connect_timeout, so
    // two sources that differ only in those share one password. The table lives until the process
    // ends and is filled only by ConnectServer.
    static QHash<QString, QString> typed;
    return typed;
}

// Asks for a password on the terminal without echo; empty when standard
// input is no terminal or nothing was typed.
QString PromptPassword(const QString &user, const QString &shown)
{
    if (!::isatty(STDIN_FILENO))
        return {};
    // The prompt goes to standard error, so it does not mix with results written to standard
    // output. It has no newline and must be flushed to be seen before the program waits.
    QTextStream err(stderr);
    err << QStringLiteral("Password for %1 on %2: ").arg(user, shown);
    err.flush();
    termios old {};
    const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        // Only ECHO is taken away, so line editing still works while typing. OLD is kept unchanged
        // to restore the terminal, and TCSAFLUSH drops whatever was typed before the prompt
        // appeared.
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // End of input stops the loop as a newline does; with nothing read before it the result is
    // empty, which ConnectServer treats as no answer.
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line += char(c);
    if (haveTerm)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the line of the prompt is ended here.
    err << "\n";
    err.flush();
    return QString::fromLocal8Bit(line.c_str());
}

// Parses the source, finds a password and opens the connection, asking at the terminal if the
// server wants a password and none was found. On return the connection is open, and read-only if
// asked; on failure it is closed and an EDatabaseError names the source.
void ConnectServer(TSQLConnection &c, const QString &source, bool readOnly, const QString &typed, bool mayPrompt)
{
    TServerSource s;
    QString error;
    // The name for every message below and the key for remembered passwords; SOURCE itself is not
    // put into an error.
    const QString shown = SourceDisplayName(source);
    if (!ParseServerSource(source, s, error))
        throw EDatabaseError(QStringLiteral("%1: %2").arg(shown, error));
    c.SetDriverName(QStringLiteral("QPSQL"));
    c.SetHostName(s.Host);
    c.SetPort(s.Port);
    c.SetDatabaseName(s.DatabaseName);
    c.SetUserName(s.User);
    QStringList options;
    if (!s.SslMode.isEmpty())
        options << QStringLiteral("sslmode=") + s.SslMode;
    if (!s.ConnectTimeout.isEmpty())
        options << QStringLiteral("connect_timeout=") + s.ConnectTimeout;
    c.SetConnectOptions(options.join(QLatin1Char(';')));
    c.SetPasswordVariable(QString()); // looked up below, in its order
    // A password the user has just typed for this connection says more than
    // one the environment or the password file keeps.
    QString password = typed;
    // Each step runs only if the ones before it gave nothing, so the password file is not opened,
    // and cannot raise its errors, when the environment already has a password. One typed earlier
    // in this process comes last.
    if (password.isEmpty())
        password = qEnvironmentVariable("PGPASSWORD");
    if (password.isEmpty())
        password = qEnvironmentVariable("QMV_PG_PASSWORD");
    if (password.isEmpty())
        password = PasswordFromFile(s, shown);
    if (password.isEmpty())
        password = TypedPasswords().value(shown);
    c.SetPassword(password);
    // The outer try catches what the inner handler throws too, so a failed first attempt, an
    // unanswered prompt, a failed second attempt and a failed read-only statement share one
    // cleanup and one message form.
    try {
        try {
            // A prompt follows only if no password was found, the caller allows it and the message
            // holds "no password supplied". A wrong password is therefore reported and not asked
            // for again.
            c.Open();
        } catch (const EDatabaseError &e) {
            // As the standard client: ask only once the server wants one.
            if (!password.isEmpty() || !mayPrompt || !e.Message().contains(QLatin1String("no password supplied")))
                throw;
            password = PromptPassword(UserOrDefault(s), shown);
            if (password.isEmpty())
                throw EDatabaseError(e.Message() + QStringLiteral(" (") + kPasswordSources + QLatin1Char(')'));
            c.SetPassword(password);
            c.Open();
            // Reached only after the second Open succeeded, so a mistyped password is not
            // remembered and offered again.
            TypedPasswords().insert(shown, password);
        }
        // Sets the default for the transactions that follow in this session, so it has to be sent
        // after Open and before the connection is handed to the caller.
        if (readOnly)
            c.ExecSQL(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    } catch (const EDatabaseError &e) {
        c.SetPassword(QString());
        c.Close();
        throw EDatabaseError(QStringLiteral("%1: %2").arg(shown, e.Message()));
    }
    c.SetPassword(QString()); // not kept longer than the connection needs it
}

// ---------------------------------------------------------------- the catalog

enum class EKind { Other, Integer, Text };

// Kind decides what may take part in a tree: Other cannot be a detected key, and a detected parent
// column must have the same Kind as the key.
struct TColumnShape
{
    QString Name;
    EKind Kind = EKind::Other;
};

// A table (or view) as the catalog describes it.
struct TTableShape
{
    QString Name;
    // A view is not detected as a tree, but it stays in the list, so it can be shown and be named
    // with --table.
    bool IsView = false;
    QList<TColumnShape> Columns;
    QString PrimaryKey;                          // empty unless of exactly one column
    QList<std::pair<QString, QString>> SelfRefs; // column -> referenced column of the same table (empty: its key)
    QStringList ForeignColumns;                  // columns referring to other tables
};

EKind SqliteKind(const QString &declared)
{
    // SQLite's own affinity rules, in their order.
    const QString t = declared.toUpper();
    // The order settles types that match twice: a type whose name holds both INT and CHAR counts
    // as Integer. VARCHAR(40) is Text, and a column declared without a type is Other.
    if (t.contains(QLatin1String("INT")))
        return EKind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return EKind::Text;
    return EKind::Other;
}

// Expects the catalog's short type names, not the SQL spellings such as integer. Types outside the
// two lists, uuid or numeric for example, are Other, so a table keyed by them is not detected and
// needs its columns named.
EKind PostgresKind(const QString &type)
{
    if (type == QLatin1String("int2") || type == QLatin1String("int4") || type == QLatin1String("int8"))
        return EKind::Integer;
    if (type == QLatin1String("text") || type == QLatin1String("varchar") || type == QLatin1String("bpchar"))
        return EKind::Text;
    return EKind::Other;
}

// Prepares and runs one catalog query with VALUES bound in order to its '?' marks. The result
// stands before its first row, so callers begin with next(), and being forward-only it can be read
// just once.
QSqlQuery Run(TSQLConnection &c, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q(c.Database());
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        c.RaiseError(QStringLiteral("Cannot read the tables of the database"), q.lastError());
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        c.RaiseError(QStringLiteral("Cannot read the tables of the database"), q.lastError());
    return q;
}

QList<TTableShape> SqliteShapes(TSQLConnection &c)
{
    QList<TTableShape> shapes;
    // '_' stands for any character in LIKE, so it is escaped; otherwise a user's table such as
    // sqlitexy would be hidden together with SQLite's own sqlite_ tables.
    QSqlQuery tables = Run(c, QStringLiteral("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') "
                                             "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    while (tables.next())
        shapes.append({tables.value(0).toString(), tables.value(1).toString() == QLatin1String("view"), {}, {}, {}, {}});
    for (TTableShape &t : shapes) {
        // The table name is bound as a value, so a name with quotes or spaces in it needs no
        // quoting here.
        QSqlQuery cols = Run(c, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid"), {t.Name});
        QStringList keys;
        while (cols.next()) {
            t.Columns.append({cols.value(0).toString(), SqliteKind(cols.value(1).toString())});
            // pk is 0 for a column outside the primary key and otherwise its place in the key, so
            // a key of two columns puts two names into the list and leaves PrimaryKey empty.
            if (cols.value(2).toInt() > 0)
                keys << cols.value(0).toString();
        }
        if (keys.size() == 1)
            t.PrimaryKey = keys.first();
        // Foreign keys of one column only: a key of several columns is no parent link.
        QSqlQuery fks = Run(c, QStringLiteral("SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)"),
                            {t.Name});
        // Each row is one column of a foreign key, and rows of the same key share an id. Whether a
        // key has a single column is known only after all rows are read, hence the count first and
        // the second loop.
        QHash<int, int> columnsOf;
        QList<std::tuple<int, QString, QString, QString>> all;
        while (fks.next()) {
            ++columnsOf[fks.value(0).toInt()];
            all.append({fks.value(0).toInt(), fks.value(1).toString(), fks.value(2).toString(), fks.value(3).toString()});
        }
        for (const auto &[id, target, from, to] : all) {
            if (columnsOf.value(id) != 1)
                continue;
            // The target is spelled as in the REFERENCES clause, which may differ in case from the
            // table's own name. An empty "to" means the clause names no column, and DetectTree
            // then takes the key.
            if (target.compare(t.Name, Qt::CaseInsensitive) == 0)
                t.SelfRefs.append({from, to});
            else
                t.ForeignColumns << from;
        }
    }
    return shapes;
}

QList<TTableShape> PostgresShapes(TSQLConnection &c)
{
    QList<TTableShape> shapes;
    // Holds positions and not pointers, because appending to shapes may move its elements.
    QHash<QString, int> byName;
    // Only tables visible on the search path are read. They can be named without a schema, and no
    // two of them share a name, which is what lets byName use the bare name.
    QSqlQuery cols = Run(
        c, QStringLiteral("SELECT c.relname, c.relkind, a.attname, t.typname FROM pg_class c "
                          "JOIN pg_attribute a ON a.attrelid = c.oid JOIN pg_type t ON t.oid = a.atttypid "
                          "JOIN pg_namespace n ON n.oid = c.relnamespace "
                          "WHERE c.relkind IN ('r', 'p', 'v', 'm') AND pg_table_is_visible(c.oid) "
                          "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
                          "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY c.relname, a.attnum"));
    while (cols.next()) {
        const QString table = cols.value(0).toString();
        auto it = byName.find(table);
        if (it == byName.end()) {
            const QString kind = cols.value(1).toString();
            shapes.append({table, kind == QLatin1String("v") || kind == QLatin1String("m"), {}, {}, {}, {}});
            it = byName.insert(table, int(shapes.size()) - 1);
        }
        shapes[*it].Columns.append({cols.value(2).toString(), PostgresKind(cols.value(3).toString())});
    }
    // Single-column keys only, so element 1 of conkey is the whole key. The outer join is needed
    // because a primary key refers to nothing, and an inner join would drop its row. Ordering by
    // constraint name makes the order of SelfRefs, and so the choice in DetectTree, repeatable.
    QSqlQuery keys = Run(
        c, QStringLiteral("SELECT c.relname, k.contype, a.attname, fa.attname, k.confrelid = k.conrelid FROM pg_constraint k "
                          "JOIN pg_class c ON c.oid = k.conrelid "
                          "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] "
                          "LEFT JOIN pg_attribute fa ON fa.attrelid = k.confrelid AND fa.attnum = k.confkey[1] "
                          "WHERE pg_table_is_visible(c.oid) AND array_length(k.conkey, 1) = 1 "
                          "AND k.contype IN ('p', 'f') "
                          "ORDER BY c.relname, k.contype DESC, k.conname"));
    while (keys.next()) {
        // The column query leaves out the system schemas, so a constraint may belong to a table
        // that has no shape; it is passed over.
        const auto it = byName.constFind(keys.value(0).toString());
        if (it == byName.constEnd())
            continue;
        TTableShape &t = shapes[*it];
        if (keys.value(1).toString() == QLatin1String("p"))
            t.PrimaryKey = keys.value(2).toString();
        else if (keys.value(4).toBool())
            t.SelfRefs.append({keys.value(2).toString(), keys.value(3).toString()});
        else
            t.ForeignColumns << keys.value(2).toString();
    }
    return shapes;
}

// Both readers fill the same structure, so nothing after this depends on the server. A connection
// that is not PostgreSQL is read as SQLite.
QList<TTableShape> ReadShapes(TSQLConnection &c)
{
    c.CheckConnected();
    return c.IsPostgreSQL() ? PostgresShapes(c) : SqliteShapes(c);
}

// Returns a pointer into t.Columns, valid as long as T is not changed; DetectTree relies on this
// and compares columns by address. An exact match wins over one that differs in case. With columns
// "ID" and "Id", asking for "id" is ambiguous and gives null.
const TColumnShape *ColumnOf(const TTableShape &t, const QString &name)
{
    for (const TColumnShape &col : t.Columns)
        if (col.Name == name)
            return &col;
    // Unquoted names are case-insensitive in SQL: a unique match stands in.
    const TColumnShape *found = nullptr;
    for (const TColumnShape &col : t.Columns)
        if (col.Name.compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                return nullptr;
            found = &col;
        }
    return found;
}

// Prefers one of several self-references in DetectTree, and stands in for a reference when the
// table declares none.
bool IsParentName(const QString &name)
{
    return name.compare(QLatin1String("parent_id"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("parent"), Qt::CaseInsensitive) == 0
           || name.compare(QLatin1String("parentid"), Qt::CaseInsensitive) == 0;
}

// The key of T: its primary key, else a column "id".
const TColumnShape *KeyOf(const TTableShape &t)
{
    // PrimaryKey is also empty for a key of several columns, so such a table falls back to a
    // column "id" if it has one.
    if (!t.PrimaryKey.isEmpty())
        return ColumnOf(t, t.PrimaryKey);
    return ColumnOf(t, QStringLiteral("id"));
}

// KeyField and ParentField must be set before the call, since both are kept out of the choice of
// the list field. Whatever ListField and DisplayFields held before is replaced.
void FillListAndDisplay(const TTableShape &t, TTreeTable &tree)
{
    // Stands when the table has no other text column: the tree then shows its keys.
    tree.ListField = tree.KeyField;
    for (const TColumnShape &col : t.Columns)
        if (col.Kind == EKind::Text && col.Name != tree.KeyField && col.Name != tree.ParentField) {
            tree.ListField = col.Name;
            break;
        }
    tree.DisplayFields.clear();
    const TColumnShape *name = ColumnOf(t, QStringLiteral("name"));
    const TColumnShape *code = ColumnOf(t, QStringLiteral("code"));
    // All four names have to be there: a table with id, parent_id, code and name lists by name and
    // shows code and name together. With any one missing, the first text column found above stays
    // and nothing is added for display.
    if (name && code && tree.KeyField.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0
        && tree.ParentField.compare(QLatin1String("parent_id"), Qt::CaseInsensitive) == 0) {
        tree.ListField = name->Name;
        tree.DisplayFields = QStringList{code->Name, name->Name};
    }
}

// T as a tree table, when it is one.
bool DetectTree(const TTableShape &t, TTreeTable &tree)
{
    if (t.IsView)
        return false;
    const TColumnShape *key = KeyOf(t);
    // Without a usable key no column can be matched to it. ChooseTreeTable can still use such a
    // table, with the columns given by the user.
    if (!key || key->Kind == EKind::Other)
        return false;
    const TColumnShape *parent = nullptr;
    for (const auto &[from, to] : t.SelfRefs) {
        const TColumnShape *col = ColumnOf(t, from);
        const TColumnShape *target = to.isEmpty() ? key : ColumnOf(t, to);
        // Compares addresses, which works as key, col and target all point into t.Columns. A
        // reference to a unique column other than the key is no parent link, nor is one from the
        // key to itself.
        if (!col || target != key || col == key || col->Kind != key->Kind)
            continue;
        // The first suitable column is taken and gives way only to one with a parent name:
        // manager_id followed by parent_id ends as parent_id, while the reverse order changes
        // nothing.
        if (!parent || (IsParentName(col->Name) && !IsParentName(parent->Name)))
            parent = col;
    }
    // Guesses by name only if the table declares no reference to itself; declared ones that were
    // all turned down above are not overruled. A column that refers to another table is left out
    // even if it is called parent.
    if (!parent && t.SelfRefs.isEmpty())
        for (const TColumnShape &col : t.Columns)
            if (IsParentName(col.Name) && &col != key && col.Kind == key->Kind && !t.ForeignColumns.contains(col.Name)) {
                parent = &col;
                break;
            }
    if (!parent)
        return false;
    // TREE is written only from here on, so a caller that gets false finds it as it was.
    tree.Table = t.Name;
    tree.KeyField = key->Name;
    tree.ParentField = parent->Name;
    FillListAndDisplay(t, tree);
    return true;
}

QString ListTables(const QList<TTableShape> &shapes)
{
    if (shapes.isEmpty())
        return QStringLiteral("no tables");
    QStringList parts;
    for (const TTableShape &t : shapes) {
        TTreeTable tree;
        // A tree table is listed with its columns, any other by its bare name, so one message
        // shows which tables can be chosen as they are.
        parts << (DetectTree(t, tree) ? DescribeTreeTable(tree) : t.Name);
    }
    return parts.join(QStringLiteral(", "));
}

// Canonical text of a key or parent value, so that 7, 7.0 and "7" of an
// integer column are one key; a Null stays a null QString.
QString KeyText(const QVariant &v, bool integerKey)
{
    // MeasureTree tells a missing key from an empty one by isNull(), so a Null must stay apart
    // from an empty text.
    if (v.isNull())
        return QString();
    if (integerKey) {
        bool ok = false;
        // toLongLong rounds a fraction, so a double counts as an integer only if nothing was lost:
        // 7.0 gives "7", but 7.5 becomes 8, differs from the original and is kept as "7.5". Text
        // that is no number falls through too.
        const qint64 i = v.toLongLong(&ok);
        if (ok && (v.typeId() != QMetaType::Double || double(i) == v.toDouble()))
            return QString::number(i);
    }
    // A value that is not Null must not come out as a null QString, or it would be counted as a
    // missing key or as a top-level record.
    const QString s = v.toString();
    return s.isNull() ? QStringLiteral("") : s;
}

} // namespace

// ---------------------------------------------------------------- sources

bool IsServerSource(const QString &Source)
{
    // Whatever matches neither form is taken as the path of a SQLite file.
    return IsUrl(Source) || IsKeywordString(Source);
}

QString SourceDisplayName(const QString &Source)
{
    if (!IsServerSource(Source))
        return Source;
    TServerSource s;
    QString error;
    if (!ParseServerSource(Source, s, error))
        return MaskedSource(Source);
    QString shown = QStringLiteral("postgresql://");
    if (!s.User.isEmpty())
        shown += s.User + QLatin1Char('@');
    // An IPv6 address gets its brackets back; without them its last group would read as a port.
    shown += s.Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + s.Host + QLatin1Char(']') : s.Host;
    if (s.Port > 0)
        shown += QLatin1Char(':') + QString::number(s.Port);
    if (!s.DatabaseName.isEmpty())
        shown += QLatin1Char('/') + s.DatabaseName;
    return shown;
}

// Gives the reason why a SQLite file cannot be written, or an empty text. Nothing is opened, and a
// server source is not examined: its empty answer says nothing about the rights there.
QString SourceWriteProblem(const QString &Source)
{
    if (IsServerSource(Source))
        return {};
    const QFileInfo fi(Source);
    const QByteArray path = QFile::encodeName(fi.absoluteFilePath());
    if (::access(path.constData(), W_OK) != 0)
        return QStringLiteral("%1 cannot be written (%2)").arg(Source, QString::fromLocal8Bit(std::strerror(errno)));
    // SQLite writes its journal beside the file: without that a write fails.
    const QByteArray folder = QFile::encodeName(fi.absolutePath());
    // Creating a file in a folder takes search permission besides write permission.
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the folder of %1 cannot be written (%2), and SQLite keeps its journal there")
            .arg(Source, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// Checks only the wording of a server source, without connecting; empty for a file path and for a
// source that parses.
QString ServerSourceProblem(const QString &Source)
{
    if (!IsServerSource(Source))
        return {};
    TServerSource s;
    QString error;
    if (!ParseServerSource(Source, s, error))
        return QStringLiteral("%1: %2").arg(SourceDisplayName(Source), error);
    return {};
}

void OpenSource(TSQLConnection &Connection, const QString &Source, bool ReadOnly, const QString &TypedPassword,
                bool MayPrompt)
{
    // The typed password and the leave to prompt matter only on this path; a file source ignores
    // both.
    if (IsServerSource(Source)) {
        ConnectServer(Connection, Source, ReadOnly, TypedPassword, MayPrompt);
        return;
    }
    try {
        Connection.SetDatabaseName(Source);
        // Not the driver's five seconds: a user waits for a locked file with
        // the window frozen, and is better told.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000");
        if (ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        Connection.SetConnectOptions(options);
        Connection.Open();
    } catch (const EDatabaseError &e) {
        // A message that already begins with the path goes on unchanged, so the name does not
        // appear twice.
        if (e.Message().startsWith(Source))
            throw;
        throw EDatabaseError(QStringLiteral("%1: %2").arg(Source, e.Message()));
    }
}

// Returns the first problem as a phrase without the source's name, to be put behind it, or an
// empty text if the table and the tree's columns exist.
QString TreeTableProblem(TSQLConnection &Connection, const TTreeTable &Table)
{
    QSqlDatabase &db = Connection.Database();
    if (!db.tables(QSql::TableType(QSql::Tables | QSql::Views)).contains(Table.Table))
        return QStringLiteral("has no table '%1' (qmvtree sample writes one)").arg(Table.Table);
    const QSqlRecord columns = db.record(Table.Table);
    // Pairs each column with the role it has in the tree, so the message can say which setting
    // names the missing column.
    const std::pair<const char *, const QString *> fields[] = {
        {"KeyField", &Table.KeyField}, {"ListField", &Table.ListField}, {"ParentField", &Table.ParentField}};
    for (const auto &[property, column] : fields)
        if (!columns.contains(*column))
            return QStringLiteral("table '%1' has no column '%2', the tree's %3")
                .arg(Table.Table, *column, QLatin1String(property));
    for (const QString &column : Table.DisplayFields)
        if (!columns.contains(column))
            return QStringLiteral("table '%1' has no column '%2', named by --display").arg(Table.Table, column);
    return {};
}

// ---------------------------------------------------------------- tree tables

QList<TTreeTable> FindTreeTables(TSQLConnection &Connection)
{
    // One entry for each table DetectTree accepts, in the catalog's order by name; the list is
    // empty if there is none.
    QList<TTreeTable> trees;
    for (const TTableShape &t : ReadShapes(Connection)) {
        TTreeTable tree;
        if (DetectTree(t, tree))
            trees.append(tree);
    }
    return trees;
}

// Gives for example: nodes (key id, parent parent_id, list name, display code;name). The display
// part is left out when there are no display fields.
QString DescribeTreeTable(const TTreeTable &Table)
{
    QString text = QStringLiteral("%1 (key %2, parent %3, list %4")
                       .arg(Table.Table, Table.KeyField, Table.ParentField, Table.ListField);
    if (!Table.DisplayFields.isEmpty())
        text += QStringLiteral(", display %1").arg(Table.DisplayFields.join(QLatin1Char(';')));
    return text + QLatin1Char(')');
}

QString DescribeTables(TSQLConnection &Connection)
{
    return ListTables(ReadShapes(Connection));
}

TTreeTableChoice ChooseTreeTable(TSQLConnection &Connection, const TTreeTableRequest &Request)
{
    // Each early return below leaves its reason in Problem; an empty Problem is the mark of
    // success, and only then is Tree complete.
    TTreeTableChoice choice;
    const QList<TTableShape> shapes = ReadShapes(Connection);
    const TTableShape *table = nullptr;
    bool detected = false;
    if (Request.Table.isEmpty()) {
        // The pointers refer to elements of shapes, which is const and lives to the end of the
        // function.
        QList<std::pair<const TTableShape *, TTreeTable>> found;
        for (const TTableShape &t : shapes) {
            TTreeTable tree;
            if (DetectTree(t, tree))
                found.append({&t, tree});
        }
        if (found.size() != 1) {
            if (found.isEmpty()) {
                choice.Problem = shapes.isEmpty() ? QStringLiteral("has no tables")
                                                  : QStringLiteral("has no self-referencing table (a key and a "
                                                                   "column of its kind referring to it) among its "
                                                                   "tables: %1; name one with --table T --key K "
                                                                   "--parent P")
                                                        .arg(ListTables(shapes));
            } else {
                QStringList names;
                for (const auto &f : found)
                    names << DescribeTreeTable(f.second);
                choice.Problem = QStringLiteral("has %1 self-referencing tables: %2; choose one with --table T")
                                     .arg(found.size())
                                     .arg(names.join(QStringLiteral(", ")));
                // Set only when there are several candidates, the one failure that picking from a
                // list can settle.
                choice.AskTable = true;
            }
            return choice;
        }
        table = found.first().first;
        choice.Tree = found.first().second;
        detected = true;
    } else {
        // An exact name wins. Otherwise a match that ignores case is accepted if it is the only
        // one: with Nodes and NODES in the database, "nodes" is reported as missing.
        for (const TTableShape &t : shapes)
            if (t.Name == Request.Table)
                table = &t;
        if (!table) {
            int hits = 0;
            for (const TTableShape &t : shapes)
                if (t.Name.compare(Request.Table, Qt::CaseInsensitive) == 0) {
                    table = &t;
                    ++hits;
                }
            if (hits != 1)
                table = nullptr;
        }
        if (!table) {
            choice.Problem = QStringLiteral("has no table '%1' (its tables: %2)").arg(Request.Table, ListTables(shapes));
            return choice;
        }
        detected = DetectTree(*table, choice.Tree);
        if (!detected) {
            // Starts over with the table and a likely key. The parent is left empty, so the check
            // further down asks for --parent unless the request names one.
            choice.Tree = TTreeTable();
            choice.Tree.Table = table->Name;
            const TColumnShape *key = KeyOf(*table);
            choice.Tree.KeyField = key ? key->Name : QString();
            choice.Tree.ParentField.clear();
        }
    }
    TTreeTable &tree = choice.Tree;
    // Resolves a name from the request to the catalog's spelling. An empty name means the option
    // was not given: INTO keeps its detected value and the call succeeds. On failure Problem is
    // set and the caller only has to return.
    const auto column = [&](const QString &name, const char *option, QString &into) {
        if (name.isEmpty())
            return true;
        const TColumnShape *col = ColumnOf(*table, name);
        if (!col) {
            choice.Problem = QStringLiteral("table '%1' has no column '%2' (%3)").arg(table->Name, name, QLatin1String(option));
            return false;
        }
        into = col->Name;
        return true;
    };
    if (!column(Request.KeyField, "--key", tree.KeyField) || !column(Request.ParentField, "--parent", tree.ParentField))
        return choice;
    if (tree.KeyField.isEmpty()) {
        choice.Problem = QStringLiteral("table '%1' has no primary key and no column 'id': name its key with --key K")
                             .arg(table->Name);
        return choice;
    }
    if (tree.ParentField.isEmpty()) {
        choice.Problem = QStringLiteral("table '%1' has no column referring to its key '%2': name the parent column "
                                        "with --parent P")
                             .arg(table->Name, tree.KeyField);
        return choice;
    }
    // Reached when one option names a column that detection gave the other role, such as --parent
    // id on a table keyed by id. Both names have the catalog's spelling by now, so a plain
    // comparison is enough.
    if (tree.KeyField == tree.ParentField) {
        choice.Problem = QStringLiteral("--key and --parent name the same column '%1'").arg(tree.KeyField);
        return choice;
    }
    // The list and display fields depend on the key and the parent: a text column turned into the
    // key by --key must no longer be the list field. With neither option given, what DetectTree
    // filled in stands.
    const bool columnsChanged = !detected || !Request.KeyField.isEmpty() || !Request.ParentField.isEmpty();
    if (columnsChanged)
        FillListAndDisplay(*table, tree);
    if (!Request.ListField.isEmpty()) {
        if (!column(Request.ListField, "--list", tree.ListField))
            return choice;
        if (!Request.DisplayGiven)
            tree.DisplayFields.clear(); // the sample's "code - name" would hide the list field asked for
    }
    // The flag and not the list is tested, so an option given with no columns clears the display
    // fields instead of keeping the detected ones.
    if (Request.DisplayGiven) {
        tree.DisplayFields.clear();
        for (const QString &name : Request.DisplayFields) {
            QString real;
            if (!column(name, "--display", real))
                return choice;
            tree.DisplayFields << real;
        }
    }
    return choice;
}

// Reads the key and parent columns once, then links the records by position in memory. Time and
// memory grow with the number of records, and broken data such as duplicate keys, missing parents
// and cycles is counted, not raised as an error.
TTreeFigures MeasureTree(TSQLConnection &Connection, const TTreeTable &Table)
{
    QSqlQuery q(Connection.Database());
    q.setForwardOnly(true);
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3")
                            .arg(Connection.QuoteName(Table.KeyField, false), Connection.QuoteName(Table.ParentField, false),
                                 Connection.QuoteName(Table.Table, true));
    if (!q.exec(sql))
        Connection.RaiseError(QStringLiteral("Cannot read table '%1'").arg(Table.Table), q.lastError());
    const QSqlRecord rec = q.record();
    const QMetaType keyType = rec.field(0).metaType();
    const bool integerKey = keyType.id() == QMetaType::Int || keyType.id() == QMetaType::LongLong
                            || keyType.id() == QMetaType::UInt || keyType.id() == QMetaType::ULongLong
                            || keyType.id() == QMetaType::Short;
    std::vector<QString> keys, parents;
    while (q.next()) {
        // Each value is tested besides the column's type, because a SQLite column may deliver
        // integers without being declared as one. Parents go through the same conversion, or a
        // parent "7" would miss the key 7.
        keys.push_back(KeyText(q.value(0), integerKey || q.value(0).typeId() == QMetaType::LongLong));
        parents.push_back(KeyText(q.value(1), integerKey || q.value(1).typeId() == QMetaType::LongLong));
    }
    TTreeFigures f;
    const qint64 n = qint64(keys.size());
    f.Records = n;
    // With a duplicated key, the children hang on the record that came first; the later ones are
    // still counted but get no children.
    QHash<QString, qint64> first; // key -> its first record
    QHash<QString, int> seen;
    for (qint64 i = 0; i < n; ++i) {
        // Such a record still has its own place in the tree, but no parent value can refer to it.
        if (keys[i].isNull()) {
            ++f.NullKeys;
            continue;
        }
        if (!first.contains(keys[i]))
            first.insert(keys[i], i);
        // Testing for exactly 2 counts a key once however often it repeats: a key found five times
        // adds 1 to DuplicateKeys.
        if (++seen[keys[i]] == 2) {
            ++f.DuplicateKeys;
            if (f.SomeDuplicates.size() < 10)
                f.SomeDuplicates << keys[i];
        }
    }
    // Both are negative, so "at >= 0" below means a real record.
    constexpr qint64 kTop = -1, kOrphan = -2;
    std::vector<qint64> up(n);
    for (qint64 i = 0; i < n; ++i) {
        if (parents[i].isNull()) {
            up[i] = kTop;
            ++f.TopLevel;
        } else if (const auto it = first.constFind(parents[i]); it != first.constEnd()) {
            // A record that names itself as parent gets its own index here and is found later as a
            // cycle of one.
            up[i] = *it;
        } else {
            up[i] = kOrphan;
            ++f.Orphans;
            if (f.SomeOrphans.size() < 10)
                f.SomeOrphans << (keys[i].isNull() ? QStringLiteral("(null)") : keys[i]);
        }
    }
    // One walk up from each record not yet settled, along the records not yet
    // seen; every record is stepped on once. A walk that meets its own path
    // has found a cycle: the path from that record on is the cycle.
    enum : char { Unseen, OnPath, Settled };
    std::vector<char> state(n, Unseen);
    std::vector<qint64> depth(n, -1); // -1: not under the top level
    std::vector<qint64> path;
    std::vector<bool> onCycle(n, false);
    for (qint64 i = 0; i < n; ++i) {
        if (state[i] != Unseen)
            continue;
        path.clear();
        qint64 at = i;
        // Stops at the top level, at an orphan's missing parent or at a record already seen.
        // Earlier walks leave all their records Settled, so OnPath can only mean the current path.
        while (at >= 0 && state[at] == Unseen) {
            state[at] = OnPath;
            path.push_back(at);
            at = up[at];
        }
        qint64 d = -1;
        if (at == kTop) {
            d = 0;
        } else if (at >= 0 && state[at] == OnPath) {
            // Goes back from the end of the path to the record met again. If 5 leads to 3, 3 to 7
            // and 7 to 3, the path is 5, 3, 7 and at is 3: 7 and 3 are marked, while 5 only leads
            // into the cycle.
            for (auto it = path.rbegin(); it != path.rend(); ++it) {
                ++f.OnCycles;
                onCycle[*it] = true;
                if (*it == at)
                    break;
            }
        } else if (at >= 0) {
            // Joins a branch settled before. Its depth may be -1, below an orphan or a cycle, and
            // this path then gets none either.
            d = depth[at];
        }
        // Runs from the uppermost record down to the one the walk began at. With d = 0 the path
        // child, parent, root gives root 1, parent 2 and child 3; with d = -1 the depths stay
        // unset and the records are only marked Settled.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (d >= 0)
                depth[*it] = ++d;
            state[*it] = Settled;
            // Strictly greater, so of several records at the greatest depth the first one reached
            // stays DeepestKey.
            if (d > f.Depth) {
                f.Depth = d;
                f.DeepestKey = keys[*it];
            }
        }
    }
    // Taken in record order and not in the order of the walks, at most ten. None of these keys is
    // Null, since a record on a cycle is found through its key.
    for (qint64 i = 0; i < n && f.SomeOnCycles.size() < 10; ++i)
        if (onCycle[i])
            f.SomeOnCycles << keys[i];
    return f;
}

bool HasParentIndex(TSQLConnection &Connection, const TTreeTable &Table)
{
    // Set up only to ask about the index; the records are not read here.
    TSQLTable table;
    table.SetConnection(&Connection);
    table.SetTableName(Table.Table);
    return table.HasIndexOn(Table.ParentField);
}

} // namespace qmv
