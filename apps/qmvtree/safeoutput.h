#pragma once
// Files the qmvtree commands read and write, handled so that a user's data is
// never lost or misreported.
//
// Outputs. An output goes to a temporary file in the target's folder and
// replaces the target only once every byte was written, flushed and synced;
// on any failure the temporary goes and an existing target keeps its content.
// Qt's file device takes a write that stopped part-way (a full disk, a file
// size limit) for a success and loses the error of the last flush, so
// TSafeOutput writes unbuffered and counts every byte itself.
//
// Inputs. SQLite opens almost anything and reports the cause only at the
// first query ("Table 'nodes' not found" for a text file or a locked
// database), so a source is looked at before it is opened and the message
// names what is really wrong with it.
#include <QIODevice>
#include <QSaveFile>
#include <QString>
#include <QStringList>

namespace qmv::app {

// Why OUTPUT may not be written as an output file, or empty when it may: it
// resolves (through symbolic and hard links) to one of INPUTS or to an SQLite
// side file of one (its journal), or it names something that is not a
// regular file (a directory, a device, a pipe).
QString OutputProblem(const QString &output, const QStringList &inputs);

// Why FILE cannot be read as an SQLite database, or empty when it can: "no
// such file", "is a directory", "is not a regular file", the system's reason
// it cannot be read, "not an SQLite database", "database is locked". An empty
// file is an empty database. Opens the file read-only, only to look.
QString SqliteSourceProblem(const QString &file);

// Flushes FILE's data to the disk; raises std::runtime_error with the
// system's reason.
void SyncFile(const QString &file);

// An output file written through a temporary. Every failure raises
// std::runtime_error naming the target and the system's reason; destroying
// an output that was not committed removes the temporary.
class TSafeOutput : public QIODevice
{
public:
    explicit TSafeOutput(const QString &target);
    ~TSafeOutput() override;

    void Open();   // creates the temporary in the target's folder
    void Commit(); // flush, sync, then rename over the target

    QString Target() const { return FTarget; }
    // The reason of the first write that failed; empty while all went well.
    QString WriteError() const { return FError; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    [[noreturn]] void Fail(const QString &reason);

    QString FTarget;
    QSaveFile FFile;
    qint64 FWritten = 0; // bytes the file took, compared with its size at the end
    QString FError;      // the first write failure; later writes are refused
};

} // namespace qmv::app
