#pragma once
// A PostgreSQL server of one test's own, to stop and start again while a
// dataset is open on it (the shared test server must stay up for the other
// programs). It runs as the test server's user (PostgreSQL refuses root),
// listens on a Unix socket in a temporary folder of its own (no port to
// share with anyone), and the folder is removed at the end.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

#include <unistd.h>

namespace qmv::test {

class TPrivatePgServer
{
public:
    TPrivatePgServer() = default;
    ~TPrivatePgServer()
    {
        if (FStarted)
            Stop();
    }
    TPrivatePgServer(const TPrivatePgServer &) = delete;
    TPrivatePgServer &operator=(const TPrivatePgServer &) = delete;

    // Makes and starts the server; false with Error() set when it cannot.
    // With a Password, the server asks every session for it (scram), where
    // it trusts every one otherwise.
    bool Start(const QString &Password = QString())
    {
        const QStringList bins = QDir(QStringLiteral("/usr/lib/postgresql"))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString &v : bins)
            if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v))) {
                FBin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(v);
                break;
            }
        if (FBin.isEmpty())
            return fail(QStringLiteral("no PostgreSQL server binaries"));
        if (!FDir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        FUser = qEnvironmentVariable("QMV_PG_USER");
        if (FUser.isEmpty())
            return fail(QStringLiteral("QMV_PG_USER is not set"));
        QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadOther | QFileDevice::ExeOther);
        if (geteuid() == 0 && !run(QStringLiteral("chown"), {FUser, FDir.path()}, false))
            return false;
        QStringList init{QStringLiteral("-D"), data(), QStringLiteral("-U"), FUser, QStringLiteral("-E"),
                         QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")};
        if (Password.isEmpty()) {
            init << QStringLiteral("--auth=trust");
        } else {
            QFile pw(FDir.filePath(QStringLiteral("pwfile")));
            if (!pw.open(QIODevice::WriteOnly) || pw.write(Password.toUtf8() + '\n') < 0 || !pw.flush())
                return fail(QStringLiteral("cannot write the password file"));
            pw.close();
            if (geteuid() == 0 && !run(QStringLiteral("chown"), {FUser, pw.fileName()}, false))
                return false;
            init << QStringLiteral("--auth=scram-sha-256") << QStringLiteral("--pwfile=") + pw.fileName();
        }
        if (!run(FBin + QStringLiteral("initdb"), init))
            return false;
        return StartAgain();
    }

    // Fast stop: open sessions end, the port refuses.
    bool Stop()
    {
        FStarted = false;
        return run(FBin + QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                    QStringLiteral("stop")});
    }

    bool StartAgain()
    {
        FStarted = run(FBin + QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), data(), QStringLiteral("-l"), FDir.filePath(QStringLiteral("server.log")),
                        QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                        QStringLiteral("-p %1 -k %2 -c listen_addresses= -c fsync=off").arg(FPort).arg(FDir.path()),
                        QStringLiteral("start")});
        return FStarted;
    }

    // Connect with the socket's folder as the host name.
    QString Host() const { return FDir.path(); }
    int Port() const { return FPort; }
    QString User() const { return FUser; }
    QString Error() const { return FError; }

private:
    QString data() const { return FDir.filePath(QStringLiteral("data")); }
    bool fail(const QString &why)
    {
        FError = why;
        return false;
    }
    // As the server's user when this runs as root.
    bool run(const QString &program, const QStringList &args, bool asUser = true)
    {
        QProcess p;
        if (asUser && geteuid() == 0)
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), FUser, QStringLiteral("--"), program} + args);
        else
            p.start(program, args);
        if (!p.waitForFinished(90000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(QStringLiteral("%1 failed: %2 %3")
                            .arg(program, QString::fromLocal8Bit(p.readAllStandardError()),
                                 QString::fromLocal8Bit(p.readAllStandardOutput())));
        return true;
    }

    QTemporaryDir FDir;
    QString FBin, FUser, FError;
    int FPort = 5432; // names the socket file only
    bool FStarted = false;
};

} // namespace qmv::test
