#pragma once

// The short code two people compare to know that nobody sits between their
// two copies of Tavrin, and the little exchange inside TLS that makes it.
//
// Why a code at all. The chat's certificates are self-signed: TLS alone
// keeps out whoever only listens, but a man in the middle (MITM) can end
// TLS on both sides, showing each side a key of its own. The two people
// then read a code aloud; it must differ on the two screens when anyone
// is in between.
//
// Why not a code from the two fingerprints alone. Such a code is fixed once
// the keys are; an attacker that knows the victims' keys can make key after
// key of its own until one gives the codes it needs. A 40-bit code falls
// to about 2^40 key generations, which money buys. Nothing must be left
// that the attacker can try offline.
//
// The exchange (the hash-commitment idea of ZRTP's short authentication
// string, RFC 6189 4.4.1.1 and 7), run by both sides inside the TLS channel
// once both agreed on ALPN "tavrin-chat/1":
//
//   1. each side draws 32 random bytes R and sends  'C' H("tavrin-chat/1
//      commit" | role | R)  where role is 'H' or 'G' (its own);
//   2. only once it has the other's commitment, it sends  'R' R;
//   3. on the other's R it checks it against the commitment it holds (with
//      the other's role), and computes
//
//        code = SHA-256("tavrin-chat/1 code" | F_host | F_guest | R_host | R_guest)
//
//      where F_host and F_guest are the SHA-256 fingerprints of the host's
//      and the guest's certificates as this side saw them in its own TLS
//      handshake. The first 8 bytes, big-endian, modulo 10^12, shown as
//      three groups of four digits ("3871 0492 6605").
//
// Why a MITM matches with probability at most 2^-20 per attempt. It runs two
// TLS sessions: with the victim host A (it plays a guest, certificate M1)
// and with the victim guest B (it plays a host, certificate M2). TLS 1.3
// makes each side prove it holds the key of the certificate it shows
// (CertificateVerify), so the MITM cannot show A's or B's certificate: A's
// code is made from (F_A, F_M1, ...) and B's from (F_M2, F_B, ...), two
// different inputs to the hash. Their codes match only when two outputs of
// SHA-256, of which the MITM cannot choose the last input in time, agree in
// the first 10^12-value part:
//   - A reveals R_A only after it holds the MITM's commitment, and the
//     commitment binds the MITM's value; so when the MITM's value for A is
//     fixed, R_A, 256 random bits, is still unknown to it, and A's code is
//     uniformly random to the MITM whatever it chose (keys, order, timing,
//     relaying B's messages unchanged: the fingerprints still differ).
//   - Likewise B's code is uniformly random to it, through R_B.
// So the two codes are independent uniform values: they agree with
// probability 10^-12, about 2^-39.9, far below 2^-20. Grinding gains
// nothing, because nothing the MITM can still choose is known to it when it
// must choose; it gets one guess per chat, and each failed guess shows two
// different codes to two people who compare them. The role in the
// commitment stops a MITM from returning a side's own commitment and
// value to it.
//
// The bound rests on SHA-256 being a commitment the MITM can neither open
// two ways (second preimage) nor see through before the opening (it hides
// 256 random bits): both take about 2^256 work. No commitment is both
// binding and hiding against unlimited computation, so "any computing
// power" means any that cannot break SHA-256; an attacker that can try 2^40
// or 2^80 keys or values gains nothing, unlike with a code from the keys.
//
// Why fingerprints and not a TLS exporter (RFC 5705): Qt does not expose
// one. The fingerprints bind the code to the TLS session as well, because
// each side proves its key inside the handshake that protects the exchange.
//
// Framing: the two messages are fixed-length (1 + 32 bytes each) and are the
// first bytes each side sends after the handshake; chat text follows them.
// They are never shown as text, and they are only sent to a peer that
// chose "tavrin-chat/1" by ALPN, so a plain peer, or one that speaks TLS
// without it (ncat --ssl), never sees them.

#include <QByteArray>
#include <QString>

namespace ChatCode {

inline constexpr char alpn[] = "tavrin-chat/1";
inline constexpr qsizetype randomLength = 32;
inline constexpr qsizetype messageLength = 1 + 32;

enum class Role : char { Host = 'H', Guest = 'G' };

// H("tavrin-chat/1 commit" | role | random): 32 bytes.
QByteArray commitment(Role role, const QByteArray &random);

// The code from the two fingerprints (32 bytes each) and the two randoms,
// "dddd dddd dddd"; empty when an input has the wrong length.
QString code(const QByteArray &hostSha256, const QByteArray &guestSha256, const QByteArray &hostRandom,
             const QByteArray &guestRandom);

// One side of the exchange, without sockets: what to send, what came, and
// when the code is known.
class Exchange
{
public:
    // ownSha256/peerSha256: the fingerprints as this side's handshake saw
    // them. random: 32 fresh random bytes.
    Exchange(Role role, const QByteArray &ownSha256, const QByteArray &peerSha256, const QByteArray &random);

    // The first message, sent as soon as the handshake is done.
    QByteArray start() const;

    // Takes bytes from the peer. Returns what to send in answer (the
    // opening, once the peer's commitment is here). The peer's bytes past
    // the exchange are chat text: leftover() after done().
    QByteArray feed(const QByteArray &bytes);

    bool done() const { return m_state == State::Done; }
    // The peer sent something else than the exchange, or an opening that
    // does not match its commitment.
    bool failed() const { return m_state == State::Failed; }
    QString code() const { return m_code; }
    QByteArray leftover() const { return m_leftover; }

private:
    enum class State { AwaitCommitment, AwaitOpening, Done, Failed };

    Role m_role;
    QByteArray m_ownSha256;
    QByteArray m_peerSha256;
    QByteArray m_random;
    QByteArray m_peerCommitment;
    QByteArray m_buffer;
    QByteArray m_leftover;
    QString m_code;
    State m_state = State::AwaitCommitment;
};

} // namespace ChatCode
