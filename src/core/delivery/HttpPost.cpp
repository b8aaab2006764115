#include "delivery/HttpPost.h"

// libcurl, not Qt's network access manager: Qt 6.4's HTTP channel writes a request's headers
// and its body apart without TCP_NODELAY, so every POST waited ~40 ms for the receiver's
// delayed acknowledgement. On Debian it is the OpenSSL flavour (libcurl4-openssl-dev), the same
// TLS library Qt's network module already loads there; Windows builds take it with Schannel.
#include <curl/curl.h>

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <vector>

namespace {

void initialiseOnce()
{
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(once);
}

// Certificate files are small: anything larger is not one.
constexpr qint64 kLargestCaFile = 16 << 20;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kLargestCaFile) return {};
    return f.read(kLargestCaFile);
}

} // namespace

// The easy handle (the request, reused), the multi handle (the kept connections) and what
// ties curl's sockets and timer to this thread's event loop while a request is under way.
struct HttpPost::Transfer
{
    struct Watch
    {
        curl_socket_t Socket;
        std::unique_ptr<QSocketNotifier> Read, Write;
    };

    CURLM* Multi = nullptr;
    CURL* Easy = nullptr;
    char ErrorText[CURL_ERROR_SIZE] = {};
    QTimer Timer;
    std::vector<std::unique_ptr<Watch>> Watches;
    // Given up by curl from inside a notifier's own signal: deleted once out of it.
    std::vector<std::unique_ptr<Watch>> Retired;
    QEventLoop* Loop = nullptr;

    // The request under way.
    QByteArray Body;
    QByteArray RetryAfter;
    bool HeadersEnded = false; // the final answer's blank line came
    bool Done = false;
    CURLcode Result = CURLE_OK;

    Transfer()
    {
        Multi = curl_multi_init();
        Easy = curl_easy_init();
        Timer.setSingleShot(true);
        Timer.setTimerType(Qt::PreciseTimer); // curl asks for a few milliseconds at times
        QObject::connect(&Timer, &QTimer::timeout, [this]() { act(CURL_SOCKET_TIMEOUT, 0); });
        curl_multi_setopt(Multi, CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket);
        curl_multi_setopt(Multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(Multi, CURLMOPT_TIMERFUNCTION, &Transfer::onTimer);
        curl_multi_setopt(Multi, CURLMOPT_TIMERDATA, this);
    }

    ~Transfer()
    {
        curl_multi_cleanup(Multi); // closes the kept connections, telling onSocket
        curl_easy_cleanup(Easy);
    }

    void act(curl_socket_t socket, int events)
    {
        int running = 0;
        curl_multi_socket_action(Multi, socket, events, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(Multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == Easy) {
                Done = true;
                Result = m->data.result;
            }
        }
        if (Done && Loop) Loop->quit();
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* data, void* assigned)
    {
        auto* t = static_cast<Transfer*>(data);
        auto* w = static_cast<Watch*>(assigned);
        if (what == CURL_POLL_REMOVE) {
            if (w) t->retire(w);
            return 0;
        }
        if (!w) {
            auto made = std::make_unique<Watch>();
            w = made.get();
            w->Socket = socket;
            w->Read = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Read);
            w->Write = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Write);
            QObject::connect(w->Read.get(), &QSocketNotifier::activated, [t, socket]() { t->act(socket, CURL_CSELECT_IN); });
            QObject::connect(w->Write.get(), &QSocketNotifier::activated, [t, socket]() { t->act(socket, CURL_CSELECT_OUT); });
            t->Watches.push_back(std::move(made));
            curl_multi_assign(t->Multi, socket, w);
        }
        w->Read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        w->Write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* data)
    {
        auto* t = static_cast<Transfer*>(data);
        if (ms < 0)
            t->Timer.stop();
        else
            t->Timer.start(int(qMin<long>(ms, 24L * 3600 * 1000)));
        return 0;
    }

    void retire(Watch* w)
    {
        w->Read->setEnabled(false);
        w->Write->setEnabled(false);
        for (auto it = Watches.begin(); it != Watches.end(); ++it) {
            if (it->get() == w) {
                Retired.push_back(std::move(*it));
                Watches.erase(it);
                break;
            }
        }
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        const qsizetype room = HttpPost::kBodyLimit - t->Body.size();
        if (room > 0) t->Body.append(data, qMin<qsizetype>(room, qsizetype(n)));
        return n; // the rest is read and dropped: the reason shown comes from the start
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        const QByteArray line = QByteArray::fromRawData(data, qsizetype(n));
        // Every answer starts with its status line: an interim one (100, 103) or a proxy's
        // tunnel answer leaves nothing behind for the final one.
        if (line.startsWith("HTTP/")) {
            t->RetryAfter.clear();
            t->Body.clear();
            t->HeadersEnded = false;
        } else if (line == "\r\n" || line == "\n") {
            t->HeadersEnded = true;
        } else if (n > 12 && qstrnicmp(data, "retry-after:", 12) == 0) {
            t->RetryAfter = line.mid(12).trimmed();
        }
        return n;
    }
};

