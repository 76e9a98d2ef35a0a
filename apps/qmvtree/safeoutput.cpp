#include "apps/qmvtree/safeoutput.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qmv::app {

namespace {

// Where writing FILE would land: symbolic links followed as QSaveFile
// follows them (also to a target that does not exist yet), then made
// canonical as far as it exists.
QString ResolvedPath(const QString &file)
{
    QFileInfo fi(file);
    for (int depth = 0; depth < 128 && fi.isSymLink(); ++depth)
        fi.setFile(fi.symLinkTarget());
    if (fi.exists())
        return fi.canonicalFilePath();
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? fi.absoluteFilePath() : folder + QLatin1Char('/') + fi.fileName();
}

// One file under two names (a hard link, or paths canonicalisation misses).
bool SameInode(const QString &a, const QString &b)
{
#ifdef Q_OS_UNIX
    struct stat sa
    {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#else
    Q_UNUSED(a);
    Q_UNUSED(b);
    return false;
#endif
}

} // namespace

QString OutputProblem(const QString &output, const QStringList &inputs)
{
    const QFileInfo out(output);
    if (out.exists() && out.isDir())
        return QStringLiteral("%1 is a directory").arg(output);
    if (out.exists() && !out.isFile())
        return QStringLiteral("%1 is not a regular file (a device, a pipe or a socket); refusing to replace it")
            .arg(output);
    const QString target = ResolvedPath(output);
    for (const QString &input : inputs) {
        if (!QFileInfo::exists(input))
            continue;
        const QString source = ResolvedPath(input);
        if (target == source || SameInode(output, input))
            return QStringLiteral("%1 is the input file %2; refusing to write over it").arg(output, input);
        // A journal beside a database may hold its committed changes.
        for (const char *side : {"-journal", "-wal", "-shm"})
            if (target == source + QLatin1String(side))
                return QStringLiteral("%1 belongs to the input database %2; refusing to write over it")
                    .arg(output, input);
    }
    return {};
}

QString SqliteSourceProblem(const QString &file)
{
    const QFileInfo fi(file);
    if (!fi.exists())
        return QStringLiteral("%1: no such file").arg(file);
    if (fi.isDir())
        return QStringLiteral("%1 is a directory").arg(file);
    if (!fi.isFile())
        return QStringLiteral("%1 is not a regular file").arg(file);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(file, f.errorString());
    const QByteArray header = f.read(100);
    f.close();
    if (header.isEmpty())
        return {}; // SQLite takes an empty file for an empty database
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return QStringLiteral("%1 is not an SQLite database").arg(file);

    // The header can be right while the rest is not, and another program may
    // hold the database locked: a first query tells.
    QString problem;
    const QString name = QStringLiteral("qmv-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        QSqlError error;
        if (!db.open()) {
            error = db.lastError();
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
                error = q.lastError();
        }
        if (error.isValid()) {
            switch (error.nativeErrorCode().toInt() & 0xff) { // primary result code
            case 5:                                           // SQLITE_BUSY
            case 6:                                           // SQLITE_LOCKED
                problem = QStringLiteral("%1: database is locked (another program is using it)").arg(file);
                break;
            case 26: // SQLITE_NOTADB
                problem = QStringLiteral("%1 is not an SQLite database").arg(file);
                break;
            default: problem = QStringLiteral("%1: %2").arg(file, error.text());
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return problem;
}

void SyncFile(const QString &file)
{
#ifdef Q_OS_UNIX
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot sync %1: %2").arg(file, f.errorString()).toStdString());
    if (::fsync(f.handle()) != 0)
        throw std::runtime_error(
            QStringLiteral("cannot sync %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
#else
    Q_UNUSED(file);
#endif
}

TSafeOutput::TSafeOutput(const QString &target) : FTarget(target), FFile(target) {}

TSafeOutput::~TSafeOutput()
{
    if (FFile.isOpen())
        FFile.cancelWriting(); // QSaveFile's destructor then removes the temporary
}

void TSafeOutput::Fail(const QString &reason)
{
    if (FFile.isOpen()) {
        FFile.cancelWriting();
        FFile.commit(); // removes the temporary now; the target is not touched
    }
    if (isOpen())
        QIODevice::close();
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(FTarget, reason).toStdString());
}

void TSafeOutput::Open()
{
    // Unbuffered: a short write shows at once, in writeData, not in a flush
    // whose error is lost.
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        Fail(FFile.errorString());
    QIODevice::open(QIODevice::WriteOnly);
}

qint64 TSafeOutput::writeData(const char *data, qint64 len)
{
    if (!FError.isEmpty())
        return -1;
    qint64 done = 0;
    while (done < len) {
        // After a short write, the next one meets the error and says why.
        const qint64 n = FFile.write(data + done, len - done);
        if (n <= 0) {
            FError = FFile.errorString();
            setErrorString(FError);
            return -1;
        }
        done += n;
    }
    FWritten += done;
    return done;
}

void TSafeOutput::Commit()
{
    if (!FError.isEmpty())
        Fail(FError);
    if (!FFile.flush())
        Fail(FFile.errorString());
#ifdef Q_OS_UNIX
    if (::fsync(FFile.handle()) != 0)
        Fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st
    {};
    if (::fstat(FFile.handle(), &st) != 0)
        Fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (qint64(st.st_size) != FWritten)
        Fail(QStringLiteral("%1 of %2 bytes reached the file").arg(qint64(st.st_size)).arg(FWritten));
#endif
    if (!FFile.commit())
        Fail(FFile.errorString());
    QIODevice::close();
}

} // namespace qmv::app
