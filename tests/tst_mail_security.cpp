// The pure pieces of secure mail: what EHLO and CAPA offer, the AUTH lines
// and their masking, which transport a choice and a port mean, and what a
// user is told about a certificate.

#include "CertificateFingerprint.h"
#include "TestCertificates.h"

#include "words/CertificateProblem.h"
#include "net/MailSecurity.h"
#include "pop3/Pop3Capabilities.h"
#include "smtp/SmtpExtensions.h"

#include <QtTest>

// Checks, without any network connection, how server replies turn into offered features, how login
// lines are built and hidden in the log, how a security choice and a port give a transport, and
// how certificate errors become a question for the user. Most tests are pairs: a data function
// fills a table, and the slot of the same name runs once for each row. The tests share no state,
// so they can run alone or in any order. The two enums are declared as metatypes because table
// cells are stored as QVariant.
Q_DECLARE_METATYPE(SecurityChoice)
Q_DECLARE_METATYPE(Transport)

class TestMailSecurity : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a table by name: the slot's name plus "_data". Renaming one of a pair without
    // the other cuts the slot off from its rows.
    void ehloOffers_data();
    void ehloOffers();
    void authLines();
    void maskedCommands_data();
    void maskedCommands();
    void capaFraming_data();
    void capaFraming();
    void capaOffers();
    void transportByChoiceAndPort_data();
    void transportByChoiceAndPort();
    void certificateQuestionNamesHostReasonsAndFingerprint();
};

void TestMailSecurity::ehloOffers_data()
{
    // Each row below streams its values in the order the columns are added here, so a new column
    // needs a value in every row at the same place.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<bool>("login");
    QTest::addColumn<bool>("pipelining");

    // No AUTH line comes before TLS, so both login methods must read as not offered although
    // STARTTLS is.
    QTest::newRow("Dovecot before TLS")
        << QByteArray("250-mail.test\r\n250-8BITMIME\r\n250-SIZE\r\n250-STARTTLS\r\n250 PIPELINING\r\n") << true
        << false << false << true;
    QTest::newRow("Dovecot over TLS")
        << QByteArray("250-mail.test\r\n250-8BITMIME\r\n250-AUTH PLAIN LOGIN\r\n250 PIPELINING\r\n") << false << true
        << true << true;
    QTest::newRow("lower case, LOGIN only") << QByteArray("250-x\r\n250-starttls\r\n250 auth login\r\n") << true << false
                                            << true << false;
    // Here "=" stands where the blank normally does, so splitting at blanks alone would miss
    // PLAIN.
    QTest::newRow("old AUTH= form") << QByteArray("250-x\r\n250 AUTH=PLAIN\r\n") << false << true << false << false;
    // The first line of an EHLO reply carries the server's name and greeting, so words on it must
    // not count as offers.
    QTest::newRow("keyword only on the greeting line is not one")
        << QByteArray("250 STARTTLS AUTH PLAIN PIPELINING\r\n") << false << false << false << false;
    // Only the first word of a line is a keyword. X-FOO is the keyword here, and what follows are
    // its parameters.
    QTest::newRow("STARTTLS as a parameter is not the keyword")
        << QByteArray("250-x\r\n250 X-FOO STARTTLS PIPELINING\r\n") << false << false << false << false;
    QTest::newRow("lower-case pipelining") << QByteArray("250-x\r\n250 pipelining\r\n") << false << false << false
                                           << true;
    // Guards against matching by prefix: PIPELININGX begins with PIPELINING but must not switch it
    // on.
    QTest::newRow("a longer keyword is another one") << QByteArray("250-x\r\n250 PIPELININGX\r\n") << false << false
                                                     << false << false;
    QTest::newRow("refused EHLO offers nothing") << QByteArray("502 5.5.2 PIPELINING\r\n") << false << false << false
                                                 << false;
    // Lines ending in LF without CR must split just as well; otherwise the whole reply would be
    // one greeting line and offer nothing.
    QTest::newRow("bare LF lines") << QByteArray("250-x\n250-STARTTLS\n250-PIPELINING\n250 AUTH PLAIN\n") << true
                                   << true << false << true;
}

void TestMailSecurity::ehloOffers()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, startTls);
    QFETCH(bool, plain);
    QFETCH(bool, login);
    QFETCH(bool, pipelining);
    const EhloOffer offer = readEhloReply(reply);
    QCOMPARE(offer.startTls, startTls);
    QCOMPARE(offer.authPlain, plain);
    QCOMPARE(offer.authLogin, login);
    // offersAuth() has no column of its own: it must be true exactly when PLAIN or LOGIN is, as in
    // the "LOGIN only" row, where false || true gives true.
    QCOMPARE(offer.offersAuth(), plain || login);
    QCOMPARE(offer.pipelining, pipelining);
}

