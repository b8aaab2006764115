// Handing punches on: a delivery pass of 1,000,000 queued readings (QUENTO_BENCH_QUEUED asks
// for another number) to a receiver on this machine that answers at once, in batches of 1,000,
// with the process's resident memory sampled as it goes (goal: >= 20,000 readings/s, memory
// flat); beside it, in the same run, a plain Python client (standard library, http.client with
// keep-alive) posting the very requests the pass sent, same bodies and headers, to the same
// receiver (goal: the pass >= 2x its rate, although the pass also reads, builds, signs and
// marks every batch); and what the queue adds to storing 32,767 downloaded readings into
// 1,000,000 rows (QUENTO_BENCH_STORED_ROWS), with one destination against none (goal: <= 10 %).
// On quento.qdf (SQLite).
#include "config/ClsCfgFile.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "delivery/Delivery.h"
#include "delivery/HttpPost.h"
#include "delivery/Outbox.h"
#include "protocol/ClsKairon.h"
#include "readings/ClsReader.h"
#include "readings/ReadingPull.h"

#include "BenchReadings.h"
#include "Simulador.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

int fromEnv(const char* name, int def)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : def;
}

// Resident memory of this process now, in MiB.
double ResidentMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds of the calling thread (the delivery's, not the receiver's).
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The reference clients, in Python's standard library. "post": the requests the pass sent,
// recorded by the receiver, posted again as they came over one kept connection (the HTTP
// client alone). "pass": the same work as the pass on a copy of the database taken before it:
// each batch cut and recorded under the pass's batch key (one transaction), its readings read,
// their descriptions unscrambled, the body built with json.dumps (checked equal to the one the
// pass sent), signed, posted, and the batch marked delivered (a second transaction); the pass's
// own statements, WAL and synchronous=NORMAL as the program's database. The bench has no tag base: no legajo, and no
// punch is valid. Files are read before the clock starts.
constexpr char kPythonClient[] = R"py(
import codecs, datetime, hashlib, hmac, http.client, json, sqlite3, sys, time
port, path, copy, destination, size = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
data = open(path, "rb").read()
requests, at = [], 0
while at < len(data):
    end = data.index(b"\r\n\r\n", at)
    lines = data[at:end].decode("latin-1").split("\r\n")
    headers = dict(l.split(": ", 1) for l in lines[1:])
    length = int(headers["Content-Length"])
    requests.append((lines[0].split(" ")[1], headers, data[end + 4:end + 4 + length]))
    at = end + 4 + length
del data
secret = b"clave"
codecs.register_error("ansi", lambda e: (e.object[e.start:e.end].decode("latin-1"), e.end))
masks = [bytes(b ^ m for b in range(256)) for m in range(256)]
out = {"requests": len(requests)}

conn = http.client.HTTPConnection("127.0.0.1", port)
cpu, t0 = time.process_time(), time.perf_counter()
for target, headers, body in requests:
    conn.request("POST", target, body, headers)
    reply = conn.getresponse()
    reply.read()
    if reply.status != 200:
        sys.exit("status %d" % reply.status)
out["post"] = [time.perf_counter() - t0, time.process_time() - cpu]

