/*
 * Builds a small modal form around two line edits and keeps its OK button in step with them. The
 * constructor does all the wiring; afterwards the caller reads user() and password() from the
 * fields themselves, so the dialog must still exist then.
 */
#include "LoginDialog.h"

#include "Version.h"
#include "net/ServerAddress.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(const QString &server, const QString &user, QWidget *parent)
    : QDialog(parent)
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QLatin1String(AppInfo::title) + QStringLiteral(" - Login"));
    m_user->setObjectName(QStringLiteral("txtLoginUser"));
    m_password->setObjectName(QStringLiteral("txtLoginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    auto *question = new QLabel(
        QStringLiteral("The SMTP server %1 asks for a login before it takes mail.").arg(shortenedForMessage(server)),
        this);
    question->setWordWrap(true);
    auto *form = new QFormLayout;
    // addRow makes the label the field's buddy, so Alt+U moves to the field.
    form->addRow(QStringLiteral("&User name"), m_user);
    form->addRow(QStringLiteral("&Password"), m_password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // No login is made of an empty user name or password: OK waits for both.
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    const auto allowOk = [this, ok] { ok->setEnabled(!m_user->text().isEmpty() && !m_password->text().isEmpty()); };
    connect(m_user, &QLineEdit::textChanged, this, allowOk);
    connect(m_password, &QLineEdit::textChanged, this, allowOk);
    m_user->setText(user);
    // Setting an empty user name changes nothing and emits no textChanged, so without this call OK
    // would start enabled.
    allowOk();
    // With the user name filled in, only the password is left to type.
    if (!user.isEmpty())
        m_password->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(question);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QString LoginDialog::user() const
{
    return m_user->text();
}

QString LoginDialog::password() const
{
    // Returned exactly as typed: spaces at either end count, here and in the test for OK.
    return m_password->text();
}