void TestMailSecurity::authLines()
{
    // RFC 4616 section 4's example: user "tim", password "tanstaaftanstaaf".
    QCOMPARE(authPlainCommand(QStringLiteral("tim"), QStringLiteral("tanstaaftanstaaf")),
             QByteArray("AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"));
    // AUTH LOGIN sends the name and the password as separate answers, each just base64 and CRLF
    // with no command word: "tim" becomes "dGlt".
    QCOMPARE(authLoginAnswer(QStringLiteral("tim")), QByteArray("dGlt\r\n"));
    // Beyond ASCII the name goes as UTF-8.
    QCOMPARE(authLoginAnswer(QStringLiteral("é")), QByteArray("w6k=\r\n"));
}

void TestMailSecurity::maskedCommands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("loginAnswer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("AUTH PLAIN") << QByteArray("AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n") << false
                                << "AUTH PLAIN ********";
    QTest::newRow("lower case") << QByteArray("auth plain AHRpbQ==\r\n") << false << "auth plain ********";
    // AUTH LOGIN without an argument holds no secret, so it stays readable; the expected text also
    // shows that the CRLF is dropped.
    QTest::newRow("AUTH LOGIN alone shows") << QByteArray("AUTH LOGIN\r\n") << false << "AUTH LOGIN";
    // An answer line has no keyword to recognise it by, so only the loginAnswer flag tells that
    // all of it must be hidden.
    QTest::newRow("LOGIN answer") << QByteArray("dGFuc3RhYWY=\r\n") << true << "********";
    QTest::newRow("other command") << QByteArray("EHLO [127.0.0.1]\r\n") << false << "EHLO [127.0.0.1]";
}

void TestMailSecurity::maskedCommands()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, loginAnswer);
    QFETCH(QString, shown);
    QCOMPARE(maskedSmtpCommand(line, loginAnswer), shown);
}

// The lines of a CAPA answer as the check's session collects them (the
// status line apart, up to the "." line); the framing itself (pieces, a
// dot-stuffed line, the end) is the security suite's capability rows.
void TestMailSecurity::capaFraming_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("stls");
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<bool>("user");
    QTest::newRow("nothing listed") << QList<QByteArray>{} << false << false << false;
    QTest::newRow("STLS alone") << QList<QByteArray>{"STLS"} << true << false << false;
    QTest::newRow("Dovecot's plain port")
        << QList<QByteArray>{"CAPA", "TOP", "UIDL", "RESP-CODES", "PIPELINING", "AUTH-RESP-CODE", "USER", "SASL PLAIN"}
        << false << true << true;
    // "stls " still counts: case and a trailing blank must not hide a capability.
    QTest::newRow("lower case, trailing blanks") << QList<QByteArray>{"stls ", "pipelining", "user"} << true << true
                                                 << true;
    QTest::newRow("a stuffed dot line is content") << QList<QByteArray>{"..X", "STLS"} << true << false << false;
    // SASL and X-NOTE are the capabilities here; the known names after them are arguments and must
    // switch nothing on.
    QTest::newRow("names only as arguments")
        << QList<QByteArray>{"SASL STLS PIPELINING USER", "X-NOTE STLS"} << false << false << false;
}

void TestMailSecurity::capaFraming()
{
    QFETCH(QList<QByteArray>, lines);
    const Pop3Capabilities offered = readCapabilities(lines);
    // QTEST fetches the expected value from the named column itself, which is why only "lines"
    // needs a QFETCH.
    QTEST(offered.stls, "stls");
    QTEST(offered.pipelining, "pipelining");
    QTEST(offered.user, "user");
}

void TestMailSecurity::capaOffers()
{
    // Unlike the rows above, readCapaResponse() takes the raw answer, with its status line and the
    // closing "." line.
    const Pop3Capabilities dovecot = readCapaResponse(
        "+OK\r\nCAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\nAUTH-RESP-CODE\r\nSTLS\r\nUSER\r\nSASL PLAIN LOGIN\r\n.\r\n");
    QVERIFY(dovecot.stls);
    QVERIFY(dovecot.user);
    // Nine lines lie between "+OK" and ".", so neither of those two is counted as a name, and
    // "SASL PLAIN LOGIN" counts once.
    QCOMPARE(dovecot.names.size(), 9);
    const Pop3Capabilities stripped = readCapaResponse("+OK\r\nUSER\r\n.\r\n");
    QVERIFY(!stripped.stls);
    QVERIFY(!readCapaResponse("-ERR unknown command\r\n").stls);
    QVERIFY(readCapaResponse("+ok\r\nstls\r\n.\r\n").stls);
}

