#pragma once

// How a connection is secured: one idea for the channel, the sessions and
// what the user chose.
enum class Transport {
    Plain,       // no TLS at all (no TLS library is loaded for it)
    StartTls,    // plain first, may be secured on the open connection
                 // (STARTTLS in SMTP, STLS in POP3)
    ImplicitTls, // TLS from the first byte
};