db = sqlite3.connect(copy, isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=NORMAL")
conn = http.client.HTTPConnection("127.0.0.1", port)
same, last = 0, 0
cpu, t0 = time.process_time(), time.perf_counter()
offsets = {}
def offset(fyh):
    # The UTC offset of the punch's hour in this machine's time zone, as the program writes it.
    hour = fyh[0:10]
    if hour not in offsets:
        z = datetime.datetime(int(fyh[0:4]), int(fyh[4:6]), int(fyh[6:8]), int(fyh[8:10])).astimezone().strftime("%z")
        offsets[hour] = z[0:3] + ":" + z[3:5]
    return offsets[hour]
for target, headers, sent in requests:
    key = headers["Idempotency-Key"].strip('"')
    db.execute("BEGIN")
    span = db.execute("SELECT min(rowid),max(rowid) FROM (SELECT rowid FROM env WHERE rowid>? AND +envdst=? "
                      "ORDER BY rowid LIMIT ?)", (last, destination, size)).fetchone()
    db.execute("UPDATE env SET envlot=? WHERE rowid>=? AND rowid<=? AND +envdst=?", (key, span[0], span[1], destination))
    taken = db.execute("SELECT changes()").fetchone()[0]
    db.execute("INSERT INTO lot(lotid,lotdst,lotest,lotint,lotprx,lotmot,lotfyh,lotent,lotpri,lotult,lotcue,lotown,"
               "lotlea,lotpau,lotpen,lotapa,lotcnt) VALUES(?,?,0,0,0,'',?,'',?,?,'','python',?,0,?,0,0)",
               (key, destination, time.strftime("%Y%m%d%H%M%S"), span[0], span[1], int(time.time()) + 120, taken))
    db.execute("COMMIT")
    last = span[1]
    readings = []
    for fyh, nun, nre, des, fl2 in db.execute("SELECT envfyh,envnun,envnre,envdes,envfl2 FROM env WHERE rowid>=? AND "
                                              "rowid<=? AND +envdst=? AND envlot=? ORDER BY rowid",
                                              (span[0], span[1], destination, key)):
        description = bytes.fromhex(des).translate(masks[(fl2 & 0xFF) ^ 0x5B]).strip().decode("cp1252", "ansi")
        readings.append({"id": "%s-%s-%s" % (fyh, nre, nun), "tag": nun.strip(), "legajo": "",
                         "descripcion": description,
                         "momento": "%s-%s-%sT%s:%s:00%s" % (fyh[0:4], fyh[4:6], fyh[6:8], fyh[8:10], fyh[10:12],
                                                              offset(fyh)),
                         "adquisidor": nre.strip(), "valida": False})
    body = json.dumps({"lote": key, "lecturas": readings}, ensure_ascii=False, separators=(",", ":"),
                      sort_keys=True).encode()
    same += body == sent
    db.execute("UPDATE lot SET lotcue=? WHERE lotid=? AND lotcue=''", (body, key))  # fixed for a retry
    t = str(int(time.time()))
    signature = "t=%s,v1=%s" % (t, hmac.new(secret, t.encode() + b"." + body, hashlib.sha256).hexdigest())
    conn.request("POST", target, body, {"User-Agent": "Quento", "Content-Type": "application/json",
                                        "Idempotency-Key": '"%s"' % key, "X-Quento-Firma": signature})
    reply = conn.getresponse()
    reply.read()
    if reply.status != 200:
        sys.exit("status %d" % reply.status)
    db.execute("BEGIN")
    db.execute("UPDATE env SET envest=1 WHERE rowid>=? AND rowid<=? AND +envdst=? AND envlot=? AND envest=0",
               (span[0], span[1], destination, key))
    n = db.execute("SELECT changes()").fetchone()[0]
    db.execute("UPDATE lot SET lotest=1,lotent=?,lotmot='',lotpen=0,lotcnt=lotcnt+?,lotlea=0,lotcue='' WHERE lotid=?",
               (time.strftime("%Y%m%d%H%M%S"), n, key))
    db.execute("COMMIT")
out["pass"] = [time.perf_counter() - t0, time.process_time() - cpu]
out["same"] = same
print(json.dumps(out))
)py";

// A receiver that answers 200 as soon as a request is in, on a thread of its own. With a
// record file set, every request is written to it as it came.
class FastReceiver : public QThread
{
public:
    quint16 Port = 0;
    QAtomicInt Requests = 0; // answered
    QAtomicInt Recorded = 0;
    std::atomic<QFile*> Record = nullptr;

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        Port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&]() {
            QTcpSocket* s = server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer]() {
                *buffer += s->readAll();
                for (;;) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const qsizetype at = buffer->left(end).toLower().indexOf("content-length:");
                    const qsizetype eol = buffer->indexOf("\r\n", at);
                    const qsizetype length = buffer->mid(at + 15, eol - at - 15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length) return;
                    // Answered first, recorded after: the file's writes are not the client's wait.
                    ++Requests;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    s->flush();
                    if (QFile* f = Record.load()) f->write(buffer->constData(), end + 4 + length);
                    buffer->remove(0, end + 4 + length);
                    ++Recorded;
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        });
        m_ready.release();
        exec();
    }

public:
    void Start()
    {
        start();
        m_ready.acquire();
    }

private:
    QSemaphore m_ready;
};

// The program's HTTP client posting the recorded requests again, one after the other, as the
// Python client does: seconds and CPU seconds.
std::pair<double, double> Replay(quint16 port, const QString& recorded)
{
    QFile f(recorded);
    if (!f.open(QIODevice::ReadOnly)) return {0, 0};
    const QByteArray data = f.readAll();
    struct Request
    {
        QByteArray Target;
        QList<QPair<QByteArray, QByteArray>> Headers;
        QByteArray Body;
    };
    QList<Request> requests;
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype end = data.indexOf("\r\n\r\n", at);
        const QList<QByteArray> lines = data.mid(at, end - at).split('\n');
        Request r;
        r.Target = lines.value(0).split(' ').value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon), value = line.mid(colon + 1).trimmed();
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
            else if (name.compare("Host", Qt::CaseInsensitive) != 0 && name.compare("User-Agent", Qt::CaseInsensitive) != 0)
                r.Headers.append({name, value});
        }
        r.Body = data.mid(end + 4, length);
        requests.append(r);
        at = end + 4 + length;
    }
    HttpPost client;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const auto t0 = Steady::now();
    const double cpu0 = ThreadCpuSeconds();
    for (const Request& r : requests)
        if (client.Post(QUrl(base + QString::fromLatin1(r.Target)), r.Headers, r.Body, 30000).Status != 200) return {0, 0};
    return {Seconds(Steady::now() - t0), ThreadCpuSeconds() - cpu0};
}