HttpPost::HttpPost()
{
    initialiseOnce();
    m_t = std::make_unique<Transfer>();
    CURL* e = m_t->Easy;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_t->ErrorText);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // HTTP/1.1 everywhere: the same requests whatever the build's libcurl brings.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // A batch's body leaves in one or two writes instead of 64 KiB pieces, each a pass of the loop.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quento");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, m_t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, m_t.get());
}

HttpPost::~HttpPost() = default;

bool HttpPost::AddCaFile(const QString& path, QString* error)
{
    const QByteArray pem = readAll(path);
    if (!pem.contains("-----BEGIN CERTIFICATE-----")) {
        *error = QStringLiteral("El archivo %1 no tiene certificados PEM").arg(path);
        return false;
    }
    // curl's CA file replaces the system's bundle: both go in one, so the system's
    // authorities are still trusted.
    if (m_authorities.isEmpty()) {
        char* system = nullptr;
        if (curl_easy_getinfo(m_t->Easy, CURLINFO_CAINFO, &system) == CURLE_OK && system)
            m_authorities = readAll(QString::fromLocal8Bit(system));
#ifdef Q_OS_WIN
        // No bundle file there: the Windows store is asked beside the blob (libcurl does so
        // with OpenSSL; with Schannel a blob alone is trusted, so that build must add the
        // store's roots to it).
        curl_easy_setopt(m_t->Easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    }
    m_authorities += '\n' + pem + '\n';
    curl_blob blob{m_authorities.data(), size_t(m_authorities.size()), CURL_BLOB_COPY};
    curl_easy_setopt(m_t->Easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(m_t->Easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    return true;
}

namespace {

QString failure(CURLcode code, const char* detail, long proxyStatus, int timeoutMs)
{
    const QString why = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("sin respuesta en %1 s").arg(timeoutMs / 1000.0);
    case CURLE_COULDNT_CONNECT: return QStringLiteral("conexión rechazada (%1)").arg(why);
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("no se encuentra la dirección (%1)").arg(why);
    case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("no se encuentra el proxy (%1)").arg(why);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: return QStringLiteral("certificado no válido o TLS rechazado: %1").arg(why);
    case CURLE_GOT_NOTHING: return QStringLiteral("el destino cerró la conexión sin responder");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        if (proxyStatus >= 300) return QStringLiteral("el proxy respondió %1").arg(proxyStatus);
        return QStringLiteral("la respuesta llegó cortada (%1)").arg(why);
    case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("la respuesta no es HTTP (%1)").arg(why);
    default:
        if (proxyStatus >= 300) return QStringLiteral("el proxy respondió %1").arg(proxyStatus);
        return why;
    }
}

} // namespace

HttpReply HttpPost::Post(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                         const QByteArray& body, int timeoutMs)
{
    Transfer& t = *m_t;
    CURL* e = t.Easy;
    HttpReply reply;
    const QByteArray address = url.toEncoded(QUrl::RemoveFragment);
    curl_easy_setopt(e, CURLOPT_URL, address.constData());
    curl_easy_setopt(e, CURLOPT_PROXY, m_proxy.isEmpty() ? nullptr : m_proxy.constData());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(qMax(1, timeoutMs)));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, timeoutMs)));

    // The caller's headers as they are; none of curl's own the caller did not ask for
    // ("Expect: 100-continue" would cost a round trip per batch).
    curl_slist* list = nullptr;
    bool accept = false;
    for (const auto& h : headers) {
        list = curl_slist_append(list, (h.first + ": " + h.second).constData());
        accept = accept || h.first.compare("Accept", Qt::CaseInsensitive) == 0;
    }
    list = curl_slist_append(list, "Expect:");
    if (!accept) list = curl_slist_append(list, "Accept:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

    t.Body.clear();
    t.RetryAfter.clear();
    t.HeadersEnded = false;
    t.Done = false;
    t.Result = CURLE_OK;
    t.ErrorText[0] = 0;
    curl_multi_add_handle(t.Multi, e);
    {
        QEventLoop loop;
        t.Loop = &loop;
        QTimer cancel;
        if (m_cancelled) {
            QObject::connect(&cancel, &QTimer::timeout, &loop, [&]() {
                if (m_cancelled()) loop.quit();
            });
            cancel.start(50);
        }
        t.act(CURL_SOCKET_TIMEOUT, 0);
        if (!t.Done) loop.exec(QEventLoop::ExcludeUserInputEvents);
        t.Loop = nullptr;
    }
    // Removed half way, the connection is closed: nothing of this request is left on it.
    curl_multi_remove_handle(t.Multi, e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    t.Retired.clear();

    if (!t.Done) {
        reply.Error = QStringLiteral("envío interrumpido");
        return reply;
    }
    if (t.Result != CURLE_OK) {
        long proxyStatus = 0;
        curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
        reply.Error = failure(t.Result, t.ErrorText, proxyStatus, timeoutMs);
        return reply;
    }
    // libcurl takes an answer cut inside its headers for a whole one: a "200 OK" whose headers
    // never ended is not a confirmation.
    if (!t.HeadersEnded) {
        reply.Error = QStringLiteral("la respuesta llegó cortada (en las cabeceras)");
        return reply;
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    reply.Status = int(status);
    reply.Body = std::move(t.Body);
    reply.RetryAfter = std::move(t.RetryAfter);
    t.Body = QByteArray();
    return reply;
}
