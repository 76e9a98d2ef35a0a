/*
 * Puts the window's questions to the user through Qt dialogs and hands the answers back as plain
 * values. DefaultWindowDialogs fills a TWindowDialogs with capture-free functions, each of which
 * runs its dialog to the end before it returns. For a server, the caller's login fills a
 * TConnectDialog, and Login() is copied back only when the dialog is accepted. ConnectionText then
 * turns such a login into source text, with ConnValue quoting the parts that need it.
 */
#include "apps/qmvtree/windowdialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qmv {

namespace {

// A value of a connection string: bare when it can be, else in single quotes
// with quotes and backslashes escaped.
QString ConnValue(const QString &Value)
{
    // An empty value counts as not plain, so it is written as '' and the word keeps a visible
    // value.
    bool plain = !Value.isEmpty();
    for (const QChar c : Value)
        if (c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('\\') || c == QLatin1Char('='))
            plain = false;
    if (plain)
        return Value;
    QString quoted = Value;
    // Backslashes are doubled first; the other order would double those just added before quotes.
    // So a\b'c becomes a\\b'c, then a\\b\'c.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// Host db1, port 5433, database "my data" and no user give: host=db1 port=5433 dbname='my data'. A
// port of 0 or less and an empty user are left out, while host and dbname are written even when
// empty.
QString TServerLogin::ConnectionText() const
{
    QStringList parts;
    parts << QStringLiteral("host=") + ConnValue(Host);
    if (Port > 0)
        parts << QStringLiteral("port=%1").arg(Port);
    parts << QStringLiteral("dbname=") + ConnValue(Database);
    if (!User.isEmpty())
        parts << QStringLiteral("user=") + ConnValue(User);
    return parts.join(QLatin1Char(' '));
}

// Initial fills the fields except the password, which starts empty even if Initial holds one. The
// focus goes to the first thing likely to be missing: the database, or the password when a
// database is given.
TConnectDialog::TConnectDialog(const TServerLogin &Initial, QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(tr("Connect to a PostgreSQL server"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    FHost = new QLineEdit(Initial.Host, this);
    FHost->setObjectName(QStringLiteral("host"));
    FPort = new QSpinBox(this);
    FPort->setObjectName(QStringLiteral("port"));
    // The range must come before the value: a new spin box stops at 99 and would cut 5432 down to
    // that.
    FPort->setRange(1, 65535);
    FPort->setValue(Initial.Port > 0 ? Initial.Port : 5432);
    FDatabase = new QLineEdit(Initial.Database, this);
    FDatabase->setObjectName(QStringLiteral("database"));
    FUser = new QLineEdit(Initial.User, this);
    FUser->setObjectName(QStringLiteral("user"));
    FPassword = new QLineEdit(this);
    FPassword->setObjectName(QStringLiteral("password"));
    FPassword->setEchoMode(QLineEdit::Password);
    FPassword->setPlaceholderText(tr("not stored; empty: from QMV_PG_PASSWORD"));
    form->addRow(tr("Host"), FHost);
    form->addRow(tr("Port"), FPort);
    form->addRow(tr("Database"), FDatabase);
    form->addRow(tr("User"), FUser);
    form->addRow(tr("Password"), FPassword);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Connect"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nothing to connect to without a host and a database.
    const auto check = [this, buttons] {
        // Trimmed as in Login(), so a host of spaces only counts as empty here too.
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!FHost->text().trimmed().isEmpty() && !FDatabase->text().trimmed().isEmpty());
    };
    connect(FHost, &QLineEdit::textChanged, this, check);
    connect(FDatabase, &QLineEdit::textChanged, this, check);
    // The signals report later edits only, so the initial texts are checked once by hand; with no
    // database, Connect starts disabled.
    check();
    (Initial.Database.isEmpty() ? FDatabase : FPassword)->setFocus();
}

TServerLogin TConnectDialog::Login() const
{
    TServerLogin login;
    login.Host = FHost->text().trimmed();
    login.Port = FPort->value();
    login.Database = FDatabase->text().trimmed();
    login.User = FUser->text().trimmed();
    // Not trimmed, unlike the other texts: spaces may belong to a password.
    login.Password = FPassword->text();
    return login;
}

QString TreeTableTitle(const TTreeTable &Tree)
{
    // One arg() call with all four names fills the places in a single pass, so a name containing
    // "%2" is not expanded again.
    return QStringLiteral("%1 (%2, %3: %4)").arg(Tree.Table, Tree.KeyField, Tree.ParentField, Tree.ListField);
}

TWindowDialogs DefaultWindowDialogs()
{
    TWindowDialogs d;
    d.OpenFileName = [](QWidget *Parent, const QString &Caption, const QString &Filter) {
        return QFileDialog::getOpenFileName(Parent, Caption, QString(), Filter);
    };
    d.SaveFileName = [](QWidget *Parent, const QString &Caption, const QString &Filter, const QString &Suggested) {
        return QFileDialog::getSaveFileName(Parent, Caption, Suggested, Filter);
    };
    d.ServerLogin = [](QWidget *Parent, TServerLogin &Login) {
        TConnectDialog dialog(Login, Parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        Login = dialog.Login();
        return true;
    };
    d.AskPassword = [](QWidget *Parent, const QString &Source, QString &Password) {
        bool ok = false;
        // A cancelled dialog returns an empty string, which overwrites Password; only the result
        // tells this from an empty password that was confirmed.
        Password = QInputDialog::getText(Parent, QObject::tr("Password"),
                                         QObject::tr("Password for %1 (not stored):").arg(Source),
                                         QLineEdit::Password, QString(), &ok);
        return ok;
    };
    d.ChooseTable = [](QWidget *Parent, const QString &Source, const QList<TTreeTable> &Tables) {
        QStringList titles;
        for (const TTreeTable &t : Tables)
            titles << TreeTableTitle(t);
        bool ok = false;
        const QString chosen = QInputDialog::getItem(
            Parent, QObject::tr("Which table?"),
            QObject::tr("%1 has several tables whose records refer to each other. Show:").arg(Source), titles, 0,
            false, &ok);
        // The titles stand in the order of Tables and the list is not editable, so the position of
        // the chosen title is the table's index.
        return ok ? int(titles.indexOf(chosen)) : -1;
    };
    d.Progress = ProgressDialog;
    d.AskKey = [](QWidget *Parent, const QString &KeyField, QString &Key) {
        bool ok = false;
        const QString typed = QInputDialog::getText(Parent, QObject::tr("Go to"),
                                                    QObject::tr("The record whose %1 is:").arg(KeyField),
                                                    QLineEdit::Normal, Key, &ok);
        // Key changes only on OK, so after a cancel the caller still has the previous key to
        // offer.
        if (ok)
            Key = typed;
        return ok;
    };
    return d;
}

} // namespace qmv