// The plain Python clients beside the pass: the same requests posted again, and the same pass.
void PythonReference(const QString& folder, quint16 port, const QString& recorded, const QString& copy,
                     qint64 destination, int batchSize, int requests, qint64 delivered, double took, double postTook)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() || requests == 0) {
        std::printf("  plain Python client: not run (%s)\n", python.isEmpty() ? "no python3" : "nothing was sent");
        return;
    }
    QFile script(folder + QStringLiteral("cliente.py"));
    script.open(QIODevice::WriteOnly);
    script.write(kPythonClient);
    script.close();
    QProcess p;
    p.start(python, {script.fileName(), QString::number(port), recorded, copy, QString::number(destination),
                     QString::number(batchSize)});
    p.waitForFinished(-1);
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonArray post = o.value(QStringLiteral("post")).toArray(), pass = o.value(QStringLiteral("pass")).toArray();
    if (p.exitCode() != 0 || o.value(QStringLiteral("requests")).toInt() != requests || pass.size() != 2) {
        std::printf("  plain Python client failed: %s\n", p.readAllStandardError().trimmed().constData());
        return;
    }
    const auto [again, againCpu] = Replay(port, recorded);
    std::printf("  the same %d requests posted again, HTTP alone: Python %.3f s (%.3f s of CPU), the program's "
                "client %.3f s (%.3f s of CPU): %.2fx Python's rate; in the pass, posting took %.3f s\n",
                requests, post[0].toDouble(), post[1].toDouble(), again, againCpu,
                again > 0 ? post[0].toDouble() / again : 0.0, postTook);
    const double rate = delivered / pass[0].toDouble();
    std::printf("  Python making the same pass on a copy: %.2f s, %.0f readings/s, %.2f s of CPU; "
                "%d of %d bodies the same bytes\n",
                pass[0].toDouble(), rate, pass[1].toDouble(), o.value(QStringLiteral("same")).toInt(), requests);
    std::printf("  delivery / plain Python client: %.2fx (goal >= 2x)\n", (delivered / took) / rate);
}

void Throughput(const QString& folder)
{
    const int queued = fromEnv("QUENTO_BENCH_QUEUED", 1000000);
    DatabaseConnection db;
    db.Open(folder + QStringLiteral("envios.qdf"));
    DatabaseSchema::Create(db);
    auto t0 = Steady::now();
    FillReadings(db, QDateTime::currentDateTime(), queued);
    std::printf("  %d readings stored in %.1f s\n", queued, Seconds(Steady::now() - t0));

    FastReceiver receiver;
    QFile record(folder + QStringLiteral("peticiones.http"));
    record.open(QIODevice::WriteOnly);
    receiver.Record = &record;
    receiver.Start();
    QFile secret(folder + QStringLiteral("firma"));
    secret.open(QIODevice::WriteOnly);
    secret.write("clave\n");
    secret.close();
    secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Destination d;
    d.Name = QStringLiteral("banco");
    d.Url = QStringLiteral("http://127.0.0.1:%1/lecturas").arg(receiver.Port);
    d.CredentialFile = secret.fileName();
    Outbox::Add(db, d);
    t0 = Steady::now();
    const qint64 added = Outbox::Backfill(db, d.Id, QDate(2000, 1, 1));
    std::printf("  %lld readings queued (back-fill) in %.1f s\n", added, Seconds(Steady::now() - t0));
    // The Python pass starts from the same queue.
    const QString copy = folder + QStringLiteral("copia.qdf");
    db.Execute(QStringLiteral("VACUUM INTO '%1'").arg(copy));

    DeliveryOptions o;
    o.StartFolder = folder;
    o.BatchSize = fromEnv("QUENTO_BENCH_BATCH", 1000);
    int batches = 0;
    double least = 1e9, most = 0;
    // Where a batch's time goes: cutting it from the queue; reading, building and signing it;
    // posting it; marking it.
    double phase[4] = {0, 0, 0, 0};
    auto last = Steady::now();
    o.Step = [&](const char* step) {
        const auto now = Steady::now();
        const int which = qstrcmp(step, "lote") == 0      ? 0
                          : qstrcmp(step, "firmado") == 0 ? 1
                          : qstrcmp(step, "enviado") == 0 ? 2
                                                          : 3;
        phase[which] += Seconds(now - last);
        last = now;
        if (which != 3 || ++batches % 25 != 0) return;
        const double resident = ResidentMiB();
        if (batches >= 50) { // after the first batches have warmed the caches
            least = std::min(least, resident);
            most = std::max(most, resident);
        }
    };
    t0 = last = Steady::now();
    const double cpu0 = ThreadCpuSeconds();
    const QList<DeliverySummary> s = Delivery::RunOnce(db, o);
    const double took = Seconds(Steady::now() - t0);
    const double cpu = ThreadCpuSeconds() - cpu0;
    const qint64 delivered = s.value(0).Delivered;
    const int requests = receiver.Requests.loadRelaxed();
    std::printf("  delivered %lld readings in %d batches of %d in %.2f s: %.0f readings/s, %.2f s of CPU "
                "(goal >= 20,000)%s%s\n",
                delivered, requests, o.BatchSize, took, delivered / took, cpu,
                s.value(0).Error.isEmpty() ? "" : ", error: ", qPrintable(s.value(0).Error));
    std::printf("  of which: %.2f s cutting batches, %.2f s reading, building and signing them, %.2f s posting, "
                "%.2f s marking\n",
                phase[0], phase[1], phase[2], phase[3]);
    const double posting = phase[2];
    if (most > 0)
        std::printf("  resident memory while delivering: %.1f to %.1f MiB (flat when the two are close)\n", least, most);
    else
        std::printf("  resident memory while delivering: not sampled (fewer than 50 batches)\n");
    while (receiver.Recorded.loadAcquire() < requests) QThread::msleep(1); // the last one written
    receiver.Record = nullptr;
    record.close();
    PythonReference(folder, receiver.Port, record.fileName(), copy, d.Id, o.BatchSize, requests, delivered, took,
                    posting);
    receiver.quit();
    receiver.wait();
}

