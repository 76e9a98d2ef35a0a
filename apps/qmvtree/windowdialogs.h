#pragma once
// The questions the window of `qmvtree show` asks: a file to open, a server to
// connect to, which table of a source, a key to go to, a file to export to;
// and the progress of a long export, which the user may cancel.
// Each goes through a replaceable function of TWindowDialogs, the way
// MessageDlg does for the library, so that a test answers it without a
// screen; DefaultWindowDialogs() shows the real dialogs.
//
// Passwords. The server dialog asks the password in a password field; it is
// handed to the connection for one connect and never stored: not in the
// settings, not in the recent list, not in the source text (ConnectionText
// leaves it out), not in a message.
#include "apps/qmvtree/progress.h"
#include "apps/qmvtree/treesource.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLineEdit;
class QSpinBox;

namespace qmv {

// What the server dialog asks.
struct TServerLogin
{
    QString Host = QStringLiteral("localhost");
    int Port = 5432;
    QString Database;
    QString User;
    QString Password; // in memory only, for one connect

    // The source text of the server, "host=... port=... dbname=... user=...",
    // without the password; values with spaces or quotes are quoted the way
    // PostgreSQL's connection strings quote them.
    QString ConnectionText() const;
};

// The dialog of File > Connect to server.
class TConnectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TConnectDialog(const TServerLogin &Initial, QWidget *Parent = nullptr);
    // The values as typed, the password included.
    TServerLogin Login() const;

    QLineEdit *HostEdit() const { return FHost; }
    QSpinBox *PortEdit() const { return FPort; }
    QLineEdit *DatabaseEdit() const { return FDatabase; }
    QLineEdit *UserEdit() const { return FUser; }
    QLineEdit *PasswordEdit() const { return FPassword; }

private:
    QLineEdit *FHost = nullptr;     // owned (Qt child)
    QSpinBox *FPort = nullptr;      // owned (Qt child)
    QLineEdit *FDatabase = nullptr; // owned (Qt child)
    QLineEdit *FUser = nullptr;     // owned (Qt child)
    QLineEdit *FPassword = nullptr; // owned (Qt child)
};

struct TWindowDialogs
{
    // A file to open; empty: cancelled.
    std::function<QString(QWidget *Parent, const QString &Caption, const QString &Filter)> OpenFileName;
    // A file to write; empty: cancelled. Suggested is the name offered.
    std::function<QString(QWidget *Parent, const QString &Caption, const QString &Filter, const QString &Suggested)>
        SaveFileName;
    // The server to connect to, Login filled with what was used last; false:
    // cancelled.
    std::function<bool(QWidget *Parent, TServerLogin &Login)> ServerLogin;
    // The password for a server source of the recent list; false: cancelled.
    // An empty password leaves it to the environment (QMV_PG_PASSWORD).
    std::function<bool(QWidget *Parent, const QString &Source, QString &Password)> AskPassword;
    // Which of several tables to show; its index, -1: cancelled.
    std::function<int(QWidget *Parent, const QString &Source, const QList<TTreeTable> &Tables)> ChooseTable;
    // A key to go to, Key filled with the last one; false: cancelled.
    std::function<bool(QWidget *Parent, const QString &KeyField, QString &Key)> AskKey;
    // The progress of an export or a print preview, with its Cancel
    // (progress.h); none: the work runs to its end unseen.
    TProgressFactory Progress;
};

// The real dialogs: QFileDialog, TConnectDialog, QInputDialog, QProgressDialog.
TWindowDialogs DefaultWindowDialogs();

// How a table is named in the table question: "nodes (id, parent_id: name)".
QString TreeTableTitle(const TTreeTable &Tree);

} // namespace qmv
