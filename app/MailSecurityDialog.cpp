/*
 * Shows the mail security settings in widgets and hands them back on request; nothing is stored or
 * applied here. The owner fills the dialog through the setters, and reads security() and
 * rememberPassword() once it is accepted. The certificate list works differently: Remove only
 * emits a signal at once, without waiting for OK, and the owner answers by calling setExceptions
 * again. Row numbers tie the visible list to m_shownExceptions, so the two must always be filled
 * together.
 */
#include "MailSecurityDialog.h"

#include "Version.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Both boxes offer these in this order. A choice missing here could not be shown: findData would
// return -1 and leave the box with nothing selected.
constexpr SecurityChoice choices[] = {SecurityChoice::Automatic, SecurityChoice::None, SecurityChoice::StartTls,
                                      SecurityChoice::Tls};

QComboBox *securityBox(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    // The choice travels as item data, so neither the wording nor the order of the rows matters
    // when it is read back.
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
    // Counts on a row being selected. With none, currentData() is invalid and toInt() gives 0,
    // whichever choice that happens to be.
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
    m_rememberPassword = new QCheckBox(QStringLiteral("Remember password in the system keyring"), this);
    m_rememberPassword->setObjectName(QStringLiteral("chkRememberPassword"));
    m_rememberPassword->setEnabled(false); // until a keyring answers
    m_keyringHint = new QLabel(QStringLiteral("Tick File > Remember My Settings to keep passwords."), this);
    m_keyringHint->setObjectName(QStringLiteral("lblKeyring"));
    m_keyringHint->setWordWrap(true);
    m_exceptions = new QListWidget(this);
    m_exceptions->setObjectName(QStringLiteral("lstCertificateExceptions"));
    m_exceptions->setAccessibleName(QStringLiteral("Certificates trusted for good"));
    m_exceptions->setMinimumWidth(420);
    m_exceptions->setMaximumHeight(150);
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_remove->setObjectName(QStringLiteral("cmdRemoveException"));
    // No row is current yet; the handler below enables it.
    m_remove->setEnabled(false);
    // The row is held against m_shownExceptions, not against the widget's own count. With no
    // exceptions the list still has one explanatory row: picking it gives row 0, and 0 < 0 is
    // false, so Remove stays disabled. A row of -1 means that nothing is current.
    connect(m_exceptions, &QListWidget::currentRowChanged, this,
            [this](int row) { m_remove->setEnabled(row >= 0 && row < m_shownExceptions.size()); });
    // The row is not taken out here; it goes when the owner calls setExceptions. The signal
    // carries a reference into m_shownExceptions, which that call replaces, so a directly
    // connected slot must be done with its argument before making it.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const int row = m_exceptions->currentRow();
        if (row >= 0 && row < m_shownExceptions.size())
            emit removeException(m_shownExceptions.at(row));
    });

    setObjectName(QStringLiteral("frmMailSecurity"));
    setWindowTitle(QLatin1String(AppInfo::title) + QStringLiteral(" - Mail Security"));
    m_user->setObjectName(QStringLiteral("txtSmtpUser"));
    m_password->setObjectName(QStringLiteral("txtSmtpPassword"));
    m_password->setEchoMode(QLineEdit::Password);

    auto *hint = new QLabel(QStringLiteral("Automatic: port 25 plain, 587 STARTTLS, 465 and 995 SSL/TLS; 110 takes STLS "
                                           "when the server offers it.\n"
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
    layout->addWidget(m_rememberPassword);
    layout->addWidget(m_keyringHint);
    auto *trusted = new QGroupBox(QStringLiteral("Certificates trusted for good"), this);
    auto *trustedLayout = new QVBoxLayout(trusted);
    trustedLayout->addWidget(m_exceptions);
    trustedLayout->addWidget(m_remove, 0, Qt::AlignRight);
    layout->addWidget(trusted);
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
    // Filled by position, so this follows the member order of MailSecurity. The first two have the
    // same type, and swapping them would compile without a word.
    return {selected(m_smtp), selected(m_pop3), m_user->text(), m_password->text()};
}

void MailSecurityDialog::setRememberPassword(bool remember)
{
    m_rememberPassword->setChecked(remember);
}

bool MailSecurityDialog::rememberPassword() const
{
    // The tick is reported even while the box is disabled, since disabling a box does not clear
    // it. A choice made earlier therefore survives a run in which no keyring answers.
    return m_rememberPassword->isChecked();
}

void MailSecurityDialog::setKeyringUsable(bool usable, const QString &why)
{
    // Only the enabled state changes, never the tick. An empty reason hides the hint, so
    // setKeyringUsable(true) alone clears away an earlier message.
    m_rememberPassword->setEnabled(usable);
    m_keyringHint->setText(why);
    m_keyringHint->setVisible(!why.isEmpty());
}

void MailSecurityDialog::setExceptions(const QList<CertificateException> &exceptions)
{
    // Entry n here must be row n of the list, because Remove finds its exception by row number.
    // The loop below adds the rows in the same order.
    m_shownExceptions = exceptions;
    m_exceptions->clear();
    for (const CertificateException &exception : exceptions) {
        // The fingerprint whole, in two lines, so it can be compared with
        // the one the provider publishes.
        const QString fingerprint = fingerprintText(exception.sha256);
        // left(48) and mid(48) share the text without loss: 95 characters become 48 and 47. Giving
        // the list as parent also appends the item to it.
        auto *item = new QListWidgetItem(QStringLiteral("%1 port %2\n    SHA-256 %3\n    %4")
                                             .arg(exception.host)
                                             .arg(exception.port)
                                             .arg(fingerprint.left(48), fingerprint.mid(48)),
                                         m_exceptions);
        item->setToolTip(fingerprint);
    }
    // This row has no entry in m_shownExceptions, and the range tests on Remove rely on that.
    if (exceptions.isEmpty())
        m_exceptions->addItem(QStringLiteral("(none: tick \"Remember this decision\" when you trust a certificate)"));
    // The old selection went with the old rows, so the user has to pick again before removing
    // another.
    m_remove->setEnabled(false);
}