// Seconds to store `raws` into a fresh database of `stored` rows, with or without a destination.
double Save(const QString& folder, const QString& name, const QList<QByteArray>& raws, int stored, bool destination)
{
    DatabaseConnection db;
    db.Open(folder + name);
    DatabaseSchema::Create(db);
    FillReadings(db, QDateTime::currentDateTime(), stored);
    if (destination) {
        Destination d;
        d.Name = QStringLiteral("nomina");
        d.Url = QStringLiteral("http://127.0.0.1:9/x");
        d.CredentialEnv = QStringLiteral("NADA");
        Outbox::Add(db, d);
    }
    ClsCfgFile cfg;
    cfg.Delimitador = ",";
    cfg.EliminarDuplicados = 1;
    ClsReader reader(db, cfg, folder);
    PulledReadings pulled;
    pulled.Raw = raws;
    pulled.Anunciadas = int(raws.size());
    const auto t0 = Steady::now();
    reader.GrabarLecturas(pulled, folder, name.toLatin1() + ".txt", 0);
    return Seconds(Steady::now() - t0);
}

void SaveCost(const QString& folder)
{
    const int stored = fromEnv("QUENTO_BENCH_STORED_ROWS", 1000000);
    Simulador sim{OpcionesSim()};
    if (!sim.EscucharTcp(0)) return;
    sim.Generar(32767, 0.0, 7);
    ClsKairon engine;
    engine.SetTimeOut(2);
    engine.SetTimeRecorder("1", 0, "COM1", "9600", "", 0, "127.0.0.1", 2, 0, sim.Puerto(), 5);
    const qint32 total = engine.Record_Process(1, 0);
    qint32 status = -100;
    while (engine.RegCount < total && status == -100) status = engine.Record_Process(2, 1000);
    QList<QByteArray> raws;
    for (int i = 0; i < engine.RegCount; ++i) raws << engine.Record_Get(i);
    // Alternating runs, each on a fresh database; the median of three of each.
    QList<double> without, with;
    for (int i = 0; i < 3; ++i) {
        without << Save(folder, QStringLiteral("sin%1.qdf").arg(i), raws, stored, false);
        with << Save(folder, QStringLiteral("con%1.qdf").arg(i), raws, stored, true);
    }
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    std::printf("  storing %d readings into %d rows: %.2f s without a destination, %.2f s with one: "
                "+%.1f %% (goal <= 10 %%)\n",
                int(raws.size()), stored, without[1], with[1], 100.0 * (with[1] - without[1]) / without[1]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    std::printf("delivery to a receiver on this machine (quento.qdf)\n");
    Throughput(folder);
    std::printf("the queue's cost to a save (quento.qdf)\n");
    SaveCost(folder);
    return 0;
}
