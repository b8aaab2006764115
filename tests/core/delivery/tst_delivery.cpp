/*
 * Exercises the delivery helpers with fixed inputs and compares their results or error texts with
 * known ones. Each slot ending in _data fills a table, and Qt Test runs the slot of the same name
 * once per row, so a new case is normally just a new row. The credential tests change file
 * permissions and process-wide environment variables, which they unset again before the next
 * check. The certificate test plays both sides: a TLS server on the loopback address and the
 * HttpPost client calling it, in one thread.
 */
#include "TestSupport.h"
#include "delivery/Credential.h"
#include "delivery/Delivery.h"
#include "delivery/Destination.h"
#include "delivery/HttpPost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// The pieces of a delivery pass that need no database: the signature, the back-off, which
// destinations are refused, where a secret is read from, and certificates checked.
class TestDelivery : public QObject
{
    Q_OBJECT

private slots:
    void signatureIsHmacOfTimeAndBody();
    void backOff_data();
    void backOff();
    void unsafeDestinations_data();
    void unsafeDestinations();
    void credentialSources();
    void credentialMustBeAPlainFile_data();
    void credentialMustBeAPlainFile();
    void destinationInputs_data();
    void destinationInputs();
    void certificatesAreVerified();
};

// The signed text is the time, a dot and the body, so a changed time spoils the signature as much
// as a changed body. The same time goes out in clear as t=, since a receiver needs it to compute
// the HMAC again.
void TestDelivery::signatureIsHmacOfTimeAndBody()
{
    // The same value as Python's hmac.new(b"clave", b'1700000000.{"lote":"x"}', sha256).
    QCOMPARE(Delivery::Signature("clave", 1700000000, R"({"lote":"x"})"),
             QByteArray("t=1700000000,v1=e7f527192913e08ed80f91e49df24824956e17562268b39ba3da5988fc9b82e8"));
}

void TestDelivery::backOff_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QByteArray>("retryAfter");
    // Both bounds are inclusive, in milliseconds.
    QTest::addColumn<qint64>("least");
    QTest::addColumn<qint64>("most");
    // First pause 1 s, doubled each attempt, ±25 %, at most an hour.
    QTest::newRow("primer intento") << 1 << QByteArray() << qint64(750) << qint64(1250);
    // Three doublings of the first pause: 1000 * 2^3 = 8000 ms, and a quarter less or more gives
    // 6000 to 10000.
    QTest::newRow("cuarto intento") << 4 << QByteArray() << qint64(6000) << qint64(10000);
    // Attempt 40 would double 39 times, far past the hour. The cap comes before the variation, so
    // the pause spreads around 3600000 ms and may reach 4500000, above the hour itself.
    QTest::newRow("tope") << 40 << QByteArray() << qint64(2700000) << qint64(4500000);
    // A number of seconds from the server replaces the computed pause and gets no variation: 120
    // becomes exactly 120000 ms.
    QTest::newRow("Retry-After en segundos") << 1 << QByteArray("120") << qint64(120000) << qint64(120000);
    // A value that can't be read as a pause counts as absent, so the bounds are those of the first
    // attempt.
    QTest::newRow("Retry-After ilegible") << 1 << QByteArray("pronto") << qint64(750) << qint64(1250);
}

void TestDelivery::backOff()
{
    QFETCH(int, attempts);
    QFETCH(QByteArray, retryAfter);
    QFETCH(qint64, least);
    QFETCH(qint64, most);
    DeliveryOptions o;
    // The pause varies from call to call, so one draw could fall within the bounds by luck; fifty
    // make a wrong spread likely to show.
    for (int i = 0; i < 50; ++i) {
        const qint64 pause = Delivery::BackOffMs(attempts, retryAfter, o);
        QVERIFY2(pause >= least && pause <= most, qPrintable(QString::number(pause)));
    }
}