void TestMailSecurity::transportByChoiceAndPort_data()
{
    QTest::addColumn<SecurityChoice>("choice");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("schemeTls");
    QTest::addColumn<Transport>("transport");
    // With Automatic the port and the scheme decide; the last three rows make an explicit choice
    // instead.
    const auto automatic = SecurityChoice::Automatic;
    QTest::newRow("25 plain as ever") << automatic << 25 << false << Transport::Plain;
    QTest::newRow("110 plain as ever") << automatic << 110 << false << Transport::Plain;
    QTest::newRow("587 STARTTLS") << automatic << 587 << false << Transport::StartTls;
    QTest::newRow("465 TLS") << automatic << 465 << false << Transport::ImplicitTls;
    QTest::newRow("995 TLS") << automatic << 995 << false << Transport::ImplicitTls;
    // Port 2465 implies nothing by itself, so the TLS result comes from schemeTls alone; compare
    // 2525 below, which stays plain without it.
    QTest::newRow("smtps scheme on any port") << automatic << 2465 << true << Transport::ImplicitTls;
    QTest::newRow("other port plain") << automatic << 2525 << false << Transport::Plain;
    // An explicit choice overrides the port: 465 gives ImplicitTls under Automatic but Plain here.
    QTest::newRow("None on 465") << SecurityChoice::None << 465 << false << Transport::Plain;
    QTest::newRow("STARTTLS on 25") << SecurityChoice::StartTls << 25 << false << Transport::StartTls;
    QTest::newRow("SSL/TLS on 110") << SecurityChoice::Tls << 110 << false << Transport::ImplicitTls;
}

void TestMailSecurity::transportByChoiceAndPort()
{
    QFETCH(SecurityChoice, choice);
    QFETCH(int, port);
    QFETCH(bool, schemeTls);
    QFETCH(Transport, transport);
    // The column is an int, so the port is narrowed to 16 bits here; a row's port must stay within
    // 0 to 65535.
    QCOMPARE(resolveTransport(choice, quint16(port), schemeTls), transport);
}

void TestMailSecurity::certificateQuestionNamesHostReasonsAndFingerprint()
{
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.why()));
    const QSslCertificate wrong = certificates.certificate(TestCertificates::WrongName);
    const QSslCertificate expired = certificates.certificate(TestCertificates::Expired);
    // One error for each reason the question must word. The expiry error carries the expired
    // certificate, while the others carry the one being asked about.
    const QList<QSslError> errors{QSslError(QSslError::HostNameMismatch, wrong),
                                  QSslError(QSslError::SelfSignedCertificate, wrong),
                                  QSslError(QSslError::CertificateExpired, expired),
                                  QSslError(QSslError::UnableToGetLocalIssuerCertificate, wrong)};
    const QString question = certificateQuestion(QStringLiteral("mail.example.org"), errors, wrong);
    QVERIFY(question.contains(QStringLiteral("mail.example.org")));
    // Both names must appear, the one in the certificate and the one the user wanted, so that the
    // two can be compared.
    QVERIFY(question.contains(QStringLiteral("issued for another name (wrong.example), not for mail.example.org")));
    QVERIFY(question.contains(QStringLiteral("self-signed")));
    QVERIFY(question.contains(QStringLiteral("It expired on 2020-02-01.")));
    QVERIFY(question.contains(QStringLiteral("an authority this computer does not trust")));
    // The fingerprint as openssl prints it: 32 pairs of hex digits, and the
    // digits of this certificate (Qt's digest, not our formatting of it).
    const QString fingerprint = sha256Fingerprint(wrong);
    // 32 pairs of two digits with 31 colons between them: 64 + 31 = 95 characters.
    QCOMPARE(fingerprint.size(), 32 * 3 - 1);
    QVERIFY(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){31}[0-9A-F]{2}$")).match(fingerprint).hasMatch());
    QCOMPARE(fingerprint, shownFingerprint(wrong));
    QCOMPARE(sha256Fingerprint(expired), shownFingerprint(expired));
    QVERIFY(question.contains(fingerprint));
    // Two different certificates must not give the same text, which a fingerprint that ignored its
    // argument would.
    QVERIFY(fingerprint != sha256Fingerprint(expired));
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include below
// is needed because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestMailSecurity)
#include "tst_mail_security.moc"
