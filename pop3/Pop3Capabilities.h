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
#include <QStringList>

struct Pop3Capabilities
{
    bool stls = false;
    bool user = false;
    QStringList names; // upper-cased capability names, in order
};

// The length of the complete multi-line response at the start of buffer
// (up to and including the "." line), the length of the first line when it
// is an error ("-ERR ..." is always one line), or 0 while incomplete.
qsizetype completeCapaResponseLength(const QByteArray &buffer);

// Reads a complete CAPA response. An error response offers nothing.
Pop3Capabilities readCapaResponse(const QByteArray &response);