// The problem column holds a fragment the message must contain: the option to correct, or the
// scheme that is required.
void TestDelivery::unsafeDestinations_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("credential");
    QTest::addColumn<QString>("problem"); // empty: accepted
    QTest::newRow("https") << "webhook" << "https://nomina.example/lecturas" << "f" << "";
    // Plain http is accepted to the machine itself, whether written as an IPv4 address, an IPv6
    // address or localhost.
    QTest::newRow("http a 127.0.0.1") << "webhook" << "http://127.0.0.1:8080/x" << "f" << "";
    QTest::newRow("http a ::1") << "erpnext" << "http://[::1]:8000" << "f" << "";
    QTest::newRow("http a localhost") << "webhook" << "http://localhost/x" << "f" << "";
    QTest::newRow("http afuera") << "webhook" << "http://10.0.0.5/x" << "f" << "https://";
    // The host only begins with "localhost" and belongs to another domain, so the whole host name
    // has to be compared, not its start.
    QTest::newRow("http a un nombre") << "webhook" << "http://localhost.example.com/x" << "f" << "https://";
    // The loopback exception covers http alone; another scheme is refused even there.
    QTest::newRow("ftp") << "webhook" << "ftp://127.0.0.1/x" << "f" << "https://";
    QTest::newRow("sin url") << "erpnext" << "" << "f" << "--url";
    QTest::newRow("sin credencial") << "webhook" << "https://nomina.example/x" << "" << "--credencial";
    // A folder destination is asked for its folder, not for a URL or a credential. The test sets
    // no folder, so this kind can only appear here as a refused row.
    QTest::newRow("carpeta sin carpeta") << "carpeta" << "" << "" << "--carpeta";
}

void TestDelivery::unsafeDestinations()
{
    QFETCH(QString, kind);
    QFETCH(QString, url);
    QFETCH(QString, credential);
    QFETCH(QString, problem);
    Destination d;
    d.Name = QStringLiteral("x");
    QVERIFY(Destination::ParseKind(kind, &d.Type));
    d.Url = url;
    d.CredentialFile = credential;
    if (problem.isEmpty())
        QCOMPARE(d.Problem(), QString());
    else
        QVERIFY2(d.Problem().contains(problem), qPrintable(d.Problem()));
    // What is stored holds no secret, and reads back the same.
    Destination back;
    back.ReadSettings(d.SettingsText());
    QCOMPARE(back.Url, d.Url);
    QCOMPARE(back.CredentialFile, d.CredentialFile);
}

