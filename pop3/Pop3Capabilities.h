#pragma once

// The answer to CAPA (RFC 2449): a multi-line response, "+OK" and then one
// capability a line, ended by a line holding a single dot.
//
//   +OK
//   STLS
//   USER
//   SASL PLAIN LOGIN
//   .

#include <QByteArray>
#include <QList>
#include <QStringList>

struct Pop3Capabilities
{
    bool stls = false;
    bool user = false;       // USER and PASS may be used now (RFC 2449 6.5)
    bool pipelining = false; // commands may go out together (RFC 2449 6.6)
    QStringList names; // upper-cased capability names, in order
};

// Reads a complete CAPA response. An error response offers nothing.
Pop3Capabilities readCapaResponse(const QByteArray &response);
// The same from the lines of a "+OK" answer after its status line, up to
// the "." line (not included), as the check's session collects them.
Pop3Capabilities readCapabilities(const QList<QByteArray> &lines);
