// File > Mail Security...: the dialog's choices and defaults, OK keeps them
// for the run, Cancel keeps the earlier ones, and the window stays live
// while it is open.

#include "FormControls.h"
#include "OffscreenWarnings.h"
#include "frmChat.h"

#include "MailSecurityDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// Drives the mail security dialog through its menu action, as a user would, and reads the results
// from the dialog's widgets and from the window's mailSecurity(). Each test builds its own
// frmChat, so no choice carries over from one test to the next. Widgets are looked up by object
// name, which ties these tests to the names set in the dialog. Accepting or rejecting is followed
// by a wait until the dialog is no longer a child of the window, and only then is the kept state
// read or the dialog opened again.
class TestSecurityMenu : public QObject
{
    Q_OBJECT

private:
    // Gives null when the trigger leaves no dialog under the window. The lookup runs straight
    // after the trigger, so it relies on the dialog being created within that call and not later
    // from the event loop.
    static MailSecurityDialog *openDialog(frmChat &window)
    {
        controls(window).mnuMailSecurity->trigger();
        return window.findChild<MailSecurityDialog *>();
    }

private slots:
    void initTestCase() { dropSizeHintsWarnings(); }

    void commandSitsInFileMenuBeforeExit()
    {
        frmChat window;
        const QList<QAction *> actions = controls(window).mnuFile->actions();
        // first() and last() need a non-empty list; a failed QVERIFY leaves the test before they
        // run.
        QVERIFY(actions.size() >= 2);
        QCOMPARE(actions.first(), controls(window).mnuMailSecurity);
        QCOMPARE(actions.last(), controls(window).mnuExit);
        QCOMPARE(controls(window).mnuMailSecurity->text(), QStringLiteral("&Mail Security..."));
    }

    void choicesAndDefaults()
    {
        frmChat window;
        window.show();
        MailSecurityDialog *dialog = openDialog(window);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible()); // opened without blocking: we are here
        for (const char *name : {"cboSmtpSecurity", "cboPop3Security"}) {
            auto *box = dialog->findChild<QComboBox *>(QLatin1String(name));
            QVERIFY(box);
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            QCOMPARE(items, (QStringList{"Automatic", "None", "STARTTLS", "SSL/TLS"}));
            QCOMPARE(box->currentText(), QStringLiteral("Automatic"));
        }
        auto *user = dialog->findChild<QLineEdit *>(QStringLiteral("txtSmtpUser"));
        auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("txtSmtpPassword"));
        QVERIFY(user && password);
        QVERIFY(user->text().isEmpty());
        QVERIFY(password->text().isEmpty());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The hint says what Automatic does: a check on 110 takes STLS when
        // the server offers it.
        QString hint;
        // The hint is found by how its text starts, not by object name. With no such label it
        // stays empty and the contains check below fails, while the negated check alone would
        // pass.
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("Automatic:")))
                hint = label->text();
        }
        QVERIFY2(hint.contains(QStringLiteral("110 takes STLS when the server offers it")), qPrintable(hint));
        QVERIFY2(!hint.contains(QStringLiteral("110 plain")), qPrintable(hint));
        dialog->reject();
    }

    void okKeepsTheChoicesCancelKeepsTheEarlierOnes()
    {
        frmChat window;
        window.show();
        MailSecurityDialog *dialog = openDialog(window);
        dialog->findChild<QComboBox *>(QStringLiteral("cboSmtpSecurity"))->setCurrentText(QStringLiteral("STARTTLS"));
        dialog->findChild<QComboBox *>(QStringLiteral("cboPop3Security"))->setCurrentText(QStringLiteral("SSL/TLS"));
        dialog->findChild<QLineEdit *>(QStringLiteral("txtSmtpUser"))->setText(QStringLiteral("ann"));
        dialog->findChild<QLineEdit *>(QStringLiteral("txtSmtpPassword"))->setText(QStringLiteral("pw"));
        dialog->accept();
        // QTRY_VERIFY runs the event loop while it waits, so a deferred deletion can happen.
        // Without it, the next openDialog could find the old dialog.
        QTRY_VERIFY(!window.findChild<MailSecurityDialog *>());
        MailSecurity chosen = window.mailSecurity();
        QCOMPARE(chosen.smtp, SecurityChoice::StartTls);
        QCOMPARE(chosen.pop3, SecurityChoice::Tls);
        QCOMPARE(chosen.smtpUser, QStringLiteral("ann"));
        QCOMPARE(chosen.smtpPassword, QStringLiteral("pw"));

        // Opened again it shows them; Cancel after changes keeps them.
        dialog = openDialog(window);
        auto *smtp = dialog->findChild<QComboBox *>(QStringLiteral("cboSmtpSecurity"));
        QCOMPARE(smtp->currentText(), QStringLiteral("STARTTLS"));
        // Differs from the accepted STARTTLS, so a Cancel that stored the change would show up as
        // None in the last comparison.
        smtp->setCurrentText(QStringLiteral("None"));
        dialog->reject();
        QTRY_VERIFY(!window.findChild<MailSecurityDialog *>());
        QCOMPARE(window.mailSecurity().smtp, SecurityChoice::StartTls);
    }

    void oneDialogAtATime()
    {
        frmChat window;
        window.show();
        openDialog(window);
        controls(window).mnuMailSecurity->trigger();
        // Counts after two triggers with no close between: a second dialog would give 2.
        QCOMPARE(window.findChildren<MailSecurityDialog *>().size(), 1);
    }
};

QTEST_MAIN(TestSecurityMenu)
#include "tst_security_menu.moc"