void TestDelivery::credentialSources()
{
    // Both folders get a file of the same name with different contents, so the text returned tells
    // which one was read.
    QTemporaryDir folder, systemd;
    const QString start = folder.path() + QLatin1Char('/');
    // Only the first line is the secret: the CR LF after it and the second line must not reach the
    // result.
    TestSupport::WriteFile(folder.filePath("firma"), "de-la-carpeta\r\nsegunda línea\n");
    // Set explicitly, because a file created under a usual umask can be readable by the group,
    // which is refused further down.
    QFile::setPermissions(folder.filePath("firma"), QFile::ReadOwner | QFile::WriteOwner);
    QString error;
    QCOMPARE(Credential::Read("firma", {}, start, &error), QByteArray("de-la-carpeta"));

    // systemd's LoadCredential= puts it in $CREDENTIALS_DIRECTORY (mode 0400): looked for there first.
    TestSupport::WriteFile(systemd.filePath("firma"), "de-systemd\n");
    QFile::setPermissions(systemd.filePath("firma"), QFile::ReadOwner);
    qputenv("CREDENTIALS_DIRECTORY", systemd.path().toLocal8Bit());
    QCOMPARE(Credential::Read("firma", {}, start, &error), QByteArray("de-systemd"));
    // Left set, it would make the next reads find the systemd copy instead of the folder's file.
    qunsetenv("CREDENTIALS_DIRECTORY");

#ifndef Q_OS_WIN // no permission bits there: the folder's access list decides
    // Mode 0640: one read bit for the group is enough to refuse the file, and the error names the
    // mode it should have.
    QFile::setPermissions(folder.filePath("firma"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QVERIFY(Credential::Read("firma", {}, start, &error).isEmpty());
    QVERIFY2(error.contains("0600"), qPrintable(error));
#endif
    QVERIFY(Credential::Read("no-existe", {}, start, &error).isEmpty());

    // With an empty file name the secret comes from the variable named in the second argument.
    // Once that is unset, the result is empty and the error says it isn't defined.
    qputenv("QUENTO_PRUEBA_SECRETO", "del-entorno");
    QCOMPARE(Credential::Read({}, "QUENTO_PRUEBA_SECRETO", start, &error), QByteArray("del-entorno"));
    qunsetenv("QUENTO_PRUEBA_SECRETO");
    QVERIFY(Credential::Read({}, "QUENTO_PRUEBA_SECRETO", start, &error).isEmpty());
    QVERIFY2(error.contains("no está definida"), qPrintable(error));
}

void TestDelivery::credentialMustBeAPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("tubería") << "fifo";
    QTest::newRow("carpeta") << "dir";
    QTest::newRow("dispositivo") << "dev";
}

void TestDelivery::credentialMustBeAPlainFile()
{
    QFETCH(QString, kind);
    QTemporaryDir folder;
    QString path = folder.filePath("cred");
#ifdef Q_OS_WIN
    if (kind != "dir") QSKIP("no named pipe or device in a Windows folder to point at");
    QVERIFY(QDir().mkdir(path));
#else
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that opens
    // first and checks later would hang here. The pipe and the folder grant nothing to group or
    // others, so the refusal must come from the kind of file, not from its mode.
    if (kind == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0); // nobody writes to it
    else if (kind == "dir")
        QVERIFY(QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    else
        path = QStringLiteral("/dev/null");
#endif
    QElapsedTimer took;
    took.start();
    QString error;
    QVERIFY(Credential::Read(path, {}, folder.path() + '/', &error).isEmpty());
    QVERIFY2(error.contains("no es un archivo común"), qPrintable(error));
}

void TestDelivery::destinationInputs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem"); // empty: accepted
    QTest::newRow("común") << "nómina central" << "";
    QTest::newRow("con %3 y comillas") << "a %3 \"b\"" << "";
    QTest::newRow("salto de línea") << "a\nb" << "control";
    QTest::newRow("tabulación") << "a\tb" << "control";
    QTest::newRow("retorno") << "a\rb" << "control";
    // U+2028 is not a control character in Unicode, yet it breaks a line in some readers, so it is
    // refused with the same message.
    QTest::newRow("separador de línea") << QString("a") + QChar(0x2028) + "b" << "control";
    // Blanks alone count as no name.
    QTest::newRow("vacío") << "  " << "nombre";
    // One character over the limit of 40.
    QTest::newRow("largo") << QString(41, 'x') << "40";
}

void TestDelivery::destinationInputs()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    const QString got = Destination::NameProblem(name);
    if (problem.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
    // The HR suite's key: "api_key:api_secret", one colon, nothing blank.
    QVERIFY(Destination::CredentialShapeOk("clave123:secreto456"));
    // One key for each way to fail: no colon, nothing before it, nothing after it, two colons, a
    // blank inside.
    for (const QByteArray& bad : {QByteArray("clave123"), QByteArray(":secreto"), QByteArray("clave:"), QByteArray("a:b:c"),
                                  QByteArray("a b:c")})
        QVERIFY2(!Destination::CredentialShapeOk(bad), bad.constData());
}

void TestDelivery::certificatesAreVerified()
{
    if (!QSslSocket::supportsSsl()) QSKIP("Qt has no TLS backend here");
#ifdef Q_OS_WIN
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        QSKIP("Wine's Schannel does not serve TLS to a local client: tried on Windows itself only");
#endif
    const QString data = QStringLiteral(QUENTO_TEST_DATA);
    QFile keyFile(data + "/delivery_loopback.key");
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate::fromPath(data + "/delivery_loopback.crt").value(0));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(tls);
    // Port 0 lets the system pick a free one, so tests running beside don't collide; the URL below
    // takes the number from serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // These handlers run in the test's own thread, so the server answers only while Post() lets
    // events be processed.
    connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server]() {
        QTcpSocket* s = server.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [s]() {
            if (s->readAll().contains("\r\n\r\n"))
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        });
    });
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort()));

    // A certificate nobody vouches for is refused: nothing is sent.
    HttpPost untrusting;
    const HttpReply refused = untrusting.Post(url, {{"Content-Type", "application/json"}}, "{}", 5000);
    // No HTTP answer arrived, so there is no status code; the reason is in Error.
    QCOMPARE(refused.Status, 0);
    QVERIFY(!refused.Error.isEmpty());

    // Named as an authority, it is taken.
    HttpPost trusting;
    // A second HttpPost, so the first request is known to have run without the added authority.
    QString error;
    QVERIFY(trusting.AddCaFile(data + "/delivery_loopback.crt", &error));
    const HttpReply taken = trusting.Post(url, {{"Content-Type", "application/json"}}, "{}", 5000);
    QVERIFY2(taken.Status == 200, qPrintable(taken.Error));
    QVERIFY(!trusting.AddCaFile(data + "/registry_v1_two_entries.dat", &error));
}

QTEST_GUILESS_MAIN(TestDelivery)
#include "tst_delivery.moc"
