#include "MailSecurityDialog.h"

#include "Version.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr SecurityChoice choices[] = {SecurityChoice::Automatic, SecurityChoice::None, SecurityChoice::StartTls,
                                      SecurityChoice::Tls};

QComboBox *securityBox(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    for (SecurityChoice choice : choices)
        box->addItem(securityChoiceName(choice), int(choice));
    return box;
}

void select(QComboBox *box, SecurityChoice choice)
{
    box->setCurrentIndex(box->findData(int(choice)));
}

SecurityChoice selected(const QComboBox *box)
{
    return SecurityChoice(box->currentData().toInt());
}

} // namespace

MailSecurityDialog::MailSecurityDialog(QWidget *parent)
    : QDialog(parent)
    , m_smtp(securityBox(QStringLiteral("cboSmtpSecurity"), this))
    , m_pop3(securityBox(QStringLiteral("cboPop3Security"), this))
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
{
    setObjectName(QStringLiteral("frmMailSecurity"));
    setWindowTitle(QLatin1String(AppInfo::title) + QStringLiteral(" - Mail Security"));
    m_user->setObjectName(QStringLiteral("txtSmtpUser"));
    m_password->setObjectName(QStringLiteral("txtSmtpPassword"));
    m_password->setEchoMode(QLineEdit::Password);

    auto *hint = new QLabel(QStringLiteral("Automatic: ports 25 and 110 plain, 587 STARTTLS, 465 and 995 SSL/TLS.\n"
                                           "An empty SMTP login uses the Check Email user name and password."),
                            this);
    hint->setWordWrap(true);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&SMTP security"), m_smtp);
    form->addRow(QStringLiteral("&POP3 security"), m_pop3);
    form->addRow(QStringLiteral("SMTP &user name"), m_user);
    form->addRow(QStringLiteral("SMTP pass&word"), m_password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(buttons);
}

void MailSecurityDialog::setSecurity(const MailSecurity &security)
{
    select(m_smtp, security.smtp);
    select(m_pop3, security.pop3);
    m_user->setText(security.smtpUser);
    m_password->setText(security.smtpPassword);
}

MailSecurity MailSecurityDialog::security() const
{
    return {selected(m_smtp), selected(m_pop3), m_user->text(), m_password->text()};
}
