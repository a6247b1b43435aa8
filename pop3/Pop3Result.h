#pragma once

// What one mailbox check found, as facts. The session says nothing to a
// user: the window and tavrin-mail each turn these facts into their own
// words.

#include "Pop3Protocol.h"
#include "net/JobResult.h"
#include "net/ServerAddress.h"

#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

// The dialogue's states (Pop3Dialogue.h), here so that a result can name
// the step where the check ended.
enum class Pop3State {
    Greeting,
    Capa,
    Stls,
    Tls,
    CapaSecured,
    User,
    Pass,
    Stat,
    AfterStatistics,
    Quit,
    Done,
};

enum class Pop3Outcome {
    Checked,          // the statistics were read (a trouble at QUIT aside: quitTrouble)
    Refused,          // the server answered -ERR at step: serverLine
    UnexpectedReply,  // neither +OK nor -ERR at step: serverLine; or a STAT
                      // answer that cannot be read: statProblem too
    TimedOut,         // no whole reply within waited (duringHandshake: the TLS handshake's)
    ConnectionClosed, // the server hung up
    ConnectionError,  // connecting failed or the connection broke: errorNumber, trouble
    UnusableAddress,  // the server or port names nowhere: address
    Overlong,         // a line that never ended, or a capability list past the bound
                      // (capabilityList); the bound is Pop3MaxReplyLength
    NotSent,          // a command could not go out: notSent
    Tls,              // the TLS handshake failed: trouble; a certificate that
                      // failed its checks: certificateErrors, certificate
    StlsNotOffered,   // STARTTLS was asked for, but CAPA lists no STLS
    StlsRefused,      // STLS was offered or asked for, and answered -ERR: serverLine
};

struct Pop3Result : JobResult<Pop3Outcome>
{
    using Outcome = Pop3Outcome;

    // -1: no statistics were read.
    qint64 messageCount = -1;
    qint64 mailboxSize = 0;

    // The step of the dialogue where it ended (Done after QUIT's answer).
    Pop3State step = Pop3State::Greeting;
    // The server's line that ended it, as it came (never the password).
    QString serverLine = {};
    std::optional<StatProblem> statProblem = {};
    // What the address fields were found to be, when they name nowhere:
    // no server at all, what is wrong with the server field, or a port
    // field that is no port (portText as typed).
    enum class AddressProblem { None, NoServer, Server, Port };
    AddressProblem address = AddressProblem::None;
    ServerAddressProblem serverProblem = {};
    QString portText = {};
    // How long the check waited for the reply that did not come.
    std::chrono::milliseconds waited{0};
    bool duringHandshake = false;
    bool capabilityList = false;
    enum class NotSent { LineBreak, NotConnected };
    NotSent notSent = NotSent::LineBreak;

    // The server refused USER or PASS because the connection was not
    // encrypted: the user needs port 995 or STARTTLS.
    bool plaintextLoginRefused = false;
    // The server's CAPA offered STLS on this connection (kept by the front
    // ends, so that they never log in to it plain again).
    bool stlsOffered = false;
    // StlsNotOffered because the server offered STLS before and no longer
    // does: no user name or password was sent.
    bool stlsWithdrawn = false;
    // The user name and password went over a plain connection: Automatic on
    // a plain port, and the server offered no STLS.
    bool loginUnencrypted = false;
    // The statistics were read, then QUIT was refused (Refused: quitLine),
    // not answered in time (TimedOut) or the server hung up
    // (ConnectionClosed). Nothing is lost: STAT deletes nothing.
    std::optional<Pop3Outcome> quitTrouble = {};
    QString quitLine = {};

    // The certificate failed its checks: the user may choose to trust it.
    bool untrustedCertificate() const { return outcome == Outcome::Tls && !certificateErrors.isEmpty(); }
};
Q_DECLARE_METATYPE(Pop3Result)
