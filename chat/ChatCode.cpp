// The design and its reasoning are at the top of ChatCode.h.

#include "ChatCode.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace ChatCode {

namespace {

// Different labels keep the two uses of SHA-256 apart. Both sides must hash the same bytes, so
// changing a label breaks the exchange with peers that keep the old one.
constexpr char kCommitLabel[] = "tavrin-chat/1 commit";
constexpr char kCodeLabel[] = "tavrin-chat/1 code";
constexpr qsizetype kDigestLength = 32;

Role otherRole(Role role)
{
    return role == Role::Host ? Role::Guest : Role::Host;
}

} // namespace

QByteArray commitment(Role role, const QByteArray &random)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kCommitLabel));
    const char roleByte = char(role);
    hash.addData(QByteArrayView(&roleByte, 1));
    hash.addData(random);
    return hash.result();
}

QString code(const QByteArray &hostSha256, const QByteArray &guestSha256, const QByteArray &hostRandom,
             const QByteArray &guestRandom)
{
    // With every length fixed, the four inputs can be joined without separators and still be told
    // apart.
    if (hostSha256.size() != kDigestLength || guestSha256.size() != kDigestLength
        || hostRandom.size() != randomLength || guestRandom.size() != randomLength)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kCodeLabel));
    hash.addData(hostSha256);
    hash.addData(guestSha256);
    hash.addData(hostRandom);
    hash.addData(guestRandom);
    const QByteArray digest = hash.result();
    // 2^64 is 1.8e7 times 10^12: the remainder's bias is below 10^-7.
    const quint64 value = qFromBigEndian<quint64>(digest.constData()) % 1000000000000ULL;
    // Padding keeps the leading zeros, so the slices below always have twelve digits: 42 becomes
    // "0000 0000 0042".
    const QString digits = QStringLiteral("%1").arg(value, 12, 10, QLatin1Char('0'));
    return digits.first(4) + u' ' + digits.sliced(4, 4) + u' ' + digits.sliced(8, 4);
}

Exchange::Exchange(Role role, const QByteArray &ownSha256, const QByteArray &peerSha256, const QByteArray &random)
    : m_role(role)
    , m_ownSha256(ownSha256)
    , m_peerSha256(peerSha256)
    , m_random(random)
{
}

QByteArray Exchange::start() const
{
    return QByteArray(1, 'C') + commitment(m_role, m_random);
}

// TCP may split or join messages, so bytes gather in m_buffer and the loop takes 33 at a time. A
// first call with 66 valid bytes and "hi" passes through both waiting states, returns the opening
// and leaves "hi" as leftover.
QByteArray Exchange::feed(const QByteArray &bytes)
{
    if (m_state == State::Done) {
        m_leftover += bytes;
        return {};
    }
    if (m_state == State::Failed)
        return {};
    m_buffer += bytes;
    QByteArray answer;
    while (m_buffer.size() >= messageLength && (m_state == State::AwaitCommitment || m_state == State::AwaitOpening)) {
        const QByteArray message = m_buffer.first(messageLength);
        m_buffer.remove(0, messageLength);
        if (m_state == State::AwaitCommitment) {
            if (message[0] != 'C') {
                m_state = State::Failed;
                return {};
            }
            m_peerCommitment = message.sliced(1);
            // The opening is queued only here, after the peer's commitment is stored; sent
            // earlier, it would let the peer choose its value knowing ours.
            answer += QByteArray(1, 'R') + m_random;
            m_state = State::AwaitOpening;
        } else {
            const QByteArray peerRandom = message.sliced(1);
            // Checking against the other role makes our own commitment and random, echoed back,
            // fail.
            if (message[0] != 'R' || commitment(otherRole(m_role), peerRandom) != m_peerCommitment) {
                m_state = State::Failed;
                return {};
            }
            // Host values go first on both sides, so the guest swaps own and peer; otherwise the
            // two codes would differ.
            m_code = m_role == Role::Host ? ChatCode::code(m_ownSha256, m_peerSha256, m_random, peerRandom)
                                          : ChatCode::code(m_peerSha256, m_ownSha256, peerRandom, m_random);
            // An empty code means a fingerprint or random had the wrong length.
            m_state = m_code.isEmpty() ? State::Failed : State::Done;
            m_leftover = m_buffer;
            m_buffer.clear();
        }
    }
    // A first byte that is no message of ours fails at once, not after 33.
    if (m_state == State::AwaitCommitment && !m_buffer.isEmpty() && m_buffer[0] != 'C')
        m_state = State::Failed;
    if (m_state == State::AwaitOpening && !m_buffer.isEmpty() && m_buffer[0] != 'R')
        m_state = State::Failed;
    // A failure also drops an answer built in this same call, as when a valid commitment is
    // followed at once by a byte other than 'R'.
    return m_state == State::Failed ? QByteArray() : answer;
}

} // namespace ChatCode
